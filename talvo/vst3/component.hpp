#pragma once

// One object that is a plug-in instance's VST3 component, audio processor and
// edit controller ("single component": getControllerClassId answers
// kResultFalse and hosts query IEditController on the component).
//
// Life cycle: created → initialize → setupProcessing → setActive(true) (resets
// the plug-in and reports its latency) → process calls → setActive(false) →
// terminate. Illegal transitions (a second initialize or terminate, a second
// activation, processing while inactive) fail and change nothing;
// deactivating an inactive component succeeds and changes nothing (hosts do
// it on some teardown paths).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "talvo/chunked_process.hpp"
#include "talvo/plugin.hpp"
#include "talvo/vst3/abi.hpp"

namespace talvo::vst3 {

// Most parameter points one process call takes in sample order; further
// points of a queue are folded into that parameter's value at the block end.
inline constexpr std::size_t k_max_block_events = 4096;
// Most channels per bus passed on to the plug-in (it refuses anything but 1 or 2).
inline constexpr std::size_t k_max_bus_channels = 8;

// IComponent and IEditController both declare setState/getState with the same
// signature; these two sides give each interface its own implementation.
template <typename Derived>
class ComponentSide : public IComponent {
public:
    tresult setState(IBStream* state) final { return static_cast<Derived*>(this)->component_set_state(state); }
    tresult getState(IBStream* state) final { return static_cast<Derived*>(this)->component_get_state(state); }
};

template <typename Derived>
class ControllerSide : public IEditController {
public:
    tresult setState(IBStream* state) final { return static_cast<Derived*>(this)->controller_set_state(state); }
    tresult getState(IBStream* state) final { return static_cast<Derived*>(this)->controller_get_state(state); }
};

class Component;

// Builds the editor view over a component whose plug-in has an editor; the
// GUI layer sets it once per process (main thread, before hosts create views).
using EditorViewMaker = IPlugView* (*)(Component& component);
void set_editor_view_maker(EditorViewMaker maker) noexcept;

// Runs from the module's exit call (ExitDll on Windows, ModuleExit on Linux),
// the host's last call before it unloads the library: where the product joins
// threads of its own that outlive its plug-ins. Set once per process.
void set_module_exit_hook(void (*hook)()) noexcept;
void run_module_exit_hook() noexcept;

class Component final : public ComponentSide<Component>,
                        public IAudioProcessor,
                        public ControllerSide<Component>,
                        public IProcessContextRequirements,
                        private EventList,
                        private ChunkObserver {
public:
    // Takes the plug-in instance; the object starts with one reference.
    explicit Component(std::unique_ptr<Plugin> plugin);
    ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    Plugin& plugin() noexcept { return *plugin_; }
    // What the host gave setComponentHandler (null before, and after terminate).
    IComponentHandler* component_handler() const noexcept { return handler_; }

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginBase (shared by the component and the controller)
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent
    tresult getControllerClassId(TUID class_id) override;
    tresult setIoMode(int32 mode) override;
    int32 getBusCount(int32 type, int32 dir) override;
    tresult getBusInfo(int32 type, int32 dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& in_info, RoutingInfo& out_info) override;
    tresult activateBus(int32 type, int32 dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult component_set_state(IBStream* state);
    tresult component_get_state(IBStream* state);

    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                               int32 num_outs) override;
    tresult getBusArrangement(int32 dir, int32 index, SpeakerArrangement& arr) override;
    tresult canProcessSampleSize(int32 symbolic_sample_size) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override;

    // IProcessContextRequirements
    uint32 getProcessContextRequirements() override;

    // IEditController
    tresult setComponentState(IBStream* state) override;
    tresult controller_set_state(IBStream* state);
    tresult controller_get_state(IBStream* state);
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 param_index, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue value_normalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& value_normalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue value_normalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plain_value) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

private:
    // EventList over this block's merged host points.
    std::uint32_t size() const noexcept override;
    std::optional<ParamEvent> get(std::uint32_t index) const noexcept override;
    // ChunkObserver: reports values the plug-in changed by itself.
    void event_applied(const ParamEvent& event) noexcept override;
    void sub_block_done(std::uint32_t offset, std::uint32_t frames) noexcept override;

    std::optional<std::size_t> index_of(ParamID id) const noexcept;
    void gather_events(IParameterChanges* changes) noexcept;
    void report_own_changes(std::uint32_t offset) noexcept;
    // Resets the plug-in (main thread, inactive) and notes the values the
    // reset moved by itself, for the next process call to report.
    void reset_plugin() noexcept;
    void release_host_objects() noexcept;

    std::unique_ptr<Plugin> plugin_;
    std::atomic<uint32> refs_{1};
    bool initialized_ = false;
    // Read by the audio thread's process call, written by activation.
    std::atomic<bool> active_{false};
    std::int32_t channels_ = 2;
    talvo::ProcessSetup setup_{44100.0, 4096, ProcessMode::Realtime};
    std::atomic<std::uint32_t> latency_{0};
    // The latency the host last read; a different latency at a later
    // activation is announced with restartComponent(kLatencyChanged).
    std::optional<std::uint32_t> latency_seen_by_host_;
    FUnknown* host_context_ = nullptr;
    IComponentHandler* handler_ = nullptr;

    // Audio-thread scratch, sized at construction.
    std::vector<ParamEvent> events_;  // this block's points in sample order
    std::size_t event_count_ = 0;
    std::vector<std::optional<double>> overflow_plain_;  // per parameter
    std::vector<double> known_normalized_;               // per parameter, what the host knows
    // A value an activation's reset moved (normalized): from what the host
    // knew, to what the reset left. Written while inactive, taken by the next
    // process call.
    struct ResetMove {
        double from;
        double to;
    };
    std::vector<std::optional<ResetMove>> reset_moves_;  // per parameter
    std::vector<double> before_reset_;                   // scratch of reset_plugin
    IParameterChanges* output_changes_ = nullptr;
};

// Builds a component for a new plug-in instance (one reference); null when it
// cannot be built.
FUnknown* make_component(std::unique_ptr<Plugin> plugin) noexcept;

}  // namespace talvo::vst3
