// The hot-reload table for the Quorl: the development shell keeps the
// parameter record and, across reloads, the DSP state; these functions build
// and run that state with the library's own code.

#include "talvo/hot_reload/talvo_hot_reload.h"

#include <cstring>
#include <new>
#include <span>

#include "platform/fp_mode.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/lib/quorl.hpp"
#include "plugin/state/fnv1a.hpp"
#include "talvo/audio_block.hpp"

// Keeps the entry points visible to dlsym even when the library is built with hidden visibility.
#define TALVO_HOT_RELOAD_EXPORT __attribute__((visibility("default")))

namespace {

// The shell's record handle is the address of a QuorlParams under an opaque type; these casts
// convert nothing and check nothing, so callers test for null first.
quorl::QuorlParams* record_of(TalvoRecord* record) noexcept { return reinterpret_cast<quorl::QuorlParams*>(record); }
const quorl::QuorlParams* record_of(const TalvoRecord* record) noexcept {
    return reinterpret_cast<const quorl::QuorlParams*>(record);
}
quorl::QuorlDspState* state_of(TalvoState* state) noexcept { return reinterpret_cast<quorl::QuorlDspState*>(state); }
const quorl::QuorlDspState* state_of(const TalvoState* state) noexcept {
    return reinterpret_cast<const quorl::QuorlDspState*>(state);
}

// Passes meter values on to the shell's C callback. fn_ is called without a null check, so the
// sink may be handed out only when there is a callback; talvo_process sees to that.
class CallbackMeters final : public quorl::MeterSink {
public:
    CallbackMeters(TalvoMeterFn fn, void* user) noexcept : fn_(fn), user_(user) {}
    void set_meter(std::uint32_t id, float value) noexcept override { fn_(user_, id, value); }

private:
    TalvoMeterFn fn_;
    void* user_;
};

}  // namespace

extern "C" {

TALVO_HOT_RELOAD_EXPORT void talvo_abi_canary_v2(TalvoAbiCanary* out) {
    if (out == nullptr) return;
    // Clears padding and any field not set below, so that equal builds give equal bytes.
    std::memset(out, 0, sizeof *out);
    out->canary_version = 2;
    out->pointer_size = sizeof(void*);
    // The sizes are those this library was compiled with. A field added to the state usually
    // changes its size, but swapping two fields of the same type does not show here.
    out->state_size = sizeof(quorl::QuorlDspState);
    out->record_size = sizeof(quorl::QuorlParams);
    out->audio_block_size = sizeof(talvo::AudioBlock);
    out->process_setup_size = sizeof(talvo::ProcessSetup);
    out->compiler_hash = quorl_state::fnv1a64(__VERSION__);
}

TALVO_HOT_RELOAD_EXPORT TalvoState* talvo_init_state(const TalvoRecord* record) {
    if (record == nullptr) return nullptr;
    // No exception may cross the C interface, so a failed allocation or constructor becomes null.
    try {
        return reinterpret_cast<TalvoState*>(new quorl::QuorlDspState(*record_of(record)));
    } catch (...) { return nullptr; }
}

// Matches the new in talvo_init_state; deleting null does nothing.
TALVO_HOT_RELOAD_EXPORT void talvo_drop_state(TalvoState* state) { delete state_of(state); }

TALVO_HOT_RELOAD_EXPORT void talvo_reset(TalvoState* state, TalvoRecord* record, double sample_rate,
                                         uint32_t max_block_frames) {
    if (state == nullptr || record == nullptr) return;
    quorl::Quorl::reset(*state_of(state), *record_of(record), quorl::ProcessSetup{sample_rate, max_block_frames});
}

TALVO_HOT_RELOAD_EXPORT void talvo_process(TalvoState* state, TalvoRecord* record, const float* const* inputs,
                                           uint32_t input_count, float* const* outputs, uint32_t output_count,
                                           uint32_t offset, uint32_t frames, TalvoMeterFn meter, void* meter_user) {
    if (state == nullptr || record == nullptr) return;
    // A null array gets a count of 0, so no span covers a null pointer: null inputs with
    // input_count 2 become an empty input span, while the outputs are still processed.
    if (outputs == nullptr) output_count = 0;
    if (inputs == nullptr) input_count = 0;
    CallbackMeters meters(meter, meter_user);
    const quorl::AudioBlock block{std::span<const float* const>(inputs, input_count),
                                  std::span<float* const>(outputs, output_count), offset, frames};
    // Without a callback the context carries no sink, and `meters` stays unused.
    const quorl::ProcessContext context{meter != nullptr ? &meters : nullptr};
    // Declared before the process call so that its scope covers all of the DSP work.
    platform::ScopedDenormalsOff denormals_off;
    quorl::Quorl::process(*state_of(state), *record_of(record), block, context);
}

TALVO_HOT_RELOAD_EXPORT uint32_t talvo_latency(const TalvoState* state) {
    return state == nullptr ? 0 : quorl::Quorl::latency(*state_of(state));
}

TALVO_HOT_RELOAD_EXPORT uint32_t talvo_tail(const TalvoState*) { return 0; }

// The shell holds the record itself, so nothing is serialised here: saving writes 0 bytes, and
// loading reports success without touching the record.
TALVO_HOT_RELOAD_EXPORT size_t talvo_save_state(const TalvoRecord*, uint8_t*, size_t) { return 0; }
TALVO_HOT_RELOAD_EXPORT bool talvo_load_state(TalvoRecord*, const uint8_t*, size_t) { return true; }
TALVO_HOT_RELOAD_EXPORT bool talvo_validate_state(const uint8_t*, size_t) { return true; }

TALVO_HOT_RELOAD_EXPORT size_t talvo_snapshot_into(const TalvoState*, uint8_t*, size_t) { return 0; }
TALVO_HOT_RELOAD_EXPORT uint32_t talvo_snapshot_version(void) { return 0; }

// A kept state is run by the newly loaded code, so its QuorlDspState layout must match the one
// that built it.
TALVO_HOT_RELOAD_EXPORT bool talvo_preserve_dsp_state(void) { return true; }
// Nothing to do on a change: talvo_process passes the current record to the DSP on each call.
TALVO_HOT_RELOAD_EXPORT void talvo_parameters_changed(TalvoState*, TalvoRecord*) {}
TALVO_HOT_RELOAD_EXPORT void talvo_state_changed(TalvoState*, TalvoRecord*) {}

}  // extern "C"
