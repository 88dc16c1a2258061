/*
 * Adapts one Plugin to the interfaces a VST3 host calls. Each process call gathers the host's
 * parameter points into events_, hands this object to process_chunked as both event list and
 * observer, and sends values that differ from known_normalized_ back as output parameter changes.
 * The host speaks in normalized values, while events carry plain ones. Activation resets the
 * plug-in and parks the moves that reset made in reset_moves_ until the next process call. Bus and
 * processing setup are refused while active_ is set, and activation needs initialize first.
 */
#include "talvo/vst3/component.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "talvo/vst3/bus_rules.hpp"
#include "talvo/vst3/param_mapping.hpp"
#include "talvo/vst3/stream_io.hpp"
#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {

Component::Component(std::unique_ptr<Plugin> plugin) : plugin_(std::move(plugin)) {
    const auto layouts = plugin_->bus_layouts();
    // Without any layout the member's default of 2 channels stands.
    if (!layouts.empty()) channels_ = static_cast<std::int32_t>(layouts.front().channels);
    // These vectors get their full length here so that process and reset_plugin can index them
    // without allocating. The per-parameter ones follow the order of params(), and their indexing
    // relies on that list keeping its length.
    events_.resize(k_max_block_events);
    const std::size_t params = plugin_->params().size();
    overflow_plain_.resize(params);
    known_normalized_.resize(params, 0.0);
    before_reset_.resize(params, 0.0);
    reset_moves_.resize(params);
    latency_.store(plugin_->latency(), std::memory_order_relaxed);
}

// Covers a host that drops its last reference without calling terminate. Pointers already released
// are null, so nothing is released twice.
Component::~Component() { release_host_objects(); }

void Component::release_host_objects() noexcept {
    if (handler_ != nullptr) {
        handler_->release();
        handler_ = nullptr;
    }
    if (host_context_ != nullptr) {
        host_context_->release();
        host_context_ = nullptr;
    }
}

// ---- FUnknown ---------------------------------------------------------------

tresult Component::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    void* found = nullptr;
    // FUnknown and IPluginBase are reachable through several bases, so one path is fixed: both are
    // answered with the IComponent pointer, which keeps the object's identity the same for
    // repeated queries. The casts matter because each base subobject can have its own address,
    // which a void pointer cannot adjust later.
    if (iid_funknown.matches(iid) || iid_plugin_base.matches(iid) || iid_component.matches(iid)) {
        found = static_cast<IComponent*>(this);
    } else if (iid_audio_processor.matches(iid)) {
        found = static_cast<IAudioProcessor*>(this);
    } else if (iid_edit_controller.matches(iid)) {
        found = static_cast<IEditController*>(this);
    } else if (iid_process_context_requirements.matches(iid)) {
        found = static_cast<IProcessContextRequirements*>(this);
    }
    *obj = found;
    // A refused query has already set *obj to null and takes no reference; a successful one gives
    // the caller a reference to release.
    if (found == nullptr) return kNoInterface;
    addRef();
    return kResultOk;
}

// Relaxed order is enough, since a caller taking a new reference already holds one and nothing is
// published here.
uint32 Component::addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 Component::release() {
    // fetch_sub returns the count before the decrement, so the last release sees 1 and computes 0.
    // The acquire-release order makes other threads' earlier work on the object visible before it
    // is deleted. The result sits in a local, so returning it after the delete touches no member.
    const uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

// ---- IPluginBase ------------------------------------------------------------

tresult Component::initialize(FUnknown* context) {
    if (initialized_) return kResultFalse;
    // The context is held with a reference of its own until release_host_objects drops it. A null
    // context is accepted and still counts as initialized.
    if (context != nullptr) context->addRef();
    host_context_ = context;
    initialized_ = true;
    return kResultOk;
}

tresult Component::terminate() {
    if (!initialized_) return kResultFalse;
    // Terminating an active component also deactivates it, so a later process call is refused with
    // kNotInitialized.
    active_.store(false, std::memory_order_relaxed);
    release_host_objects();
    initialized_ = false;
    return kResultOk;
}

// ---- IComponent -------------------------------------------------------------

tresult Component::getControllerClassId(TUID) { return kResultFalse; }

tresult Component::setIoMode(int32) { return kNotImplemented; }

int32 Component::getBusCount(int32 type, int32 dir) {
    // Only audio has buses here: a host asking for event buses gets a count of 0.
    if (type == kAudio && (dir == kInput || dir == kOutput)) return 1;
    return 0;
}

tresult Component::getBusInfo(int32 type, int32 dir, int32 index, BusInfo& bus) {
    if (type != kAudio || (dir != kInput && dir != kOutput) || index != 0) return kInvalidArgument;
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = kAudio;
    bus.direction = dir;
    // One count serves both directions, because setBusArrangements accepts only equal input and
    // output arrangements.
    bus.channelCount = channels_;
    const auto layouts = plugin_->bus_layouts();
    copy_utf16(bus.name, layouts.empty() ? std::string_view("Main") : layouts.front().name);
    bus.busType = kMain;
    bus.flags = kDefaultActive;
    return kResultOk;
}

tresult Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult Component::activateBus(int32 type, int32 dir, int32 index, TBool) {
    // The main buses are always on; switching them is accepted and changes nothing.
    if (type == kAudio && (dir == kInput || dir == kOutput) && index == 0) return kResultOk;
    return kInvalidArgument;
}

tresult Component::setActive(TBool state) {
    if (state != 0) {
        if (!initialized_) return kNotInitialized;
        if (active_.load(std::memory_order_relaxed)) return kResultFalse;
        // The latency is read after the reset, so it reflects the setup just applied. active_ is
        // stored last with release order: a process call whose acquire load sees true also sees
        // everything the reset wrote.
        reset_plugin();
        const std::uint32_t latency = plugin_->latency();
        latency_.store(latency, std::memory_order_relaxed);
        active_.store(true, std::memory_order_release);
        // A host that has not yet read a latency holds no outdated value and gets no notice. If it
        // read 64 and this activation yields 128, restartComponent is called once; another
        // activation at 128 stays quiet.
        if (handler_ != nullptr && latency_seen_by_host_.has_value() && *latency_seen_by_host_ != latency) {
            // Counted as told before the call: a host that reactivates from
            // inside restartComponent is not told again.
            latency_seen_by_host_ = latency;
            handler_->restartComponent(kLatencyChanged);
        }
        return kResultOk;
    }
    // Nothing is reset on the way down; the plug-in keeps its values until the next activation.
    active_.store(false, std::memory_order_relaxed);
    return kResultOk;
}

void Component::reset_plugin() noexcept {
    const auto params = plugin_->params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        before_reset_[i] = plugin_->get_normalized(params[i].id).value_or(0.0);
    }
    plugin_->reset(setup_);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const double now = plugin_->get_normalized(params[i].id).value_or(0.0);
        if (now == before_reset_[i]) continue;
        // An earlier reset's move the host has not heard of, still in place,
        // keeps its origin.
        std::optional<ResetMove>& move = reset_moves_[i];
        // Say the host knows 0.2 and one reset moves the value to 0.5. If a second reset moves it
        // to 0.7 before any process call, the record becomes 0.2 to 0.7. Had the value been set to
        // 0.4 in between, 0.4 would be the new origin.
        const double from = move && move->to == before_reset_[i] ? move->from : before_reset_[i];
        move = ResetMove{from, now};
    }
}

tresult Component::component_set_state(IBStream* state) {
    // The whole stream is read first, with k_max_state_bytes as the limit, so a failed read
    // returns before the plug-in is touched.
    auto bytes = read_stream(state, k_max_state_bytes);
    if (!bytes) return kResultFalse;
    // An exception must not cross the binary interface into the host, so whatever the plug-in
    // throws becomes a result code.
    try {
        return plugin_->load_state(*bytes).has_value() ? kResultOk : kResultFalse;
    } catch (...) { return kInternalError; }
}

tresult Component::component_get_state(IBStream* state) {
    if (state == nullptr) return kInvalidArgument;
    try {
        // The state is complete before anything is written, so a save_state that throws leaves the
        // host's stream untouched.
        const std::vector<std::uint8_t> bytes = plugin_->save_state();
        return write_stream(state, bytes).has_value() ? kResultOk : kResultFalse;
    } catch (...) { return kInternalError; }
}

// ---- IAudioProcessor --------------------------------------------------------

tresult Component::setBusArrangements(SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                                      int32 num_outs) {
    // A null array is allowed only with a count of 0, and negative counts are stopped before the
    // casts to size_t below would turn them into huge lengths.
    if (num_ins < 0 || num_outs < 0 || (num_ins > 0 && inputs == nullptr) || (num_outs > 0 && outputs == nullptr)) {
        return kInvalidArgument;
    }
    if (active_.load(std::memory_order_relaxed)) return kResultFalse;
    const auto channels =
        accepted_channels(std::span<const SpeakerArrangement>(inputs, static_cast<std::size_t>(num_ins)),
                          std::span<const SpeakerArrangement>(outputs, static_cast<std::size_t>(num_outs)));
    if (!channels) return kResultFalse;
    bool offered = false;
    // Passing the bus rules is not enough, the plug-in must offer the width too: one with only a
    // 2-channel layout refuses mono in and out, although accepted_channels returned 1. channels_
    // changes only once both tests pass.
    for (const BusLayout& layout : plugin_->bus_layouts()) {
        if (static_cast<std::int32_t>(layout.channels) == *channels) offered = true;
    }
    if (!offered) return kResultFalse;
    channels_ = *channels;
    return kResultOk;
}

tresult Component::getBusArrangement(int32 dir, int32 index, SpeakerArrangement& arr) {
    if ((dir != kInput && dir != kOutput) || index != 0) return kInvalidArgument;
    const auto arrangement = arrangement_for(channels_);
    // Reached when the plug-in's first layout, taken over by the constructor, is neither 1 nor 2
    // channels wide.
    if (!arrangement) return kInternalError;
    arr = *arrangement;
    return kResultOk;
}

tresult Component::canProcessSampleSize(int32 symbolic_sample_size) {
    return symbolic_sample_size == kSample32 ? kResultTrue : kResultFalse;
}

uint32 Component::getLatencySamples() {
    // Answers with the value cached at construction or the last activation, so a latency the
    // plug-in changes in between shows only after the next activation. Reading it also records
    // what setActive later compares against.
    const std::uint32_t latency = latency_.load(std::memory_order_relaxed);
    latency_seen_by_host_ = latency;
    return latency;
}

tresult Component::setupProcessing(ProcessSetup& setup) {
    if (active_.load(std::memory_order_relaxed)) return kResultFalse;
    if (setup.symbolicSampleSize != kSample32) return kResultFalse;
    // The isfinite test is needed for NaN, which would slip through the comparison with 0.0.
    if (!std::isfinite(setup.sampleRate) || setup.sampleRate <= 0.0 || setup.maxSamplesPerBlock <= 0) {
        return kInvalidArgument;
    }
    // A mode other than 1 or 2 is treated as realtime, not refused.
    ProcessMode mode = ProcessMode::Realtime;
    if (setup.processMode == 1) mode = ProcessMode::Buffered;
    if (setup.processMode == 2) mode = ProcessMode::Offline;
    // The setup is only stored here; the plug-in receives it from reset_plugin at the next
    // activation.
    setup_ = talvo::ProcessSetup{setup.sampleRate, static_cast<std::uint32_t>(setup.maxSamplesPerBlock), mode};
    return kResultOk;
}

// Processing follows activation; the flag itself changes nothing here.
tresult Component::setProcessing(TBool) {
    return active_.load(std::memory_order_relaxed) ? kResultOk : kNotInitialized;
}

std::optional<std::size_t> Component::index_of(ParamID id) const noexcept {
    const auto params = plugin_->params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].id == id) return i;
    }
    return std::nullopt;
}

// Merges every queue's points into one list in sample order; points at the
// same offset keep the order of the queues. Each queue is itself in order.
void Component::gather_events(IParameterChanges* changes) noexcept {
    // Both the list and the overflow values are cleared before the null check, so a block without
    // changes cannot replay points from the block before it.
    event_count_ = 0;
    for (auto& pending : overflow_plain_) pending.reset();
    if (changes == nullptr) return;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr) continue;
        const auto index = index_of(queue->getParameterId());
        // Points for an id the plug-in does not have are dropped.
        if (!index) continue;
        const ParamInfo& info = plugin_->params()[*index];
        const int32 points = queue->getPointCount();
        for (int32 p = 0; p < points; ++p) {
            int32 offset = 0;
            ParamValue normalized = 0.0;
            if (queue->getPoint(p, offset, normalized) != kResultOk) continue;
            const double plain = normalized_to_plain(info, normalized);
            if (event_count_ == events_.size()) {
                // Out of room: the queue's latest value still lands, at the block end.
                overflow_plain_[*index] = plain;
                continue;
            }
            const auto at = static_cast<std::uint32_t>(offset < 0 ? 0 : offset);
            std::size_t slot = event_count_;
            // Later events shift up until the new point fits. With offsets 0, 64 and 128 stored, a
            // new point at 64 moves 128 to slot 3 and takes slot 2, behind the older 64, because
            // the comparison is strict. A point at or after the last offset is simply appended.
            while (slot > 0 && events_[slot - 1].sample_offset > at) {
                events_[slot] = events_[slot - 1];
                --slot;
            }
            events_[slot] = ParamEvent{at, EventKind::ParamValue, info.id, plain};
            ++event_count_;
        }
    }
}

std::uint32_t Component::size() const noexcept { return static_cast<std::uint32_t>(event_count_); }

std::optional<ParamEvent> Component::get(std::uint32_t index) const noexcept {
    if (index >= event_count_) return std::nullopt;
    return events_[index];
}

void Component::event_applied(const ParamEvent& event) noexcept {
    // The host knows what it sent (as the plug-in took it).
    if (const auto index = index_of(event.id)) {
        // The value is read back from the plug-in, not taken from the event, so a point it rounded
        // or limited is not reported as a change of its own.
        known_normalized_[*index] = plugin_->get_normalized(event.id).value_or(0.0);
    }
}

void Component::sub_block_done(std::uint32_t offset, std::uint32_t) noexcept { report_own_changes(offset); }

// Values the plug-in changed by itself (the alias keeping its parameters in
// step) go back to the host as output parameter changes.
void Component::report_own_changes(std::uint32_t offset) noexcept {
    const auto params = plugin_->params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const double now = plugin_->get_normalized(params[i].id).value_or(0.0);
        if (now == known_normalized_[i]) continue;
        // Recorded even when there is no output list or the host returns no queue, so one change
        // is not reported again at later sub-blocks.
        known_normalized_[i] = now;
        if (output_changes_ == nullptr) continue;
        int32 queue_index = 0;
        const ParamID id = params[i].id;
        IParamValueQueue* queue = output_changes_->addParameterData(id, queue_index);
        if (queue == nullptr) continue;
        int32 point_index = 0;
        queue->addPoint(static_cast<int32>(offset), now, point_index);
    }
}

tresult Component::process(ProcessData& data) {
    if (!active_.load(std::memory_order_acquire)) return kNotInitialized;
    if (data.symbolicSampleSize != kSample32) return kInvalidArgument;
    if (data.numSamples < 0) return kInvalidArgument;

    // Kept in a member so that observer callbacks during the block can reach it, and cleared
    // before returning because the host's list is only good for this call.
    output_changes_ = data.outputParameterChanges;
    const auto params = plugin_->params();
    // Whatever the host set between calls (setParamNormalized) it already
    // knows; what an activation's reset moved by itself and still holds, it
    // has yet to hear.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const double now = plugin_->get_normalized(params[i].id).value_or(0.0);
        // The exchange empties the record, so a reset's move is considered once. If a reset moved
        // 0.2 to 0.5 and 0.5 still stands, the known value becomes 0.2 and the next report sends
        // 0.5. If the host has since set 0.4, the known value is 0.4 and nothing is sent.
        const std::optional<ResetMove> move = std::exchange(reset_moves_[i], std::nullopt);
        known_normalized_[i] = move && move->to == now ? move->from : now;
    }
    gather_events(data.inputParameterChanges);

    const auto frames = static_cast<std::uint32_t>(data.numSamples);
    const float* inputs[k_max_bus_channels] = {};
    float* outputs[k_max_bus_channels] = {};
    // Usable channel pointers of the first bus, or 0 channels when the bus is
    // missing or any of its pointers is null.
    auto take_bus = [](const AudioBusBuffers* buses, int32 count, auto* pointers) -> std::size_t {
        if (count <= 0 || buses == nullptr || buses[0].numChannels <= 0 || buses[0].channelBuffers32 == nullptr) {
            return 0;
        }
        const auto channels = static_cast<std::size_t>(buses[0].numChannels);
        // Channels past k_max_bus_channels are checked too, since the silencing loop below writes
        // through those pointers.
        for (std::size_t c = 0; c < channels; ++c) {
            if (buses[0].channelBuffers32[c] == nullptr) return 0;
        }
        const std::size_t taken = std::min(channels, k_max_bus_channels);
        for (std::size_t c = 0; c < taken; ++c) pointers[c] = buses[0].channelBuffers32[c];
        return taken;
    };
    const std::size_t out_count = take_bus(data.outputs, data.numOutputs, outputs);
    // Missing inputs still run the plug-in, which answers a channel mismatch with silence.
    const std::size_t in_count = out_count == 0 ? 0 : take_bus(data.inputs, data.numInputs, inputs);
    const bool buffers_ok = out_count > 0;
    if (buffers_ok) {
        // Channels beyond what the plug-in is handed stay silent.
        for (std::size_t c = out_count; c < static_cast<std::size_t>(data.outputs[0].numChannels); ++c) {
            std::memset(data.outputs[0].channelBuffers32[c], 0, frames * sizeof(float));
        }
    }

    if (frames == 0 || !buffers_ok) {
        // Parameters only: apply the block's points in order.
        for (std::size_t i = 0; i < event_count_; ++i) {
            plugin_->apply_event(events_[i]);
            event_applied(events_[i]);
        }
        // Runs after the last point and before the report, so values it moves are included. With
        // no audio to place them in, they go out at offset 0.
        plugin_->settle();
        report_own_changes(0);
    } else {
        const AudioBlock block{std::span<const float* const>(inputs, in_count),
                               std::span<float* const>(outputs, out_count), 0, frames};
        process_chunked(*plugin_, block, *this, talvo::ProcessContext{}, this);
        // No output channel is declared silent, whatever its samples hold, so the host reads the
        // buffers.
        data.outputs[0].silenceFlags = 0;
    }
    for (std::size_t i = 0; i < overflow_plain_.size(); ++i) {
        if (!overflow_plain_[i]) continue;
        // The leftover value is stamped with the last frame, 511 in a block of 512. An empty block
        // uses 0, as the unsigned subtraction would wrap around.
        const ParamEvent late{frames == 0 ? 0 : frames - 1, EventKind::ParamValue, params[i].id, *overflow_plain_[i]};
        plugin_->apply_event(late);
        event_applied(late);
    }
    output_changes_ = nullptr;
    return kResultOk;
}

uint32 Component::getTailSamples() { return plugin_->tail(); }

// Asks the host for no transport or tempo data, in line with process, which hands the plug-in a
// default ProcessContext.
uint32 Component::getProcessContextRequirements() { return 0; }

// ---- IEditController --------------------------------------------------------

// The component and the controller are one object: the component state the
// host hands over here has already been restored through IComponent::setState.
tresult Component::setComponentState(IBStream*) { return kResultOk; }

// The controller keeps no state of its own.
tresult Component::controller_set_state(IBStream*) { return kResultOk; }
tresult Component::controller_get_state(IBStream*) { return kResultOk; }

int32 Component::getParameterCount() { return static_cast<int32>(plugin_->params().size()); }

tresult Component::getParameterInfo(int32 param_index, ParameterInfo& info) {
    const auto params = plugin_->params();
    if (param_index < 0 || static_cast<std::size_t>(param_index) >= params.size()) return kInvalidArgument;
    fill_parameter_info(params[static_cast<std::size_t>(param_index)], info);
    return kResultOk;
}

tresult Component::getParamStringByValue(ParamID id, ParamValue value_normalized, String128 string) {
    const auto index = index_of(id);
    if (!index || string == nullptr) return kInvalidArgument;
    try {
        const double plain = normalized_to_plain(plugin_->params()[*index], value_normalized);
        const auto text = plugin_->format_value(id, plain);
        if (!text) return kResultFalse;
        // The array parameter is really a pointer, so its capacity of 128 units has to be stated
        // here.
        copy_utf16(std::span<char16_t>(string, 128), *text);
        return kResultOk;
    } catch (...) { return kInternalError; }
}

tresult Component::getParamValueByString(ParamID id, TChar* string, ParamValue& value_normalized) {
    const auto index = index_of(id);
    if (!index || string == nullptr) return kInvalidArgument;
    try {
        const auto plain = plugin_->parse_value(id, utf16_to_utf8(string, 128));
        // Text that cannot be parsed leaves value_normalized as the caller had it.
        if (!plain) return kResultFalse;
        value_normalized = plain_to_normalized(plugin_->params()[*index], *plain);
        return kResultOk;
    } catch (...) { return kInternalError; }
}

ParamValue Component::normalizedParamToPlain(ParamID id, ParamValue value_normalized) {
    const auto index = index_of(id);
    // This call has no result code, so an unknown id gets its value back unconverted.
    if (!index) return value_normalized;
    return normalized_to_plain(plugin_->params()[*index], value_normalized);
}

ParamValue Component::plainParamToNormalized(ParamID id, ParamValue plain_value) {
    const auto index = index_of(id);
    if (!index) return plain_value;
    return plain_to_normalized(plugin_->params()[*index], plain_value);
}

// An unknown id reads as 0.0, as there is no way to return an error.
ParamValue Component::getParamNormalized(ParamID id) { return plugin_->get_normalized(id).value_or(0.0); }

tresult Component::setParamNormalized(ParamID id, ParamValue value) {
    if (!index_of(id) || !std::isfinite(value)) return kInvalidArgument;
    plugin_->set_normalized(id, value);
    return kResultOk;
}

tresult Component::setComponentHandler(IComponentHandler* handler) {
    // Setting the same handler again keeps the one reference already held. For a different one,
    // the new handler is referenced before the old is released, so it survives even if only the
    // old one kept it alive.
    if (handler == handler_) return kResultOk;
    if (handler != nullptr) handler->addRef();
    if (handler_ != nullptr) handler_->release();
    handler_ = handler;
    return kResultOk;
}

namespace {
// Shared by all components in the process. Null means not set: createView then returns null and
// the exit hook does nothing.
std::atomic<EditorViewMaker> g_view_maker{nullptr};
std::atomic<void (*)()> g_module_exit_hook{nullptr};
}  // namespace

void set_editor_view_maker(EditorViewMaker maker) noexcept { g_view_maker.store(maker); }

void set_module_exit_hook(void (*hook)()) noexcept { g_module_exit_hook.store(hook); }

void run_module_exit_hook() noexcept {
    // Loaded once, so the pointer tested is the pointer called.
    if (void (*hook)() = g_module_exit_hook.load()) hook();
}

IPlugView* Component::createView(FIDString name) {
    const EditorViewMaker maker = g_view_maker.load();
    // The null test comes first because building a string_view reads through the pointer.
    if (name == nullptr || std::string_view(name) != "editor" || maker == nullptr || !plugin_->has_editor())
        return nullptr;
    try {
        return maker(*this);
    } catch (...) { return nullptr; }
}

FUnknown* make_component(std::unique_ptr<Plugin> plugin) noexcept {
    if (!plugin) return nullptr;
    try {
        // The cast picks the same base path that queryInterface uses for FUnknown. If allocation
        // or construction throws, the plug-in is destroyed along with its unique_ptr and the
        // caller gets null.
        return static_cast<IComponent*>(new Component(std::move(plugin)));
    } catch (...) { return nullptr; }
}

}  // namespace talvo::vst3
