#pragma once

// The plug-in's logic as the framework drives it: reset selects the engines
// of the host rate, process runs one processing call (alias, transposer,
// tracker, note word, counter, meters), latency reports the active
// transposer's delay. Reset and process run on the audio thread and never
// allocate, lock or fail: every failure becomes a silent block.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pitch/halvorn_tuner/pitch_reading.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "talvo/audio_block.hpp"

namespace quorl {

// A processing call sees the framework's setup, block view and meter sink.
using talvo::AudioBlock;
using talvo::MeterSink;
using talvo::ProcessContext;
using talvo::ProcessSetup;

// Readings below this confidence never reach the note display.
inline constexpr float k_note_confidence = 0.6f;

struct Quorl {
    static void reset(QuorlDspState& state, QuorlParams& params, const ProcessSetup& setup) noexcept;
    static void process(QuorlDspState& state, QuorlParams& params, const AudioBlock& block,
                        const ProcessContext& context) noexcept;
    static std::uint32_t latency(const QuorlDspState& state) noexcept;
    // The rules between parameters that process applies before its audio
    // (the hidden legacy drop kept in step with the drop), for a host that
    // sends values without audio.
    static void settle(QuorlDspState& state, QuorlParams& params) noexcept;
};

// Zeroes every output channel over the block, clears the note word and sets
// the four meters to 0; touches nothing else.
void silence(const AudioBlock& block, QuorlParams& params, const ProcessContext& context) noexcept;

// The note word for a tracker reading heard through a shift: none unless the
// reading has a note with confidence of at least k_note_confidence; else
// (max(note + shift, 0) << 8) | (clamp(cents, -50, 50) + 128).
std::optional<std::uint32_t> note_word(const halvorn_tuner::PitchReading& reading, int shift) noexcept;

// After a processing call of `frames` frames: publishes the word of a
// confident reading and restarts the hold at `hold_frames`; otherwise lets the
// hold run down and clears the word once it has not more than `frames` left.
void update_live_note(LiveNote& live_note, std::size_t& note_hold, const halvorn_tuner::PitchReading& reading,
                      int shift, std::size_t hold_frames, std::size_t frames) noexcept;

}  // namespace quorl
