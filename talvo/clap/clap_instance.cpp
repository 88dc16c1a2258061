/*
 * Adapts a framework plug-in to the CLAP C interface: free functions and constant tables recover
 * the instance from the host's pointer and forward to its methods. Host events reach the plug-in
 * through process or flush, and edits from the editor and changes the plug-in makes by itself go
 * back as output events. What the host last heard of each parameter is kept in host_values_, and
 * whatever differs from it is reported. The life cycle is nested: init, then activate, then
 * start_processing, and process refuses to run outside that order.
 */
#include "talvo/clap/clap_instance.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "talvo/clap/clap_product.hpp"
#include "talvo/state_load_error.hpp"

namespace talvo::clap {

using namespace clap_abi;

namespace {

// Bounds the pointer arrays on the stack of process(); channels of a host buffer beyond the eighth
// are ignored.
constexpr std::uint32_t k_max_channels = 8;
// Size of the stack buffer for one read from the host's stream; a longer state arrives in several
// pieces.
constexpr std::uint64_t k_state_read_piece = 4096;

ClapInstance& self(const clap_plugin_t* plugin) { return *ClapInstance::from(plugin); }

// C entry points of the plug-in object and its extensions.
bool plugin_init(const clap_plugin_t* p) { return self(p).init(); }
// The instance comes from new in ClapProduct::create_plugin, and the C struct lives inside it, so
// the host's pointer is dead after this call.
void plugin_destroy(const clap_plugin_t* p) { delete ClapInstance::from(p); }
bool plugin_activate(const clap_plugin_t* p, double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    return self(p).activate(rate, min_frames, max_frames);
}
void plugin_deactivate(const clap_plugin_t* p) { self(p).deactivate(); }
bool plugin_start(const clap_plugin_t* p) { return self(p).start_processing(); }
void plugin_stop(const clap_plugin_t* p) { self(p).stop_processing(); }
void plugin_reset(const clap_plugin_t* p) { self(p).reset(); }
clap_process_status plugin_process(const clap_plugin_t* p, const clap_process_t* process) {
    return self(p).process(process);
}
const void* plugin_extension(const clap_plugin_t* p, const char* id) { return self(p).get_extension(id); }
void plugin_on_main_thread(const clap_plugin_t*) {}

// The tables are filled by position, so the order of the lambdas must match the order of the
// struct's members. They have static storage and hold no instance data, so all instances share
// them and pointers to them stay valid.
const clap_plugin_params_t k_params{
    [](const clap_plugin_t* p) { return self(p).param_count(); },
    [](const clap_plugin_t* p, std::uint32_t i, clap_param_info_t* info) { return self(p).param_info(i, info); },
    [](const clap_plugin_t* p, clap_id id, double* out) { return self(p).param_value(id, out); },
    [](const clap_plugin_t* p, clap_id id, double v, char* out, std::uint32_t cap) {
        return self(p).value_to_text(id, v, out, cap);
    },
    // Typed text never sets a parameter.
    [](const clap_plugin_t*, clap_id, const char*, double*) { return false; },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
        self(p).flush(in, out);
    },
};
const clap_plugin_state_t k_state{
    [](const clap_plugin_t* p, const clap_ostream_t* s) { return self(p).save_state(s); },
    [](const clap_plugin_t* p, const clap_istream_t* s) { return self(p).load_state(s); },
};
const clap_plugin_latency_t k_latency{[](const clap_plugin_t* p) { return self(p).latency(); }};
const clap_plugin_tail_t k_tail{[](const clap_plugin_t* p) { return self(p).tail(); }};
const clap_plugin_audio_ports_t k_audio_ports{
    [](const clap_plugin_t* p, bool) { return self(p).port_count(); },
    [](const clap_plugin_t* p, std::uint32_t i, bool in, clap_audio_port_info_t* info) {
        return self(p).port_info(i, in, info);
    },
};
const clap_plugin_audio_ports_config_t k_audio_ports_config{
    [](const clap_plugin_t* p) { return self(p).config_count(); },
    [](const clap_plugin_t* p, std::uint32_t i, clap_audio_ports_config_t* c) { return self(p).config_info(i, c); },
    [](const clap_plugin_t* p, clap_id id) { return self(p).select_config(id); },
};
const TalvoInspect k_inspect{
    [](const clap_plugin_t* p, std::uint32_t id, float* out) {
        if (out == nullptr) return false;
        *out = self(p).plugin().meter(id);
        return true;
    },
    [](const clap_plugin_t* p, std::uint32_t key, std::uint32_t* out) {
        if (out == nullptr) return false;
        // A key without a word returns false and leaves the caller's output as it was.
        std::optional<std::uint32_t> word = self(p).plugin().inspect_word(key);
        if (!word) return false;
        *out = *word;
        return true;
    },
};

// Copies text into a fixed C buffer, cut to fit and always terminated.
void copy_text(char* out, std::size_t capacity, std::string_view text) noexcept {
    if (capacity == 0) return;
    // One byte stays free for the terminator: with capacity 4 and the text "Stereo", n is 3 and
    // the buffer holds "Ste".
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Null tells a CLAP host that the port type is unspecified, which is the case here for zero or
// more than two channels.
const char* port_type_for(std::uint32_t channels) noexcept {
    if (channels == 2) return CLAP_PORT_STEREO;
    if (channels == 1) return CLAP_PORT_MONO;
    return nullptr;
}

// The host's event list seen through the framework's event view.
class HostEvents final : public EventList {
public:
    explicit HostEvents(const clap_input_events_t* list) noexcept : list_(list) {}
    std::uint32_t size() const noexcept override {
        // A missing list or a missing size callback reads as an empty list, so callers need no
        // check of their own.
        return list_ != nullptr && list_->size != nullptr ? list_->size(list_) : 0;
    }
    std::optional<ParamEvent> get(std::uint32_t index) const noexcept override {
        // The list pointer is not tested here: an index below size() already implies that there is
        // a list.
        if (list_->get == nullptr) return std::nullopt;
        const clap_event_header_t* header = list_->get(list_, index);
        if (header == nullptr) return std::nullopt;
        ParamEvent event;
        event.sample_offset = header->time;
        // Events that match no case below are still returned, with their time and the kind Other,
        // instead of being dropped.
        event.kind = EventKind::Other;
        if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) return event;
        // The header states how many bytes the event really has. The cast is made only when they
        // cover the whole struct; a shorter event stays Other.
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value_t)) {
            const auto* value = reinterpret_cast<const clap_event_param_value_t*>(header);
            event.kind = EventKind::ParamValue;
            event.id = value->param_id;
            event.plain = value->value;
        } else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                   header->size >= sizeof(clap_event_param_gesture_t)) {
            const auto* gesture = reinterpret_cast<const clap_event_param_gesture_t*>(header);
            event.kind =
                header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? EventKind::GestureBegin : EventKind::GestureEnd;
            event.id = gesture->param_id;
        }
        return event;
    }

private:
    const clap_input_events_t* list_;
};

}  // namespace

// The descriptor and host pointers are borrowed and must outlive the instance. Members are
// initialized in the order of their declaration, so plugin_ has to stay declared before the
// vectors that take their size from it. They are sized once here, one entry per parameter in the
// order of params(), so the audio side can write to them without allocating.
ClapInstance::ClapInstance(const clap_plugin_descriptor_t* descriptor, const clap_host_t* host,
                           std::unique_ptr<Plugin> plugin, const ClapProduct* product)
    : clap_{descriptor,    this,         &plugin_init,  &plugin_destroy, &plugin_activate,  &plugin_deactivate,
            &plugin_start, &plugin_stop, &plugin_reset, &plugin_process, &plugin_extension, &plugin_on_main_thread},
      host_(host),
      plugin_(std::move(plugin)),
      product_(product),
      host_values_(plugin_->params().size(), 0.0),
      scratch_values_(plugin_->params().size(), 0.0),
      reset_moved_(plugin_->params().size(), 0),
      reset_values_(plugin_->params().size(), 0.0) {}

ClapInstance::~ClapInstance() { editor_.reset(); }

// Relies on the constructor having put `this` into plugin_data, so it works only for pointers that
// came from clap_plugin().
ClapInstance* ClapInstance::from(const clap_plugin_t* plugin) noexcept {
    return static_cast<ClapInstance*>(plugin->plugin_data);
}

bool ClapInstance::init() noexcept {
    if (initialized_) return false;
    initialized_ = true;
    if (host_->get_extension != nullptr) {
        // CLAP forbids asking the host for extensions before init, so this cannot move into the
        // constructor. The pointer stays null if the host has no latency extension.
        host_latency_ = static_cast<const clap_host_latency_t*>(host_->get_extension(host_, CLAP_EXT_LATENCY));
    }
    // Takes the starting values as known to the host; otherwise the first report would send each
    // one that is not 0.0 as a change.
    remember_all_values();
    if (product_ != nullptr && product_->editor_bridge() != nullptr && plugin_->has_editor()) {
        try {
            editor_ = product_->editor_bridge()(*this);
        } catch (...) {
            // Out of memory: the instance works on without an editor.
        }
    }
    return true;
}

bool ClapInstance::activate(double sample_rate, std::uint32_t, std::uint32_t max_frames) noexcept {
    // A second activate without a deactivate in between is refused, and so is one before init.
    if (!initialized_ || active_) return false;
    // Kept beyond this call because a later reset() hands the same setup to the plug-in again.
    setup_ = {sample_rate, max_frames, ProcessMode::Realtime};
    // What changed while inactive (a state load) the host knows; what the
    // reset changes by itself it hears at the first process or flush.
    remember_all_values();
    // Must follow remember_all_values, since the reset compares with host_values_. If a state load
    // moved a value from 0.2 to 0.5 and the reset leaves it there, 0.5 is already known and
    // nothing is marked; in the other order it would be marked as moved by the reset.
    reset_plugin();
    active_ = true;
    // The host may only hear of a latency change while we activate. Our state
    // is complete before it hears: a host that deactivates and activates us
    // again from inside the notice finds nothing new to hear and no loop.
    const std::uint32_t latency = plugin_->latency();
    // The reported value starts at 0, so a plug-in without latency sends no notice at its first
    // activation, while one with 64 samples sends one and then stays quiet until the number
    // changes.
    if (latency != reported_latency_) {
        reported_latency_ = latency;
        if (host_latency_ != nullptr && host_latency_->changed != nullptr) host_latency_->changed(host_);
    }
    return true;
}

void ClapInstance::deactivate() noexcept {
    active_ = false;
    // Cleared here too, so a host that deactivates without stopping first can still start again
    // after the next activate.
    processing_ = false;
    if (editor_) editor_->set_processing(false);
}

bool ClapInstance::start_processing() noexcept {
    // Starting needs an active instance, and a second start without a stop is refused.
    if (!active_ || processing_) return false;
    processing_ = true;
    if (editor_) editor_->set_processing(true);
    return true;
}

void ClapInstance::stop_processing() noexcept {
    processing_ = false;
    if (editor_) editor_->set_processing(false);
}

void ClapInstance::reset() noexcept {
    // Before the first activate there is no setup to reset with, and activate resets the plug-in
    // anyway.
    if (active_) reset_plugin();
}

void ClapInstance::reset_plugin() noexcept {
    plugin_->reset(setup_);
    const auto params = plugin_->params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const double now = plugin_->get_plain(params[i].id).value_or(0.0);
        if (now == host_values_[i]) continue;
        // host_values_ is left alone so the difference stays visible to report_changes. If the
        // host knows 0.8 and the reset gives 0.0, the mark is set, 0.0 is remembered as the
        // reset's value, and 0.8 remains as what the host knows.
        reset_moved_[i] = 1;
        reset_values_[i] = now;
    }
}

clap_abi::clap_process_status ClapInstance::process(const clap_process_t* process) noexcept {
    if (!active_ || !processing_ || process == nullptr) return CLAP_PROCESS_ERROR;
    const float* inputs[k_max_channels];
    float* outputs[k_max_channels];
    std::uint32_t input_count = 0, output_count = 0;
    if (process->audio_inputs_count > 0 && process->audio_inputs != nullptr) {
        // Only the first buffer is read, as the plug-in declares a single port in each direction.
        const clap_audio_buffer_t& buffer = process->audio_inputs[0];
        // Limits both the loop and the array: a buffer with 12 channels is treated as one with 8.
        input_count = std::min(buffer.channel_count, k_max_channels);
        if (input_count > 0 && buffer.data32 == nullptr) return CLAP_PROCESS_ERROR;
        for (std::uint32_t c = 0; c < input_count; ++c) {
            // One missing channel pointer fails the whole block before the plug-in or the event
            // lists are touched.
            if (buffer.data32[c] == nullptr) return CLAP_PROCESS_ERROR;
            inputs[c] = buffer.data32[c];
        }
    }
    if (process->audio_outputs_count > 0 && process->audio_outputs != nullptr) {
        const clap_audio_buffer_t& buffer = process->audio_outputs[0];
        output_count = std::min(buffer.channel_count, k_max_channels);
        if (output_count > 0 && buffer.data32 == nullptr) return CLAP_PROCESS_ERROR;
        for (std::uint32_t c = 0; c < output_count; ++c) {
            if (buffer.data32[c] == nullptr) return CLAP_PROCESS_ERROR;
            outputs[c] = buffer.data32[c];
        }
    }
    const AudioBlock block{{inputs, input_count}, {outputs, output_count}, 0, process->frames_count};
    // sub_block_done receives only an offset and a length, so the list it reports to is parked in
    // this member while the block runs.
    out_events_ = process->out_events;
    // The editor's edits of the time since the last block go out first.
    if (editor_) editor_->drain(out_events_, &ClapInstance::editor_value_sent, this);
    process_chunked(*plugin_, block, HostEvents(process->in_events), {}, this);
    // The list belongs to the host and is only good for this call, so the pointer must not linger.
    out_events_ = nullptr;
    return CLAP_PROCESS_CONTINUE;
}

const void* ClapInstance::get_extension(const char* id) const noexcept {
    if (id == nullptr) return nullptr;
    if (editor_) {
        // The editor is asked first, so a table it returns takes precedence over the built-in one
        // for the same id.
        if (const void* table = editor_->extension(id)) return table;
    }
    const std::string_view name(id);
    if (name == CLAP_EXT_PARAMS) return &k_params;
    if (name == CLAP_EXT_STATE) return &k_state;
    if (name == CLAP_EXT_LATENCY) return &k_latency;
    if (name == CLAP_EXT_TAIL) return &k_tail;
    if (name == CLAP_EXT_AUDIO_PORTS) return &k_audio_ports;
    if (name == CLAP_EXT_AUDIO_PORTS_CONFIG) return &k_audio_ports_config;
    if (name == k_ext_inspect) return &k_inspect;
    // Asked last, so an extension added by the product cannot replace a built-in one.
    return product_ != nullptr ? product_->extra_extension(name) : nullptr;
}

// The index found here is also the position in host_values_ and the other per-parameter vectors,
// which relies on params() keeping its order. An unknown id gives -1, which callers must check
// before indexing.
int ClapInstance::param_index(std::uint32_t id) const noexcept {
    const auto params = plugin_->params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

void ClapInstance::remember_all_values() noexcept {
    const auto params = plugin_->params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const double now = plugin_->get_plain(params[i].id).value_or(0.0);
        // Keeps a pending reset change alive. Say the host knows 0.8, a reset gave 0.0, and the
        // host deactivated before any report: the value still equals the reset's 0.0, so 0.8 stays
        // and the change is sent later. Had a state load set 0.3 meanwhile, that would be taken as
        // known and the mark dropped.
        if (reset_moved_[i] && now == reset_values_[i]) continue;
        host_values_[i] = now;
        reset_moved_[i] = 0;
    }
}

void ClapInstance::event_applied(const ParamEvent& event) noexcept {
    if (event.kind != EventKind::ParamValue) return;
    const int index = param_index(event.id);
    // Stores what the plug-in holds now, not the number in the event. If the plug-in kept a
    // different value, storing the event's number would make the next report send a change back to
    // the host.
    if (index >= 0) host_values_[index] = plugin_->get_plain(event.id).value_or(0.0);
}

// The offset becomes the time stamp of the events sent, so changes are placed within the block and
// not all at its start.
void ClapInstance::sub_block_done(std::uint32_t offset, std::uint32_t) noexcept { report_changes(out_events_, offset); }

// A static function because the bridge takes a plain function pointer; the context is the
// instance. Recording the value as sent keeps report_changes from sending it a second time.
void ClapInstance::editor_value_sent(void* self, std::uint32_t id, double plain) noexcept {
    auto& instance = *static_cast<ClapInstance*>(self);
    const int index = instance.param_index(id);
    if (index >= 0) instance.host_values_[std::size_t(index)] = plain;
}

void ClapInstance::report_changes(const clap_output_events_t* out, std::uint32_t offset) noexcept {
    const auto params = plugin_->params();
    // Values first, then whether the editor is writing, then its queue: a
    // value the editor wrote is either in the queue by now (and counts as
    // known once handed out) or its write is still in flight (and waits).
    // The editor counts its write before it stores the value, and the plug-in
    // stores values with release and reads them with acquire: having read the
    // value, this thread reads the count as raised, or as lowered again after
    // the record was queued (the acquire here pairs with the editor's release
    // of the count, so the drain below finds that record).
    for (std::size_t i = 0; i < params.size(); ++i) scratch_values_[i] = plugin_->get_plain(params[i].id).value_or(0.0);
    const bool editor_writing = editor_writes_.load(std::memory_order_acquire) != 0;
    if (editor_) editor_->drain(out, &ClapInstance::editor_value_sent, this);
    // The count does not tell which parameter is being written, so the whole comparison waits.
    // Nothing is lost: host_values_ keeps its old entries and a later report finds the same
    // differences.
    if (editor_writing) return;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const double now = scratch_values_[i];
        if (now == host_values_[i]) {
            // The host already knows this value, so a mark left by an earlier reset has nothing
            // more to announce.
            reset_moved_[i] = 0;
            continue;
        }
        if (out == nullptr || out->try_push == nullptr) {
            // Nobody to tell: the value counts as told.
            host_values_[i] = now;
            reset_moved_[i] = 0;
            continue;
        }
        clap_event_param_value_t event{};
        event.header = {sizeof(clap_event_param_value_t), offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = params[i].id;
        event.cookie = nullptr;
        // In CLAP -1 is the wildcard for note, port, channel and key, so the value applies to the
        // parameter as a whole and not to one voice.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = now;
        // A full list refuses the event: it goes out with the next one.
        if (!out->try_push(out, &event.header)) continue;
        // Updated only after the push succeeded; the old entry left by a refused push is what
        // makes the next report try again.
        host_values_[i] = now;
        reset_moved_[i] = 0;
    }
}

std::uint32_t ClapInstance::param_count() const noexcept {
    return static_cast<std::uint32_t>(plugin_->params().size());
}

bool ClapInstance::param_info(std::uint32_t index, clap_param_info_t* info) const noexcept {
    const auto params = plugin_->params();
    if (info == nullptr || index >= params.size()) return false;
    const ParamInfo& param = params[index];
    *info = clap_param_info_t{};
    info->id = param.id;
    info->flags = (param.is_stepped() ? CLAP_PARAM_IS_STEPPED : 0) |
                  ((param.flags & param_flags::HIDDEN) ? CLAP_PARAM_IS_HIDDEN : 0) |
                  ((param.flags & param_flags::AUTOMATABLE) ? CLAP_PARAM_IS_AUTOMATABLE : 0);
    // No cookie is needed because HostEvents identifies a parameter by its id alone.
    info->cookie = nullptr;
    copy_text(info->name, sizeof info->name, param.name);
    copy_text(info->module, sizeof info->module, param.group);
    // Ranges are given in plain units, the same ones that param_value and the parameter events
    // use.
    info->min_value = param.min_plain;
    info->max_value = param.max_plain;
    info->default_value = param.default_plain;
    return true;
}

bool ClapInstance::param_value(clap_id id, double* out) const noexcept {
    if (out == nullptr) return false;
    std::optional<double> value = plugin_->get_plain(id);
    if (!value) return false;
    *out = *value;
    return true;
}

bool ClapInstance::value_to_text(clap_id id, double value, char* out, std::uint32_t capacity) const noexcept {
    if (out == nullptr || capacity == 0) return false;
    try {
        // Formatting builds a string and may throw; the exception must end here, as leaving a
        // noexcept function would terminate the host's process.
        std::optional<std::string> text = plugin_->format_value(id, value);
        if (!text) return false;
        copy_text(out, capacity, *text);
        return true;
    } catch (...) { return false; }
}

void ClapInstance::flush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept {
    HostEvents events(in);
    const std::uint32_t count = in != nullptr ? events.size() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<ParamEvent> event = events.get(i);
        if (!event) continue;
        // Events are applied at once in list order and their time stamps play no part, as there is
        // no audio block to place them in.
        plugin_->apply_event(*event);
        // No chunked processing runs here to notify the observer, so it is called by hand. Without
        // it the host's own values would go back to it as changes of the plug-in.
        event_applied(*event);
    }
    // Comes before the report, so the values it leaves behind are the ones the host hears of now.
    plugin_->settle();
    // A host that is not processing hears the editor (and the plug-in's own
    // changes) here.
    report_changes(out, 0);
}

bool ClapInstance::save_state(const clap_ostream_t* stream) noexcept {
    if (stream == nullptr || stream->write == nullptr) return false;
    try {
        const std::vector<std::uint8_t> bytes = plugin_->save_state();
        std::size_t written = 0;
        while (written < bytes.size()) {
            // The stream may take less than it is offered, so the rest is offered again: 10000
            // bytes may go out as 4096, 4096 and 1808.
            const std::uint64_t left = bytes.size() - written;
            const std::int64_t n = stream->write(stream, bytes.data() + written, left);
            // A result of zero would repeat the loop without progress, and one above what was
            // offered would move the position past the end; both count as failure.
            if (n <= 0 || static_cast<std::uint64_t>(n) > left) return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    } catch (...) { return false; }
}

bool ClapInstance::load_state(const clap_istream_t* stream) noexcept {
    if (stream == nullptr || stream->read == nullptr) return false;
    try {
        std::vector<std::uint8_t> bytes;
        std::uint8_t piece[k_state_read_piece];
        for (;;) {
            const std::int64_t n = stream->read(stream, piece, k_state_read_piece);
            // Zero marks the end of the stream; negative results are errors and are handled next.
            if (n == 0) break;
            // A count larger than the buffer would make the insert below read past its end.
            if (n < 0 || static_cast<std::uint64_t>(n) > k_state_read_piece) return false;
            // Checked before the bytes are added, so the collected state never grows beyond the
            // limit, however long the stream is.
            if (bytes.size() + static_cast<std::uint64_t>(n) > k_max_state_bytes) return false;
            bytes.insert(bytes.end(), piece, piece + n);
        }
        // The plug-in sees the state only once the stream has been read completely, so a failed
        // read changes nothing. host_values_ is not updated here: the next report sends the loaded
        // values, unless an activate comes first and takes them as known.
        return plugin_->load_state(bytes).has_value();
    } catch (...) { return false; }
}

bool ClapInstance::port_info(std::uint32_t index, bool, clap_audio_port_info_t* info) const noexcept {
    if (info == nullptr || index != 0) return false;
    // select_config admits only valid indices, but the initial 0 requires the plug-in to offer at
    // least one layout. The direction is ignored because input and output share the layout.
    const BusLayout& layout = plugin_->bus_layouts()[selected_config_];
    *info = clap_audio_port_info_t{};
    info->id = 0;
    copy_text(info->name, sizeof info->name, layout.name);
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = layout.channels;
    info->port_type = port_type_for(layout.channels);
    // Names port 0 of the other direction as partner, so the host may pass the same buffers for
    // input and output.
    info->in_place_pair = 0;
    return true;
}

std::uint32_t ClapInstance::config_count() const noexcept {
    return static_cast<std::uint32_t>(plugin_->bus_layouts().size());
}

bool ClapInstance::config_info(std::uint32_t index, clap_audio_ports_config_t* config) const noexcept {
    const auto layouts = plugin_->bus_layouts();
    if (config == nullptr || index >= layouts.size()) return false;
    const std::uint32_t channels = layouts[index].channels;
    *config = clap_audio_ports_config_t{};
    // The id is the index itself, which lets select_config use it directly on bus_layouts().
    config->id = index;
    copy_text(config->name, sizeof config->name, channels == 2 ? "Stereo" : channels == 1 ? "Mono" : "Main");
    config->input_port_count = 1;
    config->output_port_count = 1;
    config->has_main_input = true;
    config->main_input_channel_count = channels;
    config->main_input_port_type = port_type_for(channels);
    config->has_main_output = true;
    config->main_output_channel_count = channels;
    config->main_output_port_type = port_type_for(channels);
    return true;
}

bool ClapInstance::select_config(clap_id id) noexcept {
    // The layout must not change under an active plug-in, so the host has to deactivate first.
    if (active_ || id >= plugin_->bus_layouts().size()) return false;
    selected_config_ = id;
    return true;
}

}  // namespace talvo::clap
