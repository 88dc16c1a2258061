#pragma once

// The interface through which every host adapter drives one plug-in instance.
// `RuntimeWrapper` (runtime_wrapper.hpp) implements it for a plug-in's logic.
//
// Threads: create, parameter queries, state save/load on the main thread;
// reset, apply_event and run on the audio thread (never concurrently with each
// other); meter reads from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/audio_block.hpp"
#include "talvo/identity.hpp"
#include "talvo/param_event.hpp"
#include "talvo/param_info.hpp"
#include "talvo/state_load_error.hpp"

namespace talvo {

namespace gui {
class Editor;
}
// An editor as the wrapper builds it; the deleter comes from where the
// editor's type is complete.
using EditorPtr = std::unique_ptr<gui::Editor, void (*)(gui::Editor*)>;

// One input bus and one output bus named "Main" with this many channels each.
struct BusLayout {
    std::uint32_t channels = 2;
    std::string_view name = "Main";
};

class Plugin {
public:
    virtual ~Plugin() = default;

    virtual const PluginIdentity& info() const noexcept = 0;
    virtual std::span<const BusLayout> bus_layouts() const noexcept = 0;
    // Built once at creation, in the plug-in's order.
    virtual std::span<const ParamInfo> params() const noexcept = 0;
    virtual bool is_chunked(std::uint32_t id) const noexcept = 0;

    // Audio thread.
    virtual void reset(const ProcessSetup& setup) noexcept = 0;
    virtual std::uint32_t latency() const noexcept = 0;
    virtual std::uint32_t tail() const noexcept { return 0; }
    // Applies one host event now (value changes by id; other kinds ignored).
    virtual void apply_event(const ParamEvent& event) noexcept = 0;
    // Runs the logic over one block with denormals flushed to zero.
    virtual void run(const AudioBlock& block, const ProcessContext& context) noexcept = 0;
    // Applies the logic's rules between parameters as a run would, without
    // audio: after the events of a parameter flush (the audio thread, or the
    // main thread while inactive), so a value the logic derives moves and is
    // reported there as it would be at the next run.
    virtual void settle() noexcept {}

    // The wrapper's process: every event in order, then one run.
    void process(const AudioBlock& block, std::span<const ParamEvent> events, const ProcessContext& context) noexcept {
        for (const ParamEvent& event : events) apply_event(event);
        run(block, context);
    }

    // Parameter access by id; none for an unknown id. Values are stored with
    // release and read with acquire: the CLAP adapter tells the editor's
    // writes from the plug-in's own changes by that order.
    virtual std::optional<double> get_plain(std::uint32_t id) const noexcept = 0;
    virtual std::optional<double> get_normalized(std::uint32_t id) const noexcept = 0;
    virtual void set_normalized(std::uint32_t id, double normalized) noexcept = 0;
    virtual std::optional<std::string> format_value(std::uint32_t id, double plain) const = 0;
    virtual std::optional<double> parse_value(std::uint32_t id, std::string_view text) const = 0;

    virtual float meter(std::uint32_t id) const noexcept = 0;
    // A 32-bit word the plug-in publishes for inspection (development hosts,
    // tests); the keys are the plug-in's own. None for an unknown key.
    virtual std::optional<std::uint32_t> inspect_word(std::uint32_t key) const noexcept = 0;

    // The editor builder (GUI thread): a plug-in without one answers false and
    // null, and hosts are offered no editor.
    virtual bool has_editor() const noexcept { return false; }
    virtual EditorPtr make_editor() const { return EditorPtr(nullptr, nullptr); }

    // The host state frame.
    virtual std::vector<std::uint8_t> save_state() const = 0;
    // A refused state leaves every parameter as it was.
    virtual std::expected<void, StateLoadError> load_state(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace talvo
