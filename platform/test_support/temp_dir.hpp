#pragma once

// A fresh, uniquely named folder under the system's temporary folder,
// removed with everything in it when the object goes. Paths are UTF-8 text
// with '/' between folder and name, which both platforms take.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace platform_testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quorl-test-") {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            const auto candidate = base / (prefix + std::to_string(random()) + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                break;
            }
        }
        const std::u8string text = path_.generic_u8string();
        text_.assign(text.begin(), text.end());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return text_ + "/" + name; }
    std::string file(const std::string& name) const { return text_ + "/" + name; }
    const std::string& path() const { return text_; }

private:
    std::filesystem::path path_;
    std::string text_;
};

// A path from UTF-8 text (a narrow std::string would go through Windows'
// ANSI code page).
inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(utf8_path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace platform_testing
