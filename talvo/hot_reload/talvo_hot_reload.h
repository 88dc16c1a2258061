#pragma once

/* The development shell's hot-reload table: C functions with opaque handles
 * that the shell finds by name in a freshly built library. The shell owns the
 * parameter record and applies parameter events to it itself; the library
 * builds and runs the DSP state for that record. A record handle is the
 * plug-in's own parameter record, a state handle a DSP state built here. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TalvoRecord TalvoRecord;
typedef struct TalvoState TalvoState;
/* A talvo::gui::Editor built by the library, owned by the shell. */
typedef struct TalvoEditor TalvoEditor;

/* What the shell compares before it keeps a DSP state across a reload: the
 * layout of the types the two sides share, and the compiler that built them. */
typedef struct TalvoAbiCanary {
    uint32_t canary_version; /* 2 */
    uint32_t pointer_size;
    uint32_t state_size;         /* sizeof the plug-in's DSP state */
    uint32_t record_size;        /* sizeof the plug-in's parameter record */
    uint32_t audio_block_size;   /* sizeof the framework's block view */
    uint32_t process_setup_size; /* sizeof the framework's process setup */
    uint64_t compiler_hash;      /* FNV-1a 64 of the compiler version text */
} TalvoAbiCanary;

/* Receives one meter value of a processing call. */
typedef void (*TalvoMeterFn)(void* user, uint32_t meter_id, float value);

void talvo_abi_canary_v2(TalvoAbiCanary* out);

/* A new DSP state for the record on the heap; null when it cannot be built. */
TalvoState* talvo_init_state(const TalvoRecord* record);
void talvo_drop_state(TalvoState* state);

void talvo_reset(TalvoState* state, TalvoRecord* record, double sample_rate, uint32_t max_block_frames);

/* One processing call with flush-to-zero and denormals-are-zero on; the
 * caller's floating-point control word is restored afterwards. Channel c
 * covers [offset, offset + frames) of inputs[c] and outputs[c]. `meter` may
 * be null. */
void talvo_process(TalvoState* state, TalvoRecord* record, const float* const* inputs, uint32_t input_count,
                   float* const* outputs, uint32_t output_count, uint32_t offset, uint32_t frames, TalvoMeterFn meter,
                   void* meter_user);

uint32_t talvo_latency(const TalvoState* state);
uint32_t talvo_tail(const TalvoState* state);

/* Custom state: the plug-in keeps none. Returns the number of bytes written. */
size_t talvo_save_state(const TalvoRecord* record, uint8_t* out, size_t capacity);
bool talvo_load_state(TalvoRecord* record, const uint8_t* bytes, size_t length);
bool talvo_validate_state(const uint8_t* bytes, size_t length);

/* The editor snapshot: the plug-in publishes none. Returns bytes written. */
size_t talvo_snapshot_into(const TalvoState* state, uint8_t* out, size_t capacity);
uint32_t talvo_snapshot_version(void);

bool talvo_preserve_dsp_state(void);
void talvo_parameters_changed(TalvoState* state, TalvoRecord* record);
void talvo_state_changed(TalvoState* state, TalvoRecord* record);

/* Registers the library's VST3 class, as GetPluginFactory does. */
void talvo_vst3_init(void);

/* The plug-in's editor for the record (a talvo::gui::Editor); null on
 * failure. The shell deletes it (through its virtual destructor) before it
 * unloads the library, and keeps the record alive while it lives: the editor
 * only borrows it. */
TalvoEditor* talvo_build_editor(TalvoRecord* record);

/* Renders the plug-in's editor for the record offscreen into a PNG at
 * `utf8_path`, creating its folder: two frames at the editor's design size
 * times `scale` (2.0 when zero, negative or not finite). A path that is not
 * UTF-8 writes one line to standard error and nothing else. */
bool __talvo_screenshot(TalvoRecord* record, const char* utf8_path, double scale);

#ifdef __cplusplus
}
#endif
