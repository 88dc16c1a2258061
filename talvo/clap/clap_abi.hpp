#pragma once

// Our declarations of the CLAP 1.2.2 binary interface (C layout, x86-64
// Linux). Only what the adapter and our command-line host use. Sizes and
// offsets are checked below; a host that disagrees would crash, so a mismatch
// must stop the build.

#include <cstddef>
#include <cstdint>

namespace talvo::clap_abi {

extern "C" {

using ClapId = std::uint32_t;
inline constexpr ClapId k_invalid_id = UINT32_MAX;
inline constexpr std::size_t k_name_size = 256;
inline constexpr std::size_t k_path_size = 1024;

struct ClapVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
inline constexpr ClapVersion k_clap_version{1, 2, 2};

struct ClapPluginEntry {
    ClapVersion clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

struct ClapPluginDescriptor {
    ClapVersion clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;
};

struct ClapHost {
    ClapVersion clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const ClapHost* host, const char* extension_id);
    void (*request_restart)(const ClapHost* host);
    void (*request_process)(const ClapHost* host);
    void (*request_callback)(const ClapHost* host);
};

struct ClapEventHeader {
    std::uint32_t size;
    std::uint32_t time;
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};
inline constexpr std::uint16_t k_core_event_space = 0;
inline constexpr std::uint16_t k_event_param_value = 5;
inline constexpr std::uint16_t k_event_param_gesture_begin = 7;
inline constexpr std::uint16_t k_event_param_gesture_end = 8;

struct ClapEventParamValue {
    ClapEventHeader header;
    ClapId param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct ClapEventParamGesture {
    ClapEventHeader header;
    ClapId param_id;
};

struct ClapInputEvents {
    void* ctx;
    std::uint32_t (*size)(const ClapInputEvents* list);
    const ClapEventHeader* (*get)(const ClapInputEvents* list, std::uint32_t index);
};

struct ClapOutputEvents {
    void* ctx;
    bool (*try_push)(const ClapOutputEvents* list, const ClapEventHeader* event);
};

struct ClapAudioBuffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
};

struct ClapEventTransport;  // not read by this framework

struct ClapProcess {
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const ClapEventTransport* transport;
    const ClapAudioBuffer* audio_inputs;
    ClapAudioBuffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const ClapInputEvents* in_events;
    const ClapOutputEvents* out_events;
};

using ClapProcessStatus = std::int32_t;
inline constexpr ClapProcessStatus k_process_error = 0;
inline constexpr ClapProcessStatus k_process_continue = 1;
inline constexpr ClapProcessStatus k_process_continue_if_not_quiet = 2;
inline constexpr ClapProcessStatus k_process_tail = 3;
inline constexpr ClapProcessStatus k_process_sleep = 4;

struct ClapPlugin {
    const ClapPluginDescriptor* desc;
    void* plugin_data;
    bool (*init)(const ClapPlugin* plugin);
    void (*destroy)(const ClapPlugin* plugin);
    bool (*activate)(const ClapPlugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    void (*deactivate)(const ClapPlugin* plugin);
    bool (*start_processing)(const ClapPlugin* plugin);
    void (*stop_processing)(const ClapPlugin* plugin);
    void (*reset)(const ClapPlugin* plugin);
    ClapProcessStatus (*process)(const ClapPlugin* plugin, const ClapProcess* process);
    const void* (*get_extension)(const ClapPlugin* plugin, const char* id);
    void (*on_main_thread)(const ClapPlugin* plugin);
};

struct ClapPluginFactory {
    std::uint32_t (*get_plugin_count)(const ClapPluginFactory* factory);
    const ClapPluginDescriptor* (*get_plugin_descriptor)(const ClapPluginFactory* factory, std::uint32_t index);
    const ClapPlugin* (*create_plugin)(const ClapPluginFactory* factory, const ClapHost* host,
                                       const char* plugin_id);
};

// clap.params
inline constexpr std::uint32_t k_param_is_stepped = 1u << 0;
inline constexpr std::uint32_t k_param_is_hidden = 1u << 2;
inline constexpr std::uint32_t k_param_is_automatable = 1u << 5;
inline constexpr std::uint32_t k_param_rescan_values = 1u << 0;

struct ClapParamInfo {
    ClapId id;
    std::uint32_t flags;
    void* cookie;
    char name[k_name_size];
    char module[k_path_size];
    double min_value;
    double max_value;
    double default_value;
};

struct ClapPluginParams {
    std::uint32_t (*count)(const ClapPlugin* plugin);
    bool (*get_info)(const ClapPlugin* plugin, std::uint32_t param_index, ClapParamInfo* info);
    bool (*get_value)(const ClapPlugin* plugin, ClapId param_id, double* out_value);
    bool (*value_to_text)(const ClapPlugin* plugin, ClapId param_id, double value, char* out_buffer,
                          std::uint32_t out_buffer_capacity);
    bool (*text_to_value)(const ClapPlugin* plugin, ClapId param_id, const char* text, double* out_value);
    void (*flush)(const ClapPlugin* plugin, const ClapInputEvents* in, const ClapOutputEvents* out);
};

struct ClapHostParams {
    void (*rescan)(const ClapHost* host, std::uint32_t flags);
    void (*clear)(const ClapHost* host, ClapId param_id, std::uint32_t flags);
    void (*request_flush)(const ClapHost* host);
};

// clap.state
struct ClapIstream {
    void* ctx;
    std::int64_t (*read)(const ClapIstream* stream, void* buffer, std::uint64_t size);
};
struct ClapOstream {
    void* ctx;
    std::int64_t (*write)(const ClapOstream* stream, const void* buffer, std::uint64_t size);
};
struct ClapPluginState {
    bool (*save)(const ClapPlugin* plugin, const ClapOstream* stream);
    bool (*load)(const ClapPlugin* plugin, const ClapIstream* stream);
};

// clap.latency, clap.tail
struct ClapPluginLatency {
    std::uint32_t (*get)(const ClapPlugin* plugin);
};
struct ClapHostLatency {
    void (*changed)(const ClapHost* host);
};
struct ClapPluginTail {
    std::uint32_t (*get)(const ClapPlugin* plugin);
};

// clap.audio-ports
inline constexpr std::uint32_t k_audio_port_is_main = 1u << 0;
struct ClapAudioPortInfo {
    ClapId id;
    char name[k_name_size];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    ClapId in_place_pair;
};
struct ClapPluginAudioPorts {
    std::uint32_t (*count)(const ClapPlugin* plugin, bool is_input);
    bool (*get)(const ClapPlugin* plugin, std::uint32_t index, bool is_input, ClapAudioPortInfo* info);
};

// clap.audio-ports-config
struct ClapAudioPortsConfig {
    ClapId id;
    char name[k_name_size];
    std::uint32_t input_port_count;
    std::uint32_t output_port_count;
    bool has_main_input;
    std::uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    std::uint32_t main_output_channel_count;
    const char* main_output_port_type;
};
struct ClapPluginAudioPortsConfig {
    std::uint32_t (*count)(const ClapPlugin* plugin);
    bool (*get)(const ClapPlugin* plugin, std::uint32_t index, ClapAudioPortsConfig* config);
    bool (*select)(const ClapPlugin* plugin, ClapId config_id);
};

}  // extern "C"

// Identifiers.
inline constexpr const char* k_plugin_factory_id = "clap.plugin-factory";
inline constexpr const char* k_preset_discovery_factory_id = "clap.preset-discovery-factory/2";
inline constexpr const char* k_preset_discovery_factory_compat_id = "clap.preset-discovery-factory/draft-2";
inline constexpr const char* k_ext_params = "clap.params";
inline constexpr const char* k_ext_state = "clap.state";
inline constexpr const char* k_ext_latency = "clap.latency";
inline constexpr const char* k_ext_tail = "clap.tail";
inline constexpr const char* k_ext_audio_ports = "clap.audio-ports";
inline constexpr const char* k_ext_audio_ports_config = "clap.audio-ports-config";
inline constexpr const char* k_ext_gui = "clap.gui";
inline constexpr const char* k_port_stereo = "stereo";
inline constexpr const char* k_port_mono = "mono";

// Layout checks (Linux x86-64).
static_assert(sizeof(ClapVersion) == 12);
static_assert(sizeof(ClapPluginEntry) == 40);
static_assert(sizeof(ClapPluginDescriptor) == 88 && offsetof(ClapPluginDescriptor, features) == 80);
static_assert(sizeof(ClapPlugin) == 96);
static_assert(offsetof(ClapPlugin, process) == 72 && offsetof(ClapPlugin, get_extension) == 80 &&
              offsetof(ClapPlugin, on_main_thread) == 88);
static_assert(sizeof(ClapHost) == 88 && offsetof(ClapHost, get_extension) == 56 &&
              offsetof(ClapHost, request_callback) == 80);
static_assert(sizeof(ClapPluginFactory) == 24);
static_assert(sizeof(ClapProcess) == 64 && offsetof(ClapProcess, frames_count) == 8 &&
              offsetof(ClapProcess, audio_inputs) == 24 && offsetof(ClapProcess, in_events) == 48 &&
              offsetof(ClapProcess, out_events) == 56);
static_assert(sizeof(ClapAudioBuffer) == 32 && offsetof(ClapAudioBuffer, channel_count) == 16 &&
              offsetof(ClapAudioBuffer, latency) == 20 && offsetof(ClapAudioBuffer, constant_mask) == 24);
static_assert(sizeof(ClapEventHeader) == 16);
static_assert(sizeof(ClapEventParamValue) == 56 && offsetof(ClapEventParamValue, param_id) == 16 &&
              offsetof(ClapEventParamValue, cookie) == 24 && offsetof(ClapEventParamValue, note_id) == 32 &&
              offsetof(ClapEventParamValue, value) == 48);
static_assert(sizeof(ClapEventParamGesture) == 20);
static_assert(sizeof(ClapParamInfo) == 1320 && offsetof(ClapParamInfo, flags) == 4 &&
              offsetof(ClapParamInfo, cookie) == 8 && offsetof(ClapParamInfo, name) == 16 &&
              offsetof(ClapParamInfo, module) == 272 && offsetof(ClapParamInfo, min_value) == 1296);
static_assert(sizeof(ClapAudioPortInfo) == 288 && offsetof(ClapAudioPortInfo, name) == 4 &&
              offsetof(ClapAudioPortInfo, flags) == 260 && offsetof(ClapAudioPortInfo, channel_count) == 264 &&
              offsetof(ClapAudioPortInfo, port_type) == 272 && offsetof(ClapAudioPortInfo, in_place_pair) == 280);
static_assert(sizeof(ClapAudioPortsConfig) == 304 && offsetof(ClapAudioPortsConfig, input_port_count) == 260 &&
              offsetof(ClapAudioPortsConfig, main_input_port_type) == 280 &&
              offsetof(ClapAudioPortsConfig, main_output_port_type) == 296);
static_assert(sizeof(ClapPluginParams) == 48);

}  // namespace talvo::clap_abi
