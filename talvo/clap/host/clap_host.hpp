#pragma once

// A small CLAP host: loads a .clap file, creates a plug-in and drives it the
// way a host does (life cycle, planar float buffers, parameter events, state
// streams). The command-line host and the plug-in tests both use it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    ClapLibrary(void* handle, const clap_abi::clap_plugin_entry_t* entry) : handle_(handle), entry_(entry) {}
    void* handle_;
    const clap_abi::clap_plugin_entry_t* entry_;
};

clap_abi::clap_event_param_value_t param_value_event(std::uint32_t time, std::uint32_t id, double value);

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

    // activate, then start processing.
    bool activate(double sample_rate, std::uint32_t max_frames);
    // stop processing, then deactivate.
    void deactivate();
    bool active() const noexcept { return active_; }

    // One process call over planar buffers (one port each way). Allocates
    // nothing; the output events land in `output_events()`.
    clap_abi::clap_process_status process(std::span<float* const> inputs, std::span<float* const> outputs,
                                          std::uint32_t frames,
                                          std::span<const clap_abi::clap_event_param_value_t> events = {});
    std::span<const clap_abi::clap_event_param_value_t> output_events() const noexcept { return output_events_; }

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

    clap_abi::clap_host_t host_{};
    const clap_abi::clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    int latency_changed_calls_ = 0;
    std::vector<clap_abi::clap_event_param_value_t> output_events_;
};

}  // namespace talvo::clap_host
