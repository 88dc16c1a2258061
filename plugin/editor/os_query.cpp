/*
 * Asks the desktop its two accessibility questions on one background thread and publishes the pair
 * through a write-once cell. A call to prefs() starts the thread through call_once and then reads
 * the cell, so early callers get nothing and later ones the answer. The gsettings source runs two
 * children in turn under one stop token. The thread writes into the object that owns it, so
 * finish() and the destructor stop and join it before the members go away.
 */
#include "plugin/editor/os_query.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "platform/process/child_process.hpp"
#include "plugin/editor/os_query_platform.hpp"
#include "plugin/editor/unicode_text.hpp"

namespace quorl::editor {
namespace {

const std::vector<std::string> k_high_contrast_question = {"gsettings", "get", "org.gnome.desktop.a11y.interface",
                                                           "high-contrast"};
const std::vector<std::string> k_animations_question = {"gsettings", "get", "org.gnome.desktop.interface",
                                                        "enable-animations"};

bool last_token_is(const std::optional<std::string>& output, std::string_view token) {
    return output && last_token(*output) == token;
}

}  // namespace

Spawner child_process_spawner(std::optional<std::vector<std::string>> environment, std::chrono::milliseconds deadline) {
    return [environment = std::move(environment), deadline](std::span<const std::string> argv,
                                                            std::stop_token stop) -> std::optional<std::string> {
        platform::ChildOptions options;
        options.deadline = deadline;
        options.environment = environment;
        options.stop = std::move(stop);
        auto output = platform::run_captured(argv, options);
        if (!output) return std::nullopt;
        return std::move(*output);
    };
}

bool high_contrast_from_gsettings(const std::optional<std::string>& output) { return last_token_is(output, "true"); }

// The setting is the opposite of the flag: "false" gives true, while "true", odd output or no
// output gives false, so a failure never turns reduced motion on.
bool reduced_motion_from_gsettings(const std::optional<std::string>& output) { return last_token_is(output, "false"); }

GsettingsSource::GsettingsSource(Spawner spawner) : spawner_(std::move(spawner)) {}

ViewPrefs GsettingsSource::query(std::stop_token stop) {
    ViewPrefs prefs;
    prefs.high_contrast = high_contrast_from_gsettings(spawner_(k_high_contrast_question, stop));
    // A stop during the first question skips the second child, so a join does not have to sit
    // through both deadlines.
    if (stop.stop_requested()) return prefs;
    prefs.reduced_motion = reduced_motion_from_gsettings(spawner_(k_animations_question, stop));
    return prefs;
}

ThreadStarter standard_thread_starter() {
    return [](std::function<void(std::stop_token)> body) { return std::jthread(std::move(body)); };
}

OsQuery::OsQuery(std::shared_ptr<OsViewSource> source, ThreadStarter starter)
    : source_(std::move(source)), starter_(std::move(starter)) {}

OsQuery::~OsQuery() {
    // At process end on Windows the query's thread is already gone, stopped
    // wherever it was; joining it would wait forever.
    if (thread_.joinable() && process_is_ending()) {
        // A detached jthread is no longer joinable, so its own destructor does not try to join
        // either.
        thread_.detach();
        return;
    }
    finish();
}

void OsQuery::finish() {
    if (thread_.joinable()) {
        // The stop goes first, or the join could last until the running child's deadline. After
        // the join the thread is not joinable, so a second call does nothing.
        thread_.request_stop();
        thread_.join();
    }
}

std::optional<ViewPrefs> OsQuery::prefs() {
    start();
    return answer_.get();
}

bool OsQuery::replace_source(std::shared_ptr<OsViewSource> source) {
    if (start_attempted_.load(std::memory_order_acquire)) return false;
    source_ = std::move(source);
    return true;
}

void OsQuery::start() {
    // call_once stays undone when its action throws, so nothing may escape:
    // a thread that cannot be started counts as started.
    std::call_once(started_, [this] {
        // Set before the starter runs, so replace_source() refuses from here on, even when
        // starting the thread throws.
        start_attempted_.store(true, std::memory_order_release);
        try {
            // The lambda holds its own reference to the source and keeps it alive for the query;
            // `this` stays valid because the owner joins.
            thread_ = starter_([this, source = source_](std::stop_token stop) {
                name_current_thread(k_os_query_thread_name);
                ViewPrefs answer;
                try {
                    if (source) answer = source->query(stop);
                } catch (...) {
                    answer = ViewPrefs{};  // a failed question reads off
                }
                answer_.set(answer);
            });
        } catch (...) {}
    });
}

OsQuery& OsQuery::process() {
    static OsQuery instance(desktop_view_source());
    return instance;
}

}  // namespace quorl::editor
