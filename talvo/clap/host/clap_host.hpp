#pragma once

// A small CLAP host: loads a .clap file, creates a plug-in and drives it the
// way a host does (life cycle, planar float buffers, parameter events, state
// streams, and for an editor: timers, file descriptors and the params flush
// it asks for). The command-line host and the plug-in tests both use it.
// Timers, descriptors and flushes run on the caller's thread, when it ticks.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "talvo/clap/clap_abi.hpp"
#include "talvo/clap/clap_product.hpp"

namespace talvo::clap_host {

struct HostError {
    enum class Kind { OpenFailed, NoEntry, InitFailed, NoFactory, CreateFailed, PluginInitFailed };
    Kind kind;
    std::string detail;
};
std::string to_string(const HostError& error);

// A loaded library; deinit and unload on destruction.
class ClapLibrary {
public:
    static std::expected<std::unique_ptr<ClapLibrary>, HostError> open(const std::string& path);
    ~ClapLibrary();
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const clap_abi::clap_plugin_entry_t& entry() const noexcept { return *entry_; }
    const clap_abi::clap_plugin_factory_t* plugin_factory() const noexcept;

private:
    ClapLibrary(platform::DynamicLibrary library, const clap_abi::clap_plugin_entry_t* entry)
        : library_(std::move(library)), entry_(entry) {}
    platform::DynamicLibrary library_;
    const clap_abi::clap_plugin_entry_t* entry_;
};

clap_abi::clap_event_param_value_t param_value_event(std::uint32_t time, std::uint32_t id, double value);

// An output event of any kind the host keeps: a value (plain), or the begin
// or end of a gesture (value 0).
struct OutputEvent {
    std::uint16_t type = 0;
    std::uint32_t time = 0;
    std::uint32_t param_id = 0;
    double value = 0.0;
    friend bool operator==(const OutputEvent&, const OutputEvent&) = default;
};

class HostedPlugin {
public:
    static constexpr std::size_t k_output_event_capacity = 1024;

    // Creates and initialises the plug-in with the given id (the first
    // descriptor's id when empty).
    static std::expected<std::unique_ptr<HostedPlugin>, HostError> create(const ClapLibrary& library,
                                                                          const std::string& plugin_id = {});
    static std::expected<std::unique_ptr<HostedPlugin>, HostError> create(
        const clap_abi::clap_plugin_factory_t* factory, const std::string& plugin_id = {});
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    const clap_abi::clap_plugin_t* raw() const noexcept { return plugin_; }
    template <typename T>
    const T* extension(const char* id) const noexcept {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    // activate, then start processing: calls of 1 to max_frames frames, or
    // of min_frames to max_frames.
    bool activate(double sample_rate, std::uint32_t max_frames);
    bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
    // stop processing, then deactivate.
    void deactivate();
    bool active() const noexcept { return active_; }

    // One process call over planar buffers (one port each way). Allocates
    // nothing; the output events land in `output_events()`.
    clap_abi::clap_process_status process(std::span<float* const> inputs, std::span<float* const> outputs,
                                          std::uint32_t frames,
                                          std::span<const clap_abi::clap_event_param_value_t> events = {});
    std::span<const clap_abi::clap_event_param_value_t> output_events() const noexcept { return output_events_; }
    // Every output event of the process calls and flushes since the last
    // clear, in order (up to the capacity; the host refuses the rest).
    std::span<const OutputEvent> event_log() const noexcept { return event_log_; }
    void clear_event_log() noexcept { event_log_.clear(); }

    // The params flush, with no input events.
    void flush();
    // The params flush with these input events (a host that is not
    // processing); the output events land in `output_events()`.
    void flush(std::span<const clap_abi::clap_event_param_value_t> events);
    // Whether the plug-in asked for a flush since the last one.
    bool flush_requested() const noexcept { return flush_requested_; }
    // One turn of the host's GUI loop: descriptors that are ready, then every
    // timer that is due (all of them when `all_timers`), then a flush when
    // one was asked for.
    void tick(bool all_timers = false);
    std::size_t timer_count() const noexcept { return timers_.size(); }
    std::size_t fd_count() const noexcept { return fds_.size(); }

    std::vector<clap_abi::clap_param_info_t> params() const;
    std::optional<double> value(std::uint32_t id) const;
    std::optional<std::string> value_text(std::uint32_t id, double value) const;
    std::uint32_t latency() const;
    std::optional<std::uint32_t> inspect_word(std::uint32_t key) const;
    std::optional<float> meter(std::uint32_t id) const;

    // State through host streams: the save stream takes at most
    // `max_write` bytes a call, the load stream gives at most `max_read`.
    std::optional<std::vector<std::uint8_t>> save_state(std::size_t max_write = SIZE_MAX) const;
    bool load_state(std::span<const std::uint8_t> bytes, std::size_t max_read = SIZE_MAX) const;

    int latency_changed_calls() const noexcept { return latency_changed_calls_; }

private:
    HostedPlugin();
    static const void* host_extension(const clap_abi::clap_host_t* host, const char* id);

    static HostedPlugin& self(const clap_abi::clap_host_t* host) {
        return *static_cast<HostedPlugin*>(host->host_data);
    }
    // Output events of one call into `output_events_` (values) and the log.
    struct EventSink;
    EventSink event_sink();

    struct Timer {
        clap_abi::clap_id id;
        std::uint32_t period_ms;
        double due;  // seconds on the steady clock
    };

    clap_abi::clap_host_t host_{};
    const clap_abi::clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    int latency_changed_calls_ = 0;
    bool flush_requested_ = false;
    clap_abi::clap_id next_timer_ = 1;
    std::vector<Timer> timers_;
    std::vector<int> fds_;
    std::vector<clap_abi::clap_event_param_value_t> output_events_;
    std::vector<OutputEvent> event_log_;
};

}  // namespace talvo::clap_host
