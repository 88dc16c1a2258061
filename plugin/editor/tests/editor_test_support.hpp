#pragma once

// Shared pieces of the editor tests: a temporary folder, and desktop sources
// that count their questions and can hold the answer back.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "plugin/editor/os_query.hpp"

namespace quorl::editor::testing {

class TempFolder {
public:
    explicit TempFolder(std::string_view tag) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() / ("kelvane_editor_" + std::string(tag) + "_" +
                                                          std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts its questions; each answer waits until released (or until the
// query is stopped, so a test that forgets cannot hang the join).
class HeldSource final : public OsViewSource {
public:
    explicit HeldSource(ViewPrefs answer, bool held = true) : answer_(answer), held_(held) {}

    ViewPrefs query(std::stop_token stop) override {
        queries.fetch_add(1);
        std::unique_lock lock(mutex_);
        released_.wait(lock, stop, [&] { return !held_; });
        return answer_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::atomic<int> queries{0};

private:
    ViewPrefs answer_;
    std::mutex mutex_;
    std::condition_variable_any released_;
    bool held_;
};

// Waits (up to a few seconds) until the query has published its answer.
inline bool wait_for_answer(const OsQuery& os) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!os.answer() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return os.answer().has_value();
}

}  // namespace quorl::editor::testing

namespace quorl::editor::testing {

// Starts threads as usual and counts the starts.
inline ThreadStarter counting_starter(std::atomic<int>& starts) {
    return [&starts](std::function<void(std::stop_token)> body) {
        starts.fetch_add(1);
        return std::jthread(std::move(body));
    };
}

}  // namespace quorl::editor::testing
