/*
 * Gives plug-in and host one set of C structs for talking across a shared-library boundary, with
 * no behaviour of its own. A host starts at the entry struct, asks it for a factory by string id,
 * creates a plug-in through that factory, and then asks the plug-in for further function tables by
 * extension id; the plug-in queries its host in the same way. Table functions receive the object
 * they act on, so state travels through plugin_data and host_data. Fields are found by position:
 * reordering, inserting or dropping one makes the other side read the wrong memory.
 */
#pragma once

// Our declarations of the CLAP 1.2.2 binary interface (C layout, x86-64
// Linux). Only what the adapter and our command-line host use. Sizes and
// offsets are checked below; a host that disagrees would crash, so a mismatch
// must stop the build.

#include <cstddef>
#include <cstdint>

namespace talvo::clap_abi {

extern "C" {

typedef std::uint32_t clap_id;
// Reserved to mean "no id", so a real parameter or port must not use it; in_place_pair holds it
// when a port has no partner.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
// The name arrays sit inside the structs, so this length moves the fields after them: in
// clap_audio_port_info a 4-byte id plus 256 puts flags at 260.
inline constexpr std::size_t CLAP_NAME_SIZE = 256;
inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

// Twelve bytes, so a pointer that follows it starts at offset 16 after four bytes of padding.
typedef struct clap_version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
} clap_version_t;
inline constexpr clap_version_t CLAP_VERSION{1, 2, 2};

// The host finds this struct by its exported symbol, calls init before asking for a factory and
// deinit when finished. get_factory returns an untyped pointer which the caller casts according to
// the id it asked for, so a wrong id must yield null and not another factory.
typedef struct clap_plugin_entry {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
} clap_plugin_entry_t;

// The strings are borrowed pointers and must outlive every reader of the descriptor. features has
// no count beside it: a null pointer ends the array, and leaving it out sends the host past the
// end.
typedef struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;
} clap_plugin_descriptor_t;

// The request functions only ask; the host acts later. request_callback, for instance, leads to a
// later on_main_thread call on the plug-in, which is how work leaves the audio thread.
typedef struct clap_host {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const struct clap_host* host, const char* extension_id);
    void (*request_restart)(const struct clap_host* host);
    void (*request_process)(const struct clap_host* host);
    void (*request_callback)(const struct clap_host* host);
} clap_host_t;

// size covers the whole event, header included, so a reader can step over kinds it does not know.
// Type numbers have meaning only within their space, so check space_id before type. time counts
// frames from the start of the current block.
typedef struct clap_event_header {
    std::uint32_t size;
    std::uint32_t time;
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
} clap_event_header_t;
inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;
// Begin and end bracket one user gesture on a parameter, letting the host tell when to record
// automation; a begin without its end leaves the parameter held.
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;

// The header comes first so that a header pointer can be cast to this type once space and type
// have been checked. A value of -1 in note_id, port_index, channel or key matches any, which makes
// a plain parameter change one with -1 in all four.
typedef struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
} clap_event_param_value_t;

// Its largest alignment is 4, so the size is exactly 16 + 4 = 20 with no tail padding; this is the
// number that belongs in header.size.
typedef struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
} clap_event_param_gesture_t;

// get returns a pointer into storage owned by the list, so copy what is needed before the call
// that supplied the list returns.
typedef struct clap_input_events {
    void* ctx;
    std::uint32_t (*size)(const struct clap_input_events* list);
    const clap_event_header_t* (*get)(const struct clap_input_events* list, std::uint32_t index);
} clap_input_events_t;

// try_push copies the event, so one built on the stack is fine. False means the event was not
// taken, and the sender has to keep it if it must not be lost.
typedef struct clap_output_events {
    void* ctx;
    bool (*try_push)(const struct clap_output_events* list, const clap_event_header_t* event);
} clap_output_events_t;

// Samples come as float or double, through whichever of the two channel arrays is set. Bit c of
// constant_mask marks channel c as holding a single value throughout, so 3 means channels 0 and 1;
// it is a hint, and the samples must still be written.
typedef struct clap_audio_buffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
} clap_audio_buffer_t;

// An incomplete type is enough here because clap_process holds a pointer to it; reading a member
// would need the full layout declared first.
typedef struct clap_event_transport clap_event_transport_t;  // not read by this framework

// frames_count applies to every buffer of the call. The output buffers are not const, since the
// plug-in may set their constant_mask. transport can be null when the host has no timeline to
// offer.
typedef struct clap_process {
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
} clap_process_t;

typedef std::int32_t clap_process_status;
// Error is zero, so a status left zero-initialised reports a failure and not a quiet success.
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
// Leaves the decision to the clap.tail extension: the host keeps calling for as long as the
// reported tail lasts.
inline constexpr clap_process_status CLAP_PROCESS_TAIL = 3;
// Allows the host to stop calling until new events or input arrive, so it must not be returned
// while sound is still decaying.
inline constexpr clap_process_status CLAP_PROCESS_SLEEP = 4;

// The calls nest: init, activate, start_processing, any number of process calls, stop_processing,
// deactivate, destroy. plugin_data belongs to the plug-in and is how these plain functions get
// back to their object.
typedef struct clap_plugin {
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    bool (*init)(const struct clap_plugin* plugin);
    void (*destroy)(const struct clap_plugin* plugin);
    // Later process calls stay within the given frame range, so buffers sized here for
    // max_frames_count need no allocation on the audio thread.
    bool (*activate)(const struct clap_plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    void (*deactivate)(const struct clap_plugin* plugin);
    bool (*start_processing)(const struct clap_plugin* plugin);
    void (*stop_processing)(const struct clap_plugin* plugin);
    void (*reset)(const struct clap_plugin* plugin);
    clap_process_status (*process)(const struct clap_plugin* plugin, const clap_process_t* process);
    const void* (*get_extension)(const struct clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const struct clap_plugin* plugin);
} clap_plugin_t;

// Descriptor indices run from 0 to the count minus one. create_plugin returns null for an id it
// does not know; the instance it returns still needs init before other use, and it keeps talking
// to the host pointer passed here.
typedef struct clap_plugin_factory {
    std::uint32_t (*get_plugin_count)(const struct clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const struct clap_plugin_factory* factory,
                                                             std::uint32_t index);
    const clap_plugin_t* (*create_plugin)(const struct clap_plugin_factory* factory, const clap_host_t* host,
                                          const char* plugin_id);
} clap_plugin_factory_t;

// clap.params
inline constexpr std::uint32_t CLAP_PARAM_IS_STEPPED = 1u << 0;
inline constexpr std::uint32_t CLAP_PARAM_IS_HIDDEN = 1u << 2;
// Flags combine with OR: a stepped, automatable parameter carries 1 | 32 = 33.
inline constexpr std::uint32_t CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;
// Shares the value 1 with CLAP_PARAM_IS_STEPPED but belongs to another set: it is passed to the
// host's rescan and never goes into clap_param_info flags.
inline constexpr std::uint32_t CLAP_PARAM_RESCAN_VALUES = 1u << 0;

// name and module are fixed arrays, so text has to be cut to 255 and 1023 bytes to leave room for
// the terminator. The host may hand cookie back in value events as a shortcut to the parameter,
// but it can also send null, so lookup by param_id must work alone.
typedef struct clap_param_info {
    clap_id id;
    std::uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
} clap_param_info_t;

// get_info takes a position from 0 to count - 1, while the value and text functions take the
// parameter's clap_id; the two numbers need not agree. flush carries parameter events when process
// is not running, and the two must not overlap.
typedef struct clap_plugin_params {
    std::uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get_info)(const clap_plugin_t* plugin, std::uint32_t param_index, clap_param_info_t* info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // The capacity includes the terminator, so a buffer of 16 holds at most 15 characters.
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                          std::uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* text, double* out_value);
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
} clap_plugin_params_t;

// The plug-in reports its own changes here. request_flush asks the host to collect pending events,
// through either flush or process.
typedef struct clap_host_params {
    void (*rescan)(const clap_host_t* host, std::uint32_t flags);
    void (*clear)(const clap_host_t* host, clap_id param_id, std::uint32_t flags);
    void (*request_flush)(const clap_host_t* host);
} clap_host_params_t;

// clap.state
typedef struct clap_istream {
    void* ctx;
    // May deliver fewer bytes than asked, so callers loop: a positive result is the count read, 0
    // is the end and a negative value an error. Treating a short read as the end would truncate a
    // valid state.
    std::int64_t (*read)(const struct clap_istream* stream, void* buffer, std::uint64_t size);
} clap_istream_t;
typedef struct clap_ostream {
    void* ctx;
    // May also accept only part of the buffer; the caller advances by the returned count and tries
    // again with the rest.
    std::int64_t (*write)(const struct clap_ostream* stream, const void* buffer, std::uint64_t size);
} clap_ostream_t;
// The stream carries no total length, so load has to find the end from the data save wrote or by
// reading until 0.
typedef struct clap_plugin_state {
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
} clap_plugin_state_t;

// clap.latency, clap.tail
typedef struct clap_plugin_latency {
    std::uint32_t (*get)(const clap_plugin_t* plugin);
} clap_plugin_latency_t;
// Latency is fixed while the plug-in is active, so a new value goes together with a restart of
// activation.
typedef struct clap_host_latency {
    void (*changed)(const clap_host_t* host);
} clap_host_latency_t;
// Counted in frames, like latency, so the same time in seconds gives a different number at another
// sample rate.
typedef struct clap_plugin_tail {
    std::uint32_t (*get)(const clap_plugin_t* plugin);
} clap_plugin_tail_t;

// clap.audio-ports
inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;
// port_type is compared by content, not by address, since each side has its own copy of the
// string. in_place_pair names the port in the other direction that may share this one's memory.
typedef struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
} clap_audio_port_info_t;
// Inputs and outputs are numbered separately: index 0 with is_input true and index 0 with it false
// are different ports.
typedef struct clap_plugin_audio_ports {
    std::uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, std::uint32_t index, bool is_input, clap_audio_port_info_t* info);
} clap_plugin_audio_ports_t;

// clap.audio-ports-config
typedef struct clap_audio_ports_config {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t input_port_count;
    std::uint32_t output_port_count;
    bool has_main_input;
    std::uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    std::uint32_t main_output_channel_count;
    const char* main_output_port_type;
} clap_audio_ports_config_t;
// select changes the port layout, so it belongs to a deactivated plug-in, and the host has to read
// the ports again afterwards.
typedef struct clap_plugin_audio_ports_config {
    std::uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get)(const clap_plugin_t* plugin, std::uint32_t index, clap_audio_ports_config_t* config);
    bool (*select)(const clap_plugin_t* plugin, clap_id config_id);
} clap_plugin_audio_ports_config_t;

}  // extern "C"

// Identifiers.
inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";
inline constexpr const char* CLAP_PRESET_DISCOVERY_FACTORY_ID = "clap.preset-discovery-factory/2";
// The draft name of the same factory. A host that knows only this spelling finds no presets unless
// get_factory answers to both.
inline constexpr const char* CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT = "clap.preset-discovery-factory/draft-2";
inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";
inline constexpr const char* CLAP_EXT_STATE = "clap.state";
inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";
inline constexpr const char* CLAP_EXT_TAIL = "clap.tail";
inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
inline constexpr const char* CLAP_EXT_AUDIO_PORTS_CONFIG = "clap.audio-ports-config";
inline constexpr const char* k_ext_gui = "clap.gui";
inline constexpr const char* CLAP_PORT_STEREO = "stereo";
inline constexpr const char* CLAP_PORT_MONO = "mono";

// Layout checks (Linux x86-64).
static_assert(sizeof(clap_version_t) == 12);
static_assert(sizeof(clap_plugin_entry_t) == 40);
static_assert(sizeof(clap_plugin_descriptor_t) == 88 && offsetof(clap_plugin_descriptor_t, features) == 80);
static_assert(sizeof(clap_plugin_t) == 96);
// Offsets are checked as well as the size because swapping two pointers leaves sizeof unchanged.
// process is the tenth 8-byte field, so it sits at 9 * 8 = 72.
static_assert(offsetof(clap_plugin_t, process) == 72 && offsetof(clap_plugin_t, get_extension) == 80 &&
              offsetof(clap_plugin_t, on_main_thread) == 88);
static_assert(sizeof(clap_host_t) == 88 && offsetof(clap_host_t, get_extension) == 56 &&
              offsetof(clap_host_t, request_callback) == 80);
static_assert(sizeof(clap_plugin_factory_t) == 24);
static_assert(sizeof(clap_process_t) == 64 && offsetof(clap_process_t, frames_count) == 8 &&
              offsetof(clap_process_t, audio_inputs) == 24 && offsetof(clap_process_t, in_events) == 48 &&
              offsetof(clap_process_t, out_events) == 56);
static_assert(sizeof(clap_audio_buffer_t) == 32 && offsetof(clap_audio_buffer_t, channel_count) == 16 &&
              offsetof(clap_audio_buffer_t, latency) == 20 && offsetof(clap_audio_buffer_t, constant_mask) == 24);
static_assert(sizeof(clap_event_header_t) == 16);
// Padding shows up twice: param_id ends at 20 but cookie needs 24, and key ends at 42 but the
// double needs 48.
static_assert(sizeof(clap_event_param_value_t) == 56 && offsetof(clap_event_param_value_t, param_id) == 16 &&
              offsetof(clap_event_param_value_t, cookie) == 24 && offsetof(clap_event_param_value_t, note_id) == 32 &&
              offsetof(clap_event_param_value_t, value) == 48);
static_assert(sizeof(clap_event_param_gesture_t) == 20);
// The last offset adds up as 16 + 256 + 1024 = 1296, so it also guards both array lengths.
static_assert(sizeof(clap_param_info_t) == 1320 && offsetof(clap_param_info_t, flags) == 4 &&
              offsetof(clap_param_info_t, cookie) == 8 && offsetof(clap_param_info_t, name) == 16 &&
              offsetof(clap_param_info_t, module) == 272 && offsetof(clap_param_info_t, min_value) == 1296);
static_assert(sizeof(clap_audio_port_info_t) == 288 && offsetof(clap_audio_port_info_t, name) == 4 &&
              offsetof(clap_audio_port_info_t, flags) == 260 &&
              offsetof(clap_audio_port_info_t, channel_count) == 264 &&
              offsetof(clap_audio_port_info_t, port_type) == 272 &&
              offsetof(clap_audio_port_info_t, in_place_pair) == 280);
static_assert(sizeof(clap_audio_ports_config_t) == 304 &&
              offsetof(clap_audio_ports_config_t, input_port_count) == 260 &&
              offsetof(clap_audio_ports_config_t, main_input_port_type) == 280 &&
              offsetof(clap_audio_ports_config_t, main_output_port_type) == 296);
static_assert(sizeof(clap_plugin_params_t) == 48);

// clap.preset-discovery-factory/2
extern "C" {

// An id is unique only within its plug-in format, so the two strings must be compared together.
typedef struct clap_universal_plugin_id {
    const char* abi;
    const char* id;
} clap_universal_plugin_id_t;

typedef struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;
    const char* file_extension;
} clap_preset_discovery_filetype_t;

// What location means depends on kind: for the file kind it is a path.
typedef struct clap_preset_discovery_location {
    std::uint32_t flags;
    const char* name;
    std::uint32_t kind;
    const char* location;
} clap_preset_discovery_location_t;

// The host implements this and the provider calls it during get_metadata. begin_preset opens an
// entry and the calls after it describe that entry until the next begin_preset, so one file can
// yield several presets; a false return means stop.
typedef struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(const struct clap_preset_discovery_metadata_receiver*, std::int32_t os_error, const char* message);
    bool (*begin_preset)(const struct clap_preset_discovery_metadata_receiver*, const char* name, const char* load_key);
    void (*add_plugin_id)(const struct clap_preset_discovery_metadata_receiver*,
                          const clap_universal_plugin_id_t* plugin_id);
    void (*set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver*, const char* soundpack_id);
    void (*set_flags)(const struct clap_preset_discovery_metadata_receiver*, std::uint32_t flags);
    void (*add_creator)(const struct clap_preset_discovery_metadata_receiver*, const char* creator);
    void (*set_description)(const struct clap_preset_discovery_metadata_receiver*, const char* description);
    void (*set_timestamps)(const struct clap_preset_discovery_metadata_receiver*, std::uint64_t created,
                           std::uint64_t modified);
    void (*add_feature)(const struct clap_preset_discovery_metadata_receiver*, const char* feature);
    void (*add_extra_info)(const struct clap_preset_discovery_metadata_receiver*, const char* key, const char* value);
} clap_preset_discovery_metadata_receiver_t;

// The host's side of discovery: a provider declares its file types and locations here from within
// its init, before get_metadata is asked for.
typedef struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const struct clap_preset_discovery_indexer*, const clap_preset_discovery_filetype_t*);
    bool (*declare_location)(const struct clap_preset_discovery_indexer*, const clap_preset_discovery_location_t*);
    bool (*declare_soundpack)(const struct clap_preset_discovery_indexer*, const void* soundpack);
    const void* (*get_extension)(const struct clap_preset_discovery_indexer*, const char* extension_id);
} clap_preset_discovery_indexer_t;

typedef struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
} clap_preset_discovery_provider_descriptor_t;

// Works without a plug-in instance, so the host can scan presets without creating one. init comes
// first and destroy releases the provider.
typedef struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    bool (*init)(const struct clap_preset_discovery_provider*);
    void (*destroy)(const struct clap_preset_discovery_provider*);
    bool (*get_metadata)(const struct clap_preset_discovery_provider*, std::uint32_t location_kind,
                         const char* location, const clap_preset_discovery_metadata_receiver_t* receiver);
    const void* (*get_extension)(const struct clap_preset_discovery_provider*, const char* extension_id);
} clap_preset_discovery_provider_t;

typedef struct clap_preset_discovery_factory {
    std::uint32_t (*count)(const struct clap_preset_discovery_factory*);
    const clap_preset_discovery_provider_descriptor_t* (*get_descriptor)(const struct clap_preset_discovery_factory*,
                                                                         std::uint32_t index);
    const clap_preset_discovery_provider_t* (*create)(const struct clap_preset_discovery_factory*,
                                                      const clap_preset_discovery_indexer_t* indexer,
                                                      const char* provider_id);
} clap_preset_discovery_factory_t;

}  // extern "C"
static_assert(sizeof(clap_preset_discovery_provider_t) == 48);
static_assert(sizeof(clap_preset_discovery_indexer_t) == 88 &&
              offsetof(clap_preset_discovery_indexer_t, declare_filetype) == 56);
static_assert(sizeof(clap_preset_discovery_metadata_receiver_t) == 88 &&
              offsetof(clap_preset_discovery_metadata_receiver_t, begin_preset) == 16 &&
              offsetof(clap_preset_discovery_metadata_receiver_t, add_plugin_id) == 24 &&
              offsetof(clap_preset_discovery_metadata_receiver_t, add_creator) == 48 &&
              offsetof(clap_preset_discovery_metadata_receiver_t, set_description) == 56);
static_assert(sizeof(clap_preset_discovery_location_t) == 32 &&
              offsetof(clap_preset_discovery_location_t, kind) == 16 &&
              offsetof(clap_preset_discovery_location_t, location) == 24);
static_assert(sizeof(clap_preset_discovery_filetype_t) == 24);

inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0;
// Factory and user content are separate bits of the flags field, unlike the location kind above,
// which is a plain number.
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1;
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 2;

// clap.preset-load/2
inline constexpr const char* CLAP_EXT_PRESET_LOAD = "clap.preset-load/2";
inline constexpr const char* CLAP_EXT_PRESET_LOAD_COMPAT = "clap.preset-load.draft/2";

extern "C" {

// load_key is the one given to begin_preset and selects a preset within a file; it can be null
// when the file holds just one.
typedef struct clap_plugin_preset_load {
    bool (*from_location)(const clap_plugin_t* plugin, std::uint32_t location_kind, const char* location,
                          const char* load_key);
} clap_plugin_preset_load_t;

// The plug-in reports the outcome with the same kind, location and key it was asked to load, which
// lets the host match the answer to its request.
typedef struct clap_host_preset_load {
    void (*on_error)(const clap_host_t* host, std::uint32_t location_kind, const char* location, const char* load_key,
                     std::int32_t os_error, const char* message);
    void (*loaded)(const clap_host_t* host, std::uint32_t location_kind, const char* location, const char* load_key);
} clap_host_preset_load_t;

}  // extern "C"

}  // namespace talvo::clap_abi
