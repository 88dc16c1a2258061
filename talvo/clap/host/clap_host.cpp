/*
 * Opens a CLAP library, creates one of its plug-ins and drives it as a host. The code of a plug-in
 * lives in its library, so a ClapLibrary has to outlive each HostedPlugin made from it. Requests
 * from the plug-in come in through the host_ table and are only recorded there; tick() later
 * serves descriptors and timers and then a requested flush. process() and flush() pass events as
 * lists on the stack and collect the answers in output_events_, which each call starts afresh.
 * Parameters, state, latency and meters are read directly from the plug-in's extensions.
 */
#include "talvo/clap/host/clap_host.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "talvo/clap/clap_gui_abi.hpp"
#include "talvo/clap/host/ready_fds.hpp"

namespace talvo::clap_host {

using namespace clap_abi;

// The result reads like NoFactory(no descriptor). The name set first covers a value outside the
// enum.
std::string to_string(const HostError& error) {
    const char* name = "HostError";
    switch (error.kind) {
        case HostError::Kind::OpenFailed: name = "OpenFailed"; break;
        case HostError::Kind::NoEntry: name = "NoEntry"; break;
        case HostError::Kind::InitFailed: name = "InitFailed"; break;
        case HostError::Kind::NoFactory: name = "NoFactory"; break;
        case HostError::Kind::CreateFailed: name = "CreateFailed"; break;
        case HostError::Kind::PluginInitFailed: name = "PluginInitFailed"; break;
    }
    return std::string(name) + "(" + error.detail + ")";
}

std::expected<std::unique_ptr<ClapLibrary>, HostError> ClapLibrary::open(const std::string& path) {
    auto library = platform::DynamicLibrary::open(path);
    if (!library) return std::unexpected(HostError{HostError::Kind::OpenFailed, library.error().detail});
    // clap_entry is a data symbol: the address found is the entry struct itself, not a function to
    // call.
    const auto* entry = static_cast<const clap_plugin_entry_t*>(library->find("clap_entry"));
    if (entry == nullptr) return std::unexpected(HostError{HostError::Kind::NoEntry, path});
    // init has to succeed before anything else in the entry is used. After a failure no
    // ClapLibrary is built, so deinit is not called for an init that did not succeed.
    if (entry->init == nullptr || !entry->init(path.c_str())) {
        return std::unexpected(HostError{HostError::Kind::InitFailed, path});
    }
    return std::unique_ptr<ClapLibrary>(new ClapLibrary(std::move(*library), entry));
}

ClapLibrary::~ClapLibrary() {
    // The body of a destructor runs before the members are destroyed, so the library is still
    // loaded while deinit executes.
    if (entry_->deinit != nullptr) entry_->deinit();
}

// The result may be null when the library has no plug-in factory; create() turns that into
// NoFactory.
const clap_plugin_factory_t* ClapLibrary::plugin_factory() const noexcept {
    return static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// time is the sample offset inside the block. The cookie stays null, which CLAP allows: the
// plug-in then finds the parameter by its id.
clap_event_param_value_t param_value_event(std::uint32_t time, std::uint32_t id, double value) {
    clap_event_param_value_t event{};
    event.header = {sizeof(clap_event_param_value_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    // -1 in the note, port, channel and key fields is CLAP's wildcard: the value applies to the
    // parameter as a whole and not to one voice.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

namespace {

// The steady clock does not jump when the system time is changed, so timers neither stall nor fire
// in a burst.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// list has to stay the first member: the callback receives its address and casts it back to the
// whole struct.
struct HostedPlugin::EventSink {
    clap_output_events_t list;
    HostedPlugin* host;
};

// Returned by value for the caller to keep on its stack; the plug-in may use the list only while
// that call runs.
HostedPlugin::EventSink HostedPlugin::event_sink() {
    return {{this,
             [](const clap_output_events_t* list, const clap_event_header_t* header) {
                 HostedPlugin& h = *reinterpret_cast<const EventSink*>(list)->host;
                 if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
                 OutputEvent event{header->type, header->time, 0, 0.0};
                 // The declared size is checked before the cast, so an event shorter than its type
                 // is not read beyond its end.
                 if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value_t)) {
                     const auto& value = *reinterpret_cast<const clap_event_param_value_t*>(header);
                     // The capacity reserved in the constructor is the limit. A full list refuses
                     // the event, because growing it would allocate during process().
                     if (h.output_events_.size() == h.output_events_.capacity()) return false;
                     event.param_id = value.param_id;
                     event.value = value.value;
                     h.output_events_.push_back(value);
                 } else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                             header->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                            header->size >= sizeof(clap_event_param_gesture_t)) {
                     // Gestures go into the event log alone; output_events_ holds values only.
                     event.param_id = reinterpret_cast<const clap_event_param_gesture_t*>(header)->param_id;
                 } else {
                     return false;
                 }
                 // Once full, the log drops further events but still reports them as accepted.
                 // process() and flush() do not clear it, so it keeps the earliest events across
                 // calls.
                 if (h.event_log_.size() < h.event_log_.capacity()) h.event_log_.push_back(event);
                 return true;
             }},
            this};
}

namespace {

// As in the sink, list comes first so the callbacks can cast back. The span does not own the
// events: the caller's array has to live until the plug-in's call returns.
struct EventSpan {
    clap_input_events_t list;
    std::span<const clap_event_param_value_t> events;
};

// The events as a CLAP input list (the list reads the span it is part of).
EventSpan event_span(std::span<const clap_event_param_value_t> events) {
    return EventSpan{{nullptr,
                      [](const clap_input_events_t* list) {
                          return static_cast<std::uint32_t>(reinterpret_cast<const EventSpan*>(list)->events.size());
                      },
                      [](const clap_input_events_t* list, std::uint32_t index) -> const clap_event_header_t* {
                          const auto& events = reinterpret_cast<const EventSpan*>(list)->events;
                          // An index past the end gives null and not a read outside the span.
                          return index < events.size() ? &events[index].header : nullptr;
                      }},
                     events};
}

}  // namespace

// The table is complete before a plug-in sees it. host_data holds this object's address, so the
// object must not move; create() keeps it on the heap.
HostedPlugin::HostedPlugin() {
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "talvo command-line host";
    host_.vendor = "Vantrel Audio";
    host_.url = "";
    host_.version = "1.0.0";
    host_.get_extension = &HostedPlugin::host_extension;
    // Restart, process and callback requests are accepted and ignored.
    host_.request_restart = [](const clap_host_t*) {};
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t*) {};
    // Besides avoiding allocation later, these reservations set the limits the event sink checks
    // against.
    output_events_.reserve(k_output_event_capacity);
    event_log_.reserve(k_output_event_capacity);
}

// The tables are static and shared by all hosted plug-ins; each callback finds its own object from
// the host pointer it is given. An unknown or null id gives null, which tells the plug-in that the
// extension is missing.
const void* HostedPlugin::host_extension(const clap_host_t*, const char* id) {
    // Lambdas here may touch the host's own members.
    static const clap_host_latency_t latency{[](const clap_host_t* host) { ++self(host).latency_changed_calls_; }};
    // rescan and clear do nothing. request_flush only sets a flag, so a plug-in may call it from
    // inside one of its own callbacks without being entered again.
    static const clap_host_params_t params{
        [](const clap_host_t*, std::uint32_t) {},
        [](const clap_host_t*, clap_id, std::uint32_t) {},
        [](const clap_host_t* host) { self(host).flush_requested_ = true; },
    };
    static const ClapHostTimerSupport timers{
        [](const clap_host_t* host, std::uint32_t period_ms, clap_id* id) {
            if (id == nullptr) return false;
            HostedPlugin& h = self(host);
            *id = h.next_timer_++;
            // The first call is due one full period from now: 15 ms gives now + 0.015 s.
            h.timers_.push_back({*id, period_ms, now_seconds() + period_ms / 1000.0});
            return true;
        },
        [](const clap_host_t* host, clap_id id) {
            return std::erase_if(self(host).timers_, [id](const Timer& t) { return t.id == id; }) > 0;
        },
    };
    // register, modify and unregister, in the order of the CLAP struct. The flags are not stored,
    // so modify merely reports whether the descriptor is registered.
    static const ClapHostPosixFdSupport fds{
        [](const clap_host_t* host, int fd, ClapPosixFdFlags) {
            HostedPlugin& h = self(host);
            // Negative descriptors and duplicates are refused, so each one is in the list at most
            // once and a single unregister removes it.
            if (fd < 0 || std::find(h.fds_.begin(), h.fds_.end(), fd) != h.fds_.end()) return false;
            h.fds_.push_back(fd);
            return true;
        },
        [](const clap_host_t* host, int fd, ClapPosixFdFlags) {
            const auto& list = self(host).fds_;
            return std::find(list.begin(), list.end(), fd) != list.end();
        },
        [](const clap_host_t* host, int fd) { return std::erase(self(host).fds_, fd) > 0; },
    };
    if (id == nullptr) return nullptr;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
    if (std::strcmp(id, k_ext_timer_support) == 0) return &timers;
    if (std::strcmp(id, k_ext_posix_fd_support) == 0) return posix_fds_offered() ? &fds : nullptr;
    return nullptr;
}

void HostedPlugin::flush() { flush({}); }

void HostedPlugin::flush(std::span<const clap_event_param_value_t> events) {
    // Cleared before the call, so a request the plug-in makes during the flush is kept for the
    // next tick. It is also cleared when the plug-in has no flush, or each tick would try again.
    flush_requested_ = false;
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    if (params == nullptr || params->flush == nullptr) return;
    output_events_.clear();
    const EventSpan in = event_span(events);
    EventSink out = event_sink();
    params->flush(plugin_, &in.list, &out.list);
}

// One turn of the host's main loop: descriptors, then timers, then the flush, so a flush asked for
// by either callback still happens in the same turn. With all_timers set each registered timer
// runs, due or not.
void HostedPlugin::tick(bool all_timers) {
    if (!fds_.empty()) {
        if (const auto* fd_support = extension<ClapPluginPosixFdSupport>(k_ext_posix_fd_support)) {
            // Loops over the result of ready_fds and not over fds_, so on_fd may register or
            // unregister descriptors.
            for (const auto& [fd, flags] : ready_fds(fds_)) fd_support->on_fd(plugin_, fd, flags);
        }
    }
    if (const auto* timer = extension<ClapPluginTimerSupport>(k_ext_timer_support); timer != nullptr) {
        const double now = now_seconds();
        // A timer may unregister itself or another one while it runs.
        std::vector<clap_id> due;
        for (Timer& t : timers_) {
            if (!all_timers && t.due > now) continue;
            // Counted from now and not from the missed time, so a late tick does not cause a
            // burst. A 15 ms timer due at 1.000 s and served at 1.040 s runs once and is next due
            // at 1.055 s.
            t.due = now + t.period_ms / 1000.0;
            due.push_back(t.id);
        }
        for (clap_id id : due) {
            // An earlier callback in this loop may have removed the timer, so each id is looked up
            // again just before its call.
            if (std::any_of(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }))
                timer->on_timer(plugin_, id);
        }
    }
    if (flush_requested_) flush();
}

std::expected<std::unique_ptr<HostedPlugin>, HostError> HostedPlugin::create(const ClapLibrary& library,
                                                                             const std::string& plugin_id) {
    return create(library.plugin_factory(), plugin_id);
}

std::expected<std::unique_ptr<HostedPlugin>, HostError> HostedPlugin::create(const clap_plugin_factory_t* factory,
                                                                             const std::string& plugin_id) {
    if (factory == nullptr) return std::unexpected(HostError{HostError::Kind::NoFactory, ""});
    std::string id = plugin_id;
    // An empty id selects the first plug-in of the factory. The count is checked first, so index 0
    // is asked for only when it exists.
    if (id.empty()) {
        const clap_plugin_descriptor_t* desc =
            factory->get_plugin_count(factory) > 0 ? factory->get_plugin_descriptor(factory, 0) : nullptr;
        if (desc == nullptr) return std::unexpected(HostError{HostError::Kind::NoFactory, "no descriptor"});
        id = desc->id;
    }
    // Built before the plug-in, which is given the address of host_ and may keep it. From here on
    // each early return goes through the destructor.
    std::unique_ptr<HostedPlugin> hosted(new HostedPlugin());
    hosted->plugin_ = factory->create_plugin(factory, &hosted->host_, id.c_str());
    if (hosted->plugin_ == nullptr) return std::unexpected(HostError{HostError::Kind::CreateFailed, id});
    // After a failed init the destructor still calls destroy, as CLAP expects, and skips
    // deactivate because active_ is false.
    if (!hosted->plugin_->init(hosted->plugin_)) {
        return std::unexpected(HostError{HostError::Kind::PluginInitFailed, id});
    }
    return hosted;
}

HostedPlugin::~HostedPlugin() {
    // Null when create_plugin failed: there is nothing to destroy then.
    if (plugin_ == nullptr) return;
    // A plug-in has to be deactivated before it is destroyed.
    deactivate();
    plugin_->destroy(plugin_);
}

bool HostedPlugin::activate(double sample_rate, std::uint32_t max_frames) {
    // A minimum of 1 allows blocks of any size up to max_frames.
    return activate(sample_rate, 1, max_frames);
}

// The plug-in must not be active already; call deactivate() before activating it with other
// values.
bool HostedPlugin::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    if (!plugin_->activate(plugin_, sample_rate, min_frames, max_frames)) return false;
    if (!plugin_->start_processing(plugin_)) {
        // Undoes the activation when processing cannot start. active_ is set only after both
        // steps, so a failure leaves nothing for deactivate() to do.
        plugin_->deactivate(plugin_);
        return false;
    }
    active_ = true;
    return true;
}

// Reverses the two steps of activate(). A second call does nothing, so the destructor can call it
// in any state.
void HostedPlugin::deactivate() {
    if (!active_) return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
}

// Needs a successful activate() first, and frames within the limits given there. Each channel
// pointer has to cover that many samples, and CLAP wants the events sorted by time.
clap_process_status HostedPlugin::process(std::span<float* const> inputs, std::span<float* const> outputs,
                                          std::uint32_t frames, std::span<const clap_event_param_value_t> events) {
    output_events_.clear();
    const EventSpan in = event_span(events);
    EventSink out = event_sink();
    // All channels form one port in each direction. The cast only removes the const from the array
    // of pointers, as the C struct requires; this function does not change the pointers.
    clap_audio_buffer_t input_buffer{const_cast<float**>(inputs.data()), nullptr,
                                     static_cast<std::uint32_t>(inputs.size()), 0, 0};
    clap_audio_buffer_t output_buffer{const_cast<float**>(outputs.data()), nullptr,
                                      static_cast<std::uint32_t>(outputs.size()), 0, 0};
    clap_process_t process{};
    // -1 says that no steady sample clock is available, and the null transport below that there is
    // no timeline.
    process.steady_time = -1;
    process.frames_count = frames;
    process.transport = nullptr;
    process.audio_inputs = &input_buffer;
    process.audio_outputs = &output_buffer;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = &in.list;
    process.out_events = &out.list;
    return plugin_->process(plugin_, &process);
}

std::vector<clap_param_info_t> HostedPlugin::params() const {
    std::vector<clap_param_info_t> out;
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    if (params == nullptr) return out;
    const std::uint32_t count = params->count(plugin_);
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A parameter that gives no information keeps its place as a zeroed entry, so positions
        // match the plug-in's indices. The reset also removes anything a failed call wrote.
        if (!params->get_info(plugin_, i, &out[i])) out[i] = clap_param_info_t{};
    }
    return out;
}

// An empty result means that there is no params extension or the id is refused, which keeps it
// apart from a real value of 0.
std::optional<double> HostedPlugin::value(std::uint32_t id) const {
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    double v = 0.0;
    if (params == nullptr || !params->get_value(plugin_, id, &v)) return std::nullopt;
    return v;
}

std::optional<std::string> HostedPlugin::value_text(std::uint32_t id, double value) const {
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    char buffer[CLAP_NAME_SIZE];
    if (params == nullptr || !params->value_to_text(plugin_, id, value, buffer, sizeof buffer)) return std::nullopt;
    // Reads up to the first zero byte, so the plug-in has to terminate the text within the buffer.
    return std::string(buffer);
}

std::uint32_t HostedPlugin::latency() const {
    const auto* latency = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    // A plug-in without the latency extension counts as having none, so 0 does not tell the two
    // cases apart.
    return latency != nullptr ? latency->get(plugin_) : 0;
}

// Uses the project's own inspect extension, which other plug-ins lack; they give an empty result,
// as does a refused key.
std::optional<std::uint32_t> HostedPlugin::inspect_word(std::uint32_t key) const {
    const auto* inspect = extension<clap::TalvoInspect>(clap::k_ext_inspect);
    std::uint32_t word = 0;
    if (inspect == nullptr || !inspect->word(plugin_, key, &word)) return std::nullopt;
    return word;
}

std::optional<float> HostedPlugin::meter(std::uint32_t id) const {
    const auto* inspect = extension<clap::TalvoInspect>(clap::k_ext_inspect);
    float value = 0.0f;
    if (inspect == nullptr || !inspect->meter(plugin_, id, &value)) return std::nullopt;
    return value;
}

namespace {

// stream comes first so the callback can cast back to the struct. bytes is a pointer, so the
// callback can append even though CLAP hands it a const stream.
struct WriteStream {
    clap_ostream_t stream;
    std::vector<std::uint8_t>* bytes;
    std::size_t max_write;
};
struct ReadStream {
    clap_istream_t stream;
    std::span<const std::uint8_t> bytes;
    // Changes with each read, so the callback has to cast the const away; that is allowed because
    // load_state() declares the struct without const.
    std::size_t position;
    std::size_t max_read;
};

}  // namespace

// max_write caps what one write call takes, which makes the plug-in handle partial writes: with 7,
// a block of 20 bytes goes in as 7, 7 and 6. If save fails, the bytes collected so far are
// discarded.
std::optional<std::vector<std::uint8_t>> HostedPlugin::save_state(std::size_t max_write) const {
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    if (state == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    WriteStream out{{nullptr,
                     [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
                         auto* w = reinterpret_cast<const WriteStream*>(s);
                         const std::size_t n = std::min<std::uint64_t>(size, w->max_write);
                         const auto* p = static_cast<const std::uint8_t*>(buffer);
                         w->bytes->insert(w->bytes->end(), p, p + n);
                         return static_cast<std::int64_t>(n);
                     }},
                    &bytes,
                    std::max<std::size_t>(1, max_write)};
    if (!state->save(plugin_, &out.stream)) return std::nullopt;
    return bytes;
}

bool HostedPlugin::load_state(std::span<const std::uint8_t> bytes, std::size_t max_read) const {
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    if (state == nullptr) return false;
    ReadStream in{
        {nullptr,
         [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
             auto* r = const_cast<ReadStream*>(reinterpret_cast<const ReadStream*>(s));
             // The smallest of request, cap and remainder. Ten bytes with a cap of 4 arrive as 4,
             // 4 and 2; after that the result is 0, which means end of stream. position never
             // passes the size, so the subtraction cannot wrap.
             const std::size_t n = std::min<std::uint64_t>({size, r->max_read, r->bytes.size() - r->position});
             std::memcpy(buffer, r->bytes.data() + r->position, n);
             r->position += n;
             return static_cast<std::int64_t>(n);
         }},
        bytes,
        0,
        std::max<std::size_t>(1, max_read)};
    return state->load(plugin_, &in.stream);
}

}  // namespace talvo::clap_host
