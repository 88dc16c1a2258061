#pragma once

// The desktop's accessibility flags, asked once per process on a background
// thread named "kelvane-os-a11y". On Linux the answer comes from GNOME's
// settings through the `gsettings` program: high contrast from
// org.gnome.desktop.a11y.interface high-contrast, reduced motion from
// org.gnome.desktop.interface enable-animations being false. A missing
// program, a failure or unexpected output reads off. On Windows the answer
// comes from the registry (registry_source.hpp).
//
// Editors never wait: `prefs()` starts the thread on its first call and
// gives the answer once it has been published. The thread stays joinable and
// is joined when its `OsQuery` is destroyed (for the process-wide one: when
// the library is unloaded or the process exits); every wait inside it has a
// deadline and a destruction also stops a running child at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/editor/once_cell.hpp"
#include "plugin/editor/view_prefs.hpp"

namespace quorl::editor {

inline constexpr std::string_view k_os_query_thread_name = "kelvane-os-a11y";

// Where the answer comes from. `query` runs on the query thread; it should
// give up soon after `stop` is requested.
class OsViewSource {
public:
    virtual ~OsViewSource() = default;
    virtual ViewPrefs query(std::stop_token stop) = 0;
};

// Runs a program with arguments and gives its standard output, or none when
// it cannot be run, fails or takes too long.
using Spawner = std::function<std::optional<std::string>(std::span<const std::string> argv, std::stop_token stop)>;

// Child processes through platform_process, each given `deadline` (the
// editor's own questions: 1 s). `environment` ("NAME=value" entries)
// replaces the process's own when given.
inline constexpr std::chrono::milliseconds k_child_deadline{1000};
Spawner child_process_spawner(std::optional<std::vector<std::string>> environment = std::nullopt,
                              std::chrono::milliseconds deadline = k_child_deadline);

// The answers to the two gsettings questions (their output, none on failure).
bool high_contrast_from_gsettings(const std::optional<std::string>& output);
bool reduced_motion_from_gsettings(const std::optional<std::string>& output);

class GsettingsSource final : public OsViewSource {
public:
    explicit GsettingsSource(Spawner spawner);
    ViewPrefs query(std::stop_token stop) override;

private:
    Spawner spawner_;
};

// Starts `body` on a new thread; throws (std::system_error) when it cannot.
using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)> body)>;
ThreadStarter standard_thread_starter();

class OsQuery {
public:
    explicit OsQuery(std::shared_ptr<OsViewSource> source, ThreadStarter starter = standard_thread_starter());
    // Stops the query (a running child is killed) and joins the thread.
    ~OsQuery();
    OsQuery(const OsQuery&) = delete;
    OsQuery& operator=(const OsQuery&) = delete;

    // The first call starts the query thread (a thread that cannot be
    // started counts as started, and the answer then never comes); every call
    // gives the answer if it has been published. Never waits for the query.
    std::optional<ViewPrefs> prefs();
    // The answer if published, without starting anything.
    std::optional<ViewPrefs> answer() const { return answer_.get(); }

    // Stops the query (a running child is killed) and joins its thread; an
    // answer already published stays, and a query once started never starts
    // again (one never started still starts on the first question). For the
    // module's last call before the host unloads it: on Windows the unload
    // runs static destructors under the loader lock, which a thread needs to
    // end, so a thread joined only from there would never be joined.
    void finish();

    // Replaces the source; refused (false) once the thread has been started.
    // For tests and tools only, on the thread that calls prefs().
    bool replace_source(std::shared_ptr<OsViewSource> source);

    // The process's instance, asking the desktop (gsettings on Linux, the
    // registry on Windows).
    static OsQuery& process();

private:
    void start();

    std::shared_ptr<OsViewSource> source_;
    ThreadStarter starter_;
    std::once_flag started_;
    std::atomic<bool> start_attempted_{false};
    OnceCell<ViewPrefs> answer_;
    std::jthread thread_;  // last: joined before the rest is destroyed
};

}  // namespace quorl::editor
