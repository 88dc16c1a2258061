#pragma once

// One CLAP plug-in object around a framework `Plugin`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "talvo/chunked_process.hpp"
#include "talvo/clap/clap_abi.hpp"
#include "talvo/plugin.hpp"

namespace talvo::clap {

class ClapProduct;
class ClapInstance;

// The editor's side of one instance, attached by a GUI layer for plug-ins
// that have an editor: its extensions ("clap.gui" and its helpers) and the
// queue of edit gestures the editor made, handed to the host from process
// and from the params flush.
class EditorBridge {
public:
    // Told of every value handed to the host (plain, as sent).
    using ValueSent = void (*)(void* context, std::uint32_t param_id, double plain) noexcept;

    virtual ~EditorBridge() = default;
    virtual const void* extension(const char* id) const noexcept = 0;
    // Audio or flush thread.
    virtual void drain(const clap_abi::clap_output_events_t* out, ValueSent sent, void* context) noexcept = 0;
    virtual void set_processing(bool processing) noexcept = 0;
};

// Builds the bridge for an instance whose plug-in has an editor (main thread,
// during init); may throw.
using EditorBridgeFactory = std::unique_ptr<EditorBridge> (*)(ClapInstance& instance);

class ClapInstance final : private ChunkObserver {
public:
    ClapInstance(const clap_abi::clap_plugin_descriptor_t* descriptor, const clap_abi::clap_host_t* host,
                 std::unique_ptr<Plugin> plugin, const ClapProduct* product = nullptr);
    // The editor goes first, while the plug-in it edits still exists.
    ~ClapInstance();

    const clap_abi::clap_plugin_t* clap_plugin() const noexcept { return &clap_; }
    static ClapInstance* from(const clap_abi::clap_plugin_t* plugin) noexcept;

    // Life cycle (each returns false for a call the current state forbids).
    bool init() noexcept;
    bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) noexcept;
    void deactivate() noexcept;
    bool start_processing() noexcept;
    void stop_processing() noexcept;
    void reset() noexcept;
    clap_abi::clap_process_status process(const clap_abi::clap_process_t* process) noexcept;
    const void* get_extension(const char* id) const noexcept;

    // Extensions.
    std::uint32_t param_count() const noexcept;
    bool param_info(std::uint32_t index, clap_abi::clap_param_info_t* info) const noexcept;
    bool param_value(clap_abi::clap_id id, double* out) const noexcept;
    bool value_to_text(clap_abi::clap_id id, double value, char* out, std::uint32_t capacity) const noexcept;
    void flush(const clap_abi::clap_input_events_t* in, const clap_abi::clap_output_events_t* out) noexcept;
    bool save_state(const clap_abi::clap_ostream_t* stream) noexcept;
    bool load_state(const clap_abi::clap_istream_t* stream) noexcept;
    std::uint32_t latency() const noexcept { return plugin_->latency(); }
    std::uint32_t tail() const noexcept { return plugin_->tail(); }
    std::uint32_t port_count() const noexcept { return 1; }
    bool port_info(std::uint32_t index, bool is_input, clap_abi::clap_audio_port_info_t* info) const noexcept;
    std::uint32_t config_count() const noexcept;
    bool config_info(std::uint32_t index, clap_abi::clap_audio_ports_config_t* config) const noexcept;
    bool select_config(clap_abi::clap_id id) noexcept;
    const Plugin& plugin() const noexcept { return *plugin_; }
    Plugin& plugin() noexcept { return *plugin_; }
    const clap_abi::clap_host_t* host() const noexcept { return host_; }
    EditorBridge* editor_bridge() const noexcept { return editor_.get(); }

    // GUI thread: an editor write is in flight (the record already written,
    // its event not yet queued) while this count is above zero; values that
    // change meanwhile are not taken for the plug-in's own changes.
    std::atomic<std::uint32_t>& editor_writes() noexcept { return editor_writes_; }

private:
    void event_applied(const ParamEvent& event) noexcept override;
    void sub_block_done(std::uint32_t offset, std::uint32_t frames) noexcept override;
    // Remembers every value as known to the host, except those a reset moved
    // that the host has not heard of yet and that still hold.
    void remember_all_values() noexcept;
    // Resets the plug-in and marks the values the reset moved by itself.
    void reset_plugin() noexcept;
    // Hands the editor's edits to `out`, then reports the values the plug-in
    // changed by itself since the host last heard of them.
    void report_changes(const clap_abi::clap_output_events_t* out, std::uint32_t offset) noexcept;
    static void editor_value_sent(void* self, std::uint32_t id, double plain) noexcept;
    int param_index(std::uint32_t id) const noexcept;

    clap_abi::clap_plugin_t clap_;
    const clap_abi::clap_host_t* host_;
    std::unique_ptr<Plugin> plugin_;
    const ClapProduct* product_;
    const clap_abi::clap_host_latency_t* host_latency_ = nullptr;
    bool initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    std::uint32_t selected_config_ = 0;
    ProcessSetup setup_{};
    std::uint32_t reported_latency_ = 0;
    // Audio side (or main thread while inactive): the value of each parameter
    // the host last heard about, so changes the logic makes on its own go
    // back to the host as output events.
    std::vector<double> host_values_;
    std::vector<double> scratch_values_;
    // Per parameter: a reset moved it (to the value in reset_values_) and the
    // host has not heard of it yet (kept through a deactivation and
    // activation before the next report).
    std::vector<std::uint8_t> reset_moved_;
    std::vector<double> reset_values_;
    const clap_abi::clap_output_events_t* out_events_ = nullptr;
    std::atomic<std::uint32_t> editor_writes_{0};
    std::unique_ptr<EditorBridge> editor_;
};

// For extension callbacks registered with `ClapProduct::add_extension`.
inline Plugin& plugin_of(const clap_abi::clap_plugin_t* plugin) noexcept {
    return ClapInstance::from(plugin)->plugin();
}
inline const clap_abi::clap_host_t* host_of(const clap_abi::clap_plugin_t* plugin) noexcept {
    return ClapInstance::from(plugin)->host();
}

}  // namespace talvo::clap
