/*
 * Adds a sine one octave below the pitch of a stereo sidechain to both main channels. Each
 * non-silent frame filters the sidechain, follows the louder channel and feeds a decimated copy of
 * it to a ring; a full ring starts a pitch analysis that is spread over the following frames in
 * small steps. Its reading, or the lack of one, goes to a tracker that decides when the sine
 * starts, glides or fades out, and the synthesis runs from that tracker on each processed frame.
 * An object comes from the prepare functions, which refuse tunings whose analysis would not fit
 * its tables or its step budget. A numerical fault passes the main signal through and clears the
 * whole engine.
 */
#include "effects/amp_chain/depth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/common/numeric.hpp"
#include "platform/text_form.hpp"

namespace orvel_full_dsp {
namespace {

// Filter states and envelopes decay towards zero without reaching it. Below this floor they are
// set to exactly 0, which keeps them out of the slow subnormal range.
constexpr double k_state_floor = 1e-20;
// Compared with the normalised difference, where 0 means the signal repeats exactly at that lag
// and values near 1 mean it does not repeat.
constexpr double k_dip_threshold = 0.12;
constexpr double k_epsilon = 0x1p-52;
// The other sidechain channel must be this much louder before it is followed, so that two channels
// of similar level do not take turns.
constexpr double k_follow_ratio = 1.4;
constexpr std::uint8_t k_misses_before_fade_out = 5;
constexpr std::uint8_t k_octave_hold_readings = 8;

}  // namespace

// The gain runs linearly from low_gain at the start frequency to 1 at the end frequency, and stays
// at low_gain below the start. With a start of 40, an end of 80 and a low_gain of 0.5, 60 Hz gives
// t = 0.5 and a gain of 0.75. A start of 0, or one not below the end, turns the reduction off.
double depth_pitch_gain(const FullDepthTuning& tuning, double frequency_hz) noexcept {
    const double start = tuning.low_gain_start_hz;
    const double end = tuning.low_gain_end_hz;
    if (!(start > 0.0 && frequency_hz < end && start < end)) return 1.0;
    const double t = std::clamp((frequency_hz - start) / (end - start), 0.0, 1.0);
    return t + (1.0 - t) * static_cast<double>(tuning.low_gain);
}

namespace {

// A NaN fails the comparison and is returned unchanged, so the finiteness checks in run_sidechain
// still see it.
double flushed(double v) noexcept { return std::fabs(v) < k_state_floor ? 0.0 : v; }

// Stopping at 255 matters because a wrap to 0 would read as no agreement, or as no misses, in
// commit_analysis.
std::uint8_t saturating_increment(std::uint8_t v) noexcept { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

// The listed rates come down to 6300 or 6000 Hz exactly, so lags cover the same span of time at
// each of them. Other rates are analysed undecimated, with longer lags that must still pass the
// limits in invalid_field.
std::uint32_t decimation_for(std::uint32_t rate) noexcept {
    switch (rate) {
        case 44100: return 7;
        case 48000: return 8;
        case 88200: return 14;
        case 96000: return 16;
        default: return 1;
    }
}

// exp(-2 pi f / rate): the one-pole high pass's a.
double high_pass_coefficient(double rate, double hz) noexcept { return std::exp(-2.0 * std::numbers::pi * hz / rate); }
// 1 - exp(-2 pi f / rate): the one-pole low pass's c.
double low_pass_coefficient(double rate, double hz) noexcept {
    return 1.0 - std::exp(-2.0 * std::numbers::pi * hz / rate);
}

// y = a (y' + x - x')
double run_high_pass(double a, double& y, double& previous_x, double x) noexcept {
    y = flushed(a * (y + x - previous_x));
    // Stored after y has used the old value; the other way round the difference x - x' would be 0.
    previous_x = x;
    return y;
}

// y += (x - y) c
double run_low_pass(double c, double& y, double x) noexcept {
    y = flushed(y + (x - y) * c);
    return y;
}

// The level is 0.75 * amount^1.5: an amount of 1 gives 0.75 and 0.25 gives about 0.094. The amount
// must not be negative, since the square root would be NaN.
float level_for(float amount) noexcept { return 0.75f * amount * std::sqrt(amount); }

}  // namespace

std::string to_string(DepthTuningField field) {
    switch (field) {
        case DepthTuningField::MinFrequency: return "MinFrequency";
        case DepthTuningField::MaxFrequency: return "MaxFrequency";
        case DepthTuningField::AnalysisHighPass: return "AnalysisHighPass";
        case DepthTuningField::AnalysisLowPass: return "AnalysisLowPass";
        case DepthTuningField::OutputHighPass: return "OutputHighPass";
        case DepthTuningField::SynthesisLowPass: return "SynthesisLowPass";
        case DepthTuningField::LowGainStart: return "LowGainStart";
        case DepthTuningField::LowGainEnd: return "LowGainEnd";
        case DepthTuningField::OctaveCheckFloor: return "OctaveCheckFloor";
        case DepthTuningField::LowGain: return "LowGain";
    }
    // Reached only by a value outside the enumerators above.
    return "DepthTuningField";
}

std::string to_string(const DepthPrepareError& error) {
    if (error.kind == DepthPrepareError::Kind::UnsupportedLanes) {
        return platform::text_single("UnsupportedLanes", platform::to_text(error.lanes));
    }
    return platform::text_single("InvalidTuning", to_string(error.field));
}

std::string to_string(const DepthProcessError& error) {
    using platform::text_fields;
    using platform::to_text;
    // What first and second hold depends on the kind: the left and right lengths, the sidechain
    // and main lengths, or the block's length and its maximum.
    switch (error.kind) {
        case DepthProcessError::Kind::MainLengthMismatch:
            return text_fields("MainLengthMismatch",
                               {{"left", to_text(error.first)}, {"right", to_text(error.second)}});
        case DepthProcessError::Kind::SidechainLengthMismatch:
            return text_fields("SidechainLengthMismatch",
                               {{"left", to_text(error.first)}, {"right", to_text(error.second)}});
        case DepthProcessError::Kind::SidechainMainMismatch:
            return text_fields("SidechainMainMismatch",
                               {{"sidechain", to_text(error.first)}, {"main", to_text(error.second)}});
        case DepthProcessError::Kind::BlockTooLong:
            return text_fields("BlockTooLong", {{"length", to_text(error.first)}, {"maximum", to_text(error.second)}});
    }
    return "DepthProcessError";
}

DepthGeometry depth_geometry(std::uint32_t rate, const FullDepthTuning& tuning) noexcept {
    const std::uint32_t u = decimation_for(rate);
    const std::uint32_t w = rate / u;
    // The lag range is rounded outwards so that pitches at both limits stay inside. At a decimated
    // rate of 6000 with limits of 40 and 400 Hz, the lags run from 15 to 150.
    const double shortest = std::floor(static_cast<double>(w) / tuning.max_frequency_hz);
    const double longest = std::ceil(static_cast<double>(w) / tuning.min_frequency_hz);
    // The lags are clamped before the cast because converting a NaN or a huge double to an integer
    // is undefined. The analysis interval is in full-rate frames: a ring push happens once per u
    // frames.
    return DepthGeometry{
        u,
        w,
        static_cast<std::size_t>(std::max(1.0, orvel_effects::clamp_nan_to_low(shortest, 1.0, 1e6))),
        static_cast<std::size_t>(orvel_effects::clamp_nan_to_low(longest, 1.0, 1e6)),
        PreparedFullDepth::k_pushes_per_analysis * u,
        ceil_frames(rate, 12),
        ceil_frames(rate, 90),
        ceil_frames(rate, 80),
    };
}

// Counts the steps analysis_step can take at most, phase by phase, for the budget check in
// invalid_field. A change to the phases there has to be matched here, or an analysis could still
// be running when the next one starts.
std::uint64_t worst_case_analysis_steps(std::uint32_t rate, const FullDepthTuning& tuning) noexcept {
    const DepthGeometry g = depth_geometry(rate, tuning);
    const std::uint64_t ring = PreparedFullDepth::k_ring;
    const std::uint64_t last = g.longest_lag + 1;  // d and d' are computed up to the longest lag + 1
    std::uint64_t steps = 2 * ring;                // copy, energy
    // One step handles one pair of samples, and a lag leaves ring - lag pairs. The min keeps the
    // unsigned subtraction from wrapping for lags beyond the ring.
    for (std::uint64_t lag = 1; lag <= last; ++lag) steps += ring - std::min(lag, ring);  // difference terms
    steps += last;                                                                        // normalisation
    if (g.shortest_lag > 2) steps += g.shortest_lag - 2;                                  // too-high scan
    const std::uint64_t range = g.longest_lag >= g.shortest_lag ? g.longest_lag - g.shortest_lag + 1 : 0;
    // The worst case is a first-dip scan that finds nothing over the whole range, followed by a
    // second pass over the same lags.
    steps += 2 * range;     // first dip, then the minimum
    steps += 1 + ring + 1;  // refinement, accumulation, verdict
    return steps;
}

namespace {

// The first field that makes the tuning unusable at this rate, if any.
std::optional<DepthTuningField> invalid_field(std::uint32_t rate, const FullDepthTuning& t) noexcept {
    using F = DepthTuningField;
    // The order matters: the first six values must be above 0, while the last three may be 0,
    // which turns off the low-pitch gain or the octave check. The loops below rely on these
    // positions.
    const std::array<std::pair<double, F>, 9> fields = {{
        {t.min_frequency_hz, F::MinFrequency},
        {t.max_frequency_hz, F::MaxFrequency},
        {t.analysis_high_pass_hz, F::AnalysisHighPass},
        {t.analysis_low_pass_hz, F::AnalysisLowPass},
        {t.output_high_pass_hz, F::OutputHighPass},
        {t.synthesis_low_pass_hz, F::SynthesisLowPass},
        {t.low_gain_start_hz, F::LowGainStart},
        {t.low_gain_end_hz, F::LowGainEnd},
        {t.octave_check_floor_hz, F::OctaveCheckFloor},
    }};
    for (const auto& [value, field] : fields) {
        // Finiteness is tested for all fields first, so the comparisons and the geometry below do
        // not meet a NaN.
        if (!std::isfinite(value)) return field;
    }
    if (!std::isfinite(t.low_gain)) return F::LowGain;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!(fields[i].first > 0.0)) return fields[i].second;
    }
    if (t.max_frequency_hz < t.min_frequency_hz) return F::MaxFrequency;
    for (std::size_t i = 6; i < 9; ++i) {
        if (fields[i].first < 0.0) return fields[i].second;
    }
    if (t.low_gain < 0.0f) return F::LowGain;
    const DepthGeometry g = depth_geometry(rate, t);
    // Repeated here without the clamp, because depth_geometry raises a shortest lag of 0 to 1 and
    // would hide a maximum frequency above the decimated rate.
    if (std::floor(static_cast<double>(g.decimated_rate) / t.max_frequency_hz) < 1.0) return F::MaxFrequency;
    // The difference table is filled up to the longest lag + 1, since dip_at and the refinement
    // read the right neighbour, so that index must exist.
    if (std::ceil(static_cast<double>(g.decimated_rate) / t.min_frequency_hz) + 1.0 >
        static_cast<double>(PreparedFullDepth::k_difference_entries - 1)) {
        return F::MinFrequency;
    }
    // The budget is what advance_analysis can spend between two analysis starts. The minimum
    // frequency gets the blame because it sets the longest lag, which drives the cost.
    const std::uint64_t budget = static_cast<std::uint64_t>(PreparedFullDepth::k_steps_per_frame) * g.analysis_interval;
    if (worst_case_analysis_steps(rate, t) > budget) return F::MinFrequency;
    return std::nullopt;
}

}  // namespace

// Expects a spec and tuning that prepare_with_tuning has already accepted; nothing is checked
// here.
PreparedFullDepth::PreparedFullDepth(const orvel_core::AudioSpec& spec, FullDepthAmount amount,
                                     const FullDepthTuning& tuning)
    : spec_(spec),
      tuning_(tuning),
      geometry_(depth_geometry(spec.sample_rate_hz(), tuning)),
      hann_(k_ring),
      synthesis_level_(orvel_core::LinearGainRamp(level_for(amount.get()))),
      raw_amount_(amount.get()),
      ramp_frames_(ceil_frames(spec.sample_rate_hz(), 20)) {
    const double rate = static_cast<double>(spec.sample_rate_hz());
    // The filters and envelopes run at the full rate, before decimation. The last two values are
    // smoothing coefficients with time constants of 12 and 120 ms, after which an envelope has
    // covered about 63 % of a step.
    coefficients_ = Coefficients{
        high_pass_coefficient(rate, tuning.analysis_high_pass_hz),
        low_pass_coefficient(rate, tuning.analysis_low_pass_hz),
        high_pass_coefficient(rate, tuning.output_high_pass_hz),
        low_pass_coefficient(rate, tuning.synthesis_low_pass_hz),
        1.0 - std::exp(-1.0 / (rate * 0.012)),
        1.0 - std::exp(-1.0 / (rate * 0.120)),
    };
    for (std::size_t i = 0; i < k_ring; ++i) {
        // The window is 0 at i = 0 and again at i = 255, so samples at the edges of the ring
        // hardly affect the sine and cosine sums.
        hann_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 255.0);
    }
}

std::expected<PreparedFullDepth, DepthPrepareError> PreparedFullDepth::prepare(const orvel_core::AudioSpec& spec,
                                                                               FullDepthAmount amount) {
    return prepare_with_tuning(spec, amount, FullDepthTuning::default_tuning());
}

std::expected<PreparedFullDepth, DepthPrepareError> PreparedFullDepth::prepare_with_tuning(
    const orvel_core::AudioSpec& spec, FullDepthAmount amount, const FullDepthTuning& tuning) {
    if (spec.lanes() != 2) {
        return std::unexpected(DepthPrepareError{DepthPrepareError::Kind::UnsupportedLanes, spec.lanes()});
    }
    if (const auto field = invalid_field(spec.sample_rate_hz(), tuning)) {
        return std::unexpected(DepthPrepareError{DepthPrepareError::Kind::InvalidTuning, 0, *field});
    }
    return PreparedFullDepth(spec, amount, tuning);
}

void PreparedFullDepth::set_target(FullDepthAmount amount) noexcept {
    // Returning early lets a caller repeat the same amount for each block without restarting a
    // ramp that is under way.
    if (amount.get() == raw_amount_) return;
    raw_amount_ = amount.get();
    synthesis_level_.start(level_for(raw_amount_), ramp_frames_);
}

orvel_effects::SetterResult PreparedFullDepth::try_set_target(float amount) noexcept {
    return try_set_validated<FullDepthAmount>(amount, [this](auto value) { set_target(value); });
}

// The chosen amount survives a reset; the tracker, analysis, synthesis and counters start afresh.
void PreparedFullDepth::reset() noexcept {
    synthesis_level_.settle();
    clear_engine();
    counters_ = StereoEffectCounters{};
}

// ---- clearing ----

void PreparedFullDepth::clear_analysis() noexcept {
    // Leaves the tracker and the synthesis alone, so a sounding note can still fade out after
    // silence has cleared the analysis. With the fill count at 0, a whole ring of new samples is
    // needed before the next analysis.
    sidechain_ = {};
    followed_ = 0;
    ring_.fill(0.0f);
    ring_write_ = 0;
    ring_fill_ = 0;
    pushes_since_start_ = 0;
    decimation_count_ = 0;
    job_ = AnalysisJob{};
    sequence_counter_ = 0;
    miss_at_end_of_frame_ = false;
    last_analysis_steps_ = 0;
}

// Does not touch tracker_.locked; synthesise clears that flag itself when a fade-out ends.
void PreparedFullDepth::clear_synthesis() noexcept { synth_ = Synthesis{}; }

void PreparedFullDepth::clear_engine() noexcept {
    tracker_ = DepthTracker{};
    clear_analysis();
    clear_synthesis();
    silent_frames_ = 0;
}

// The main samples arrive by value, already finite, and go out without any synthesis, so a fault
// costs the added note but not the signal.
void PreparedFullDepth::fault(float ml, float mr, float& out_left, float& out_right) noexcept {
    out_left = ml;
    out_right = mr;
    counters_.faults.increment();
    clear_engine();
}

// ---- tracker ----

void PreparedFullDepth::start_fade_out() noexcept {
    synth_.fade_in_left = 0;
    synth_.fade_out_left = geometry_.fade_out_frames;
    // The step is taken from the current gain, so a fade from a half-open note also lasts the full
    // time: a gain of 0.5 over 1000 frames falls by 0.0005 per frame.
    synth_.fade_out_step = synth_.fade_gain / static_cast<float>(geometry_.fade_out_frames);
}

// Starts a note at phase 0 and gain 0, so it comes in without a jump. The period is in full-rate
// frames of the detected pitch, not of the lower sine.
void PreparedFullDepth::lock(double period, float level) noexcept {
    tracker_.locked = true;
    tracker_.pending = false;
    tracker_.smoothed_period = period;
    synth_.note_level = std::isfinite(level) ? level : 0.0f;
    synth_.phase = 0.0;
    synth_.fade_gain = 0.0f;
    synth_.fade_in_left = geometry_.fade_in_frames;
}

// Moves the tracker on by one analysis result. A note starts after two readings in a row that
// agree within 5 %, and it ends after five misses in a row, so single wrong or missing readings do
// not switch it.
void PreparedFullDepth::commit_analysis(std::optional<DepthReading> reading) noexcept {
    DepthTracker& t = tracker_;
    if (!reading) {
        // A miss breaks the run of agreeing readings at once, but a locked note keeps sounding on
        // its last period until the miss count is reached.
        t.tracking = false;
        t.pending = false;
        t.octave_hold = false;
        t.agreement = 0;
        t.pending_level = 0.0f;
        t.misses = saturating_increment(t.misses);
        if (t.misses >= k_misses_before_fade_out) {
            // The test for a running fade keeps further misses from restarting it, which would
            // stretch it with each one.
            if (t.locked && synth_.fade_out_left == 0) start_fade_out();
            if (!t.locked) clear_synthesis();
        }
        return;
    }
    double p = reading->period;
    t.misses = 0;
    if (tuning_.octave_check_floor_hz > 0.0) {
        const double rate = static_cast<double>(geometry_.decimated_rate) * geometry_.decimation;
        // verdict can double a period past the lowest allowed pitch. Such a reading is remembered,
        // and for the next few readings one at half its period is taken as the same low note. With
        // 1500 frames held, a reading from 712.5 to 787.5 becomes 1500 again.
        if (rate / p < tuning_.min_frequency_hz) {
            t.octave_hold = true;
            t.held_period = p;
            t.octave_hold_counter = k_octave_hold_readings;
        } else if (t.octave_hold && t.octave_hold_counter > 0 &&
                   std::fabs(p - 0.5 * t.held_period) <= 0.05 * (0.5 * t.held_period)) {
            p = t.held_period;
            --t.octave_hold_counter;
        } else {
            t.octave_hold = false;
            t.octave_hold_counter = 0;
        }
    }
    // The comparison is with the last reading, not the smoothed period, so a slow glide passes
    // while a jump does not. The jump counts as the first reading of a new pitch, and a locked
    // note stays on its old period until a second one confirms it.
    if (t.tracking && std::fabs(p - t.last_period) > 0.05 * t.last_period) {
        t.agreement = 1;
        t.pending = false;
        t.last_period = p;
        return;
    }
    const std::uint8_t n = t.agreement;
    t.agreement = saturating_increment(t.agreement);
    t.last_period = p;
    t.tracking = true;
    // After a miss or silence the first reading is only recorded, since there is nothing yet to
    // agree with it.
    if (n == 0) return;
    if (t.locked) {
        // A quarter of the way per reading: from 400 frames, a reading of 408 moves the note to
        // 402.
        t.smoothed_period = 0.75 * t.smoothed_period + 0.25 * p;
        synth_.note_level = reading->level;
        if (synth_.fade_out_left > 0) {
            synth_.fade_out_left = 0;
            synth_.fade_out_step = 0.0f;
            // The note returned during its fade-out, so it fades in again from where it stands.
            // synthesise raises the gain by 1 / fade_in_frames per frame, so a gain of 0.25 needs
            // three quarters of the fade-in's frames.
            synth_.fade_in_left = static_cast<std::uint32_t>(
                std::ceil((1.0f - synth_.fade_gain) * static_cast<float>(geometry_.fade_in_frames)));
        }
        return;
    }
    t.pending = true;
    t.pending_period = p;
    t.pending_level = reading->level;
    if (synth_.fade_out_left == 0) lock(p, reading->level);
}

// ---- analysis ----

void PreparedFullDepth::push_decimated(float sample) noexcept {
    ring_[ring_write_] = sample;
    ring_write_ = (ring_write_ + 1) % k_ring;
    if (ring_fill_ < k_ring) {
        // The first analysis waits for a full ring; later ones start after a fixed number of
        // pushes.
        ++ring_fill_;
        if (ring_fill_ == k_ring) start_analysis();
        return;
    }
    if (++pushes_since_start_ == k_pushes_per_analysis) start_analysis();
}

void PreparedFullDepth::start_analysis() noexcept {
    pushes_since_start_ = 0;
    // The miss is only noted here and committed at the end of frame_step, so this frame is still
    // synthesised from the tracker as it was.
    if (job_.state == AnalysisState::Running) miss_at_end_of_frame_ = true;  // its result is dropped
    ++sequence_counter_;
    job_ = AnalysisJob{};
    job_.state = AnalysisState::Running;
    job_.step = AnalysisStep::Copy;
    job_.sequence = sequence_counter_;
    job_.effective_rate = static_cast<double>(geometry_.decimated_rate) * geometry_.decimation;
    job_.min_frequency_hz = tuning_.min_frequency_hz;
    job_.max_frequency_hz = tuning_.max_frequency_hz;
    job_.octave_check_floor_hz = tuning_.octave_check_floor_hz;
    job_.shortest_lag = geometry_.shortest_lag;
    job_.longest_lag = geometry_.longest_lag;
    // With the ring full, the next write position holds the oldest sample, so the copy runs in
    // time order.
    job_.start = ring_write_;
}

bool PreparedFullDepth::dip_at(std::size_t lag) const noexcept {
    const auto& d = job_.difference;
    // Needs a lag of at least 1, as both neighbours are read. On a flat bottom the last lag
    // qualifies: in 0.10, 0.05, 0.05, 0.09 it is the second 0.05.
    return d[lag] <= k_dip_threshold && d[lag] <= d[lag - 1] && d[lag] < d[lag + 1];
}

PreparedFullDepth::StepOutcome PreparedFullDepth::finish_without_pitch() noexcept {
    job_.state = AnalysisState::Idle;
    // An analysis without a pitch counts as a miss, but only if no newer one has started since.
    if (job_.sequence == sequence_counter_) commit_analysis(std::nullopt);
    return StepOutcome::Finished;
}

PreparedFullDepth::StepOutcome PreparedFullDepth::verdict() noexcept {
    AnalysisJob& j = job_;
    const double w = static_cast<double>(geometry_.decimated_rate);
    const double r = std::sqrt(j.energy / j.weight);
    // The first test rejects silence and NaN. The second compares the amplitude found at the
    // period with the RMS: a pure sine gives about 1.41, and below 0.05 the period is not really
    // in the signal.
    if (!(r > k_epsilon) || 2.0 * std::hypot(j.sine, j.cosine) / j.weight / r < 0.05) return finish_without_pitch();
    const double h2 = 2.0 * std::hypot(j.half_sine, j.half_cosine) / j.weight / r;
    const double fh = w / (2.0 * j.period);
    // The mean squared differences between samples one and two periods apart. If the true period
    // is twice the one found, the first is large and the second small. The max guards against
    // dividing by an empty count.
    const double o1 = j.octave_1 / static_cast<double>(std::max<std::size_t>(j.octave_1_count, 1));
    const double o2 = j.octave_2 / static_cast<double>(std::max<std::size_t>(j.octave_2_count, 1));
    bool octave = false;
    // The octave below needs a component at half the frequency and a mismatch that is noticeable
    // next to the signal's power. With r * r = 0.01, o1 = 0.003 and o2 = 0.0005 pass: 0.003
    // exceeds both 0.0002 and 0.0015.
    if (h2 >= 0.05 && o1 > 0.02 * r * r) {
        octave = o1 > 3.0 * o2;
        // A strong octave below that lies under the check's floor means the note is too low to
        // follow, so no pitch is reported instead of one an octave too high.
        if (octave && h2 >= 0.2 && j.octave_check_floor_hz > 0.0 && fh < j.octave_check_floor_hz) {
            return finish_without_pitch();
        }
    }
    const double u = static_cast<double>(geometry_.decimation);
    const bool report_octave = j.octave_check_floor_hz > 0.0 && octave && fh >= j.octave_check_floor_hz;
    // Converts from decimated samples to full-rate frames: a period of 60 at a decimation of 8 is
    // 480, or 960 when the octave below is reported.
    const double period = report_octave ? 2.0 * j.period * u : j.period * u;
    if (!std::isfinite(period)) return StepOutcome::Fault;
    j.state = AnalysisState::Found;
    if (j.sequence == sequence_counter_) {
        // The level is the followed channel's envelope now, not at the time the ring was filled.
        commit_analysis(DepthReading{period, static_cast<float>(sidechain_[followed_].envelope)});
    }
    j.state = AnalysisState::Idle;
    return StepOutcome::Finished;
}

// One elementary step of the running job; moving between phases is free.
PreparedFullDepth::StepOutcome PreparedFullDepth::analysis_step() noexcept {
    // The phases share index, lag and sum, so each transition resets those the next phase uses. A
    // call does at most one unit of work, so the cost per frame stays bounded.
    AnalysisJob& j = job_;
    auto& d = j.difference;
    switch (j.step) {
        case AnalysisStep::Copy:
            // The copy detaches the job from the ring, which keeps receiving samples in later
            // frames. New samples overwrite the oldest slots, which are the ones copied first.
            j.buffer[j.index] = ring_[(j.start + j.index) % k_ring];
            if (++j.index == k_ring) {
                j.step = AnalysisStep::Energy;
                j.index = 0;
                j.sum = 0.0;
            }
            return StepOutcome::Continue;
        case AnalysisStep::Energy: {
            const double x = j.buffer[j.index];
            j.sum += x * x;
            if (++j.index < k_ring) return StepOutcome::Continue;
            // Too little energy in the whole ring to look for a pitch, so the costly difference
            // phase is skipped.
            if (j.sum < 1e-8) return finish_without_pitch();
            j.step = AnalysisStep::Difference;
            j.lag = 1;
            j.index = 0;
            j.sum = 0.0;
            d[0] = 0.0;
            return StepOutcome::Continue;
        }
        case AnalysisStep::Difference: {
            const double delta =
                static_cast<double>(j.buffer[j.index]) - static_cast<double>(j.buffer[j.index + j.lag]);
            j.sum += delta * delta;
            // The pairs end where the second sample would leave the buffer, so longer lags sum
            // fewer terms.
            if (++j.index + j.lag < k_ring) return StepOutcome::Continue;
            d[j.lag] = j.sum;
            j.sum = 0.0;
            j.index = 0;
            if (++j.lag > j.longest_lag + 1) {
                j.step = AnalysisStep::Normalise;
                j.lag = 1;
                // Gives dip_at and the refinement a high left neighbour when the lag is 1.
                d[0] = 1.0;  // d'(0)
            }
            return StepOutcome::Continue;
        }
        case AnalysisStep::Normalise:
            // Divides the difference by its mean over lags 1 to this one, in place, so the raw
            // value must be added before it is overwritten. Raw values 4, 4, 1 become 1, 1 and
            // 0.33. A sum of 0, as with a constant signal, gives 1 and so no dip.
            j.sum += d[j.lag];
            d[j.lag] = j.sum > 0.0 ? static_cast<double>(j.lag) * d[j.lag] / j.sum : 1.0;
            if (++j.lag > j.longest_lag + 1) {
                j.step = AnalysisStep::TooHigh;
                j.lag = 2;
            }
            return StepOutcome::Continue;
        case AnalysisStep::TooHigh:
            // Moved is not charged as a step, which matches worst_case_analysis_steps counting
            // nothing for an empty scan.
            if (j.lag >= j.shortest_lag) {  // nothing to scan
                j.step = AnalysisStep::FirstDip;
                j.lag = j.shortest_lag;
                return StepOutcome::Moved;
            }
            // A dip here means a pitch above the maximum. Going on would find a multiple of that
            // period inside the range and report a false lower note.
            if (dip_at(j.lag)) return finish_without_pitch();
            if (++j.lag == j.shortest_lag) {
                j.step = AnalysisStep::FirstDip;
                j.lag = j.shortest_lag;
            }
            return StepOutcome::Continue;
        case AnalysisStep::FirstDip:
            // The first dip is taken, not the deepest, because multiples of the true period dip as
            // well and would give a lower note.
            if (dip_at(j.lag)) {
                j.best_lag = j.lag;
                j.step = AnalysisStep::Refine;
                return StepOutcome::Continue;
            }
            if (++j.lag > j.longest_lag) {
                j.step = AnalysisStep::Minimum;
                j.lag = j.shortest_lag;
                j.best_lag = j.shortest_lag;
                j.minimum = d[j.shortest_lag];
            }
            return StepOutcome::Continue;
        case AnalysisStep::Minimum:
            // The strict comparison keeps the shorter of two equal lags.
            if (d[j.lag] < j.minimum) {
                j.minimum = d[j.lag];
                j.best_lag = j.lag;
            }
            if (++j.lag <= j.longest_lag) return StepOutcome::Continue;
            // The fallback accepts a low value that is no local minimum, for instance at the end
            // of the range where the curve is still falling.
            if (!(j.minimum <= k_dip_threshold)) return finish_without_pitch();
            j.step = AnalysisStep::Refine;
            return StepOutcome::Continue;
        case AnalysisStep::Refine: {
            const std::size_t tau = j.best_lag;
            const double a = d[tau - 1];
            const double b = d[tau + 1];
            // Fits a parabola through the three points around the dip. With 0.3, 0.1 and 0.2 at
            // lags 59, 60 and 61, curve is 0.3 and delta is 0.17, so the period is 60.17. A nearly
            // flat curve gets no correction.
            const double curve = a + b - 2.0 * d[tau];
            const double delta = std::fabs(curve) > k_epsilon ? std::clamp(0.5 * (a - b) / curve, -0.5, 0.5) : 0.0;
            j.period = static_cast<double>(tau) + delta;
            const double pitch = static_cast<double>(geometry_.decimated_rate) / j.period;
            // The integer lags were rounded outwards and the refinement shifts them, so the pitch
            // is held to the limits again; the negated form also rejects a NaN.
            if (!(pitch >= j.min_frequency_hz && pitch <= j.max_frequency_hz)) return finish_without_pitch();
            j.round_period = static_cast<std::size_t>(std::round(j.period));
            j.round_double_period = static_cast<std::size_t>(std::round(2.0 * j.period));
            j.step = AnalysisStep::Accumulate;
            j.index = 0;
            return StepOutcome::Continue;
        }
        case AnalysisStep::Accumulate: {
            const std::size_t i = j.index;
            const double h = hann_[i];
            const double x = j.buffer[i];
            const double cycles = static_cast<double>(i) / j.period;
            const double phase = cycles - std::floor(cycles);
            // A quarter cycle ahead turns the sine into a cosine, wrapped to stay below 1: a phase
            // of 0.9 gives 0.15. Using both makes the amplitude in verdict independent of the
            // signal's phase.
            const double quarter = phase + 0.25 >= 1.0 ? phase - 0.75 : phase + 0.25;
            j.sine += h * x * sine_.at_phase(phase);
            j.cosine += h * x * sine_.at_phase(quarter);
            j.energy += h * x * x;
            j.weight += h;
            // Gathers the evidence for the octave check: the same correlation at twice the period,
            // and the signal's difference from itself one and two periods later. Without the check
            // these sums stay 0, and verdict then finds no octave.
            if (j.octave_check_floor_hz > 0.0) {
                const double half_cycles = static_cast<double>(i) / (2.0 * j.period);
                const double half_phase = half_cycles - std::floor(half_cycles);
                const double half_quarter = half_phase + 0.25 >= 1.0 ? half_phase - 0.75 : half_phase + 0.25;
                j.half_sine += h * x * sine_.at_phase(half_phase);
                j.half_cosine += h * x * sine_.at_phase(half_quarter);
                if (i + j.round_period < k_ring) {
                    const double e = x - static_cast<double>(j.buffer[i + j.round_period]);
                    // The pairs are counted because fewer fit in the buffer two periods apart than
                    // one, and verdict compares means.
                    j.octave_1 += e * e;
                    ++j.octave_1_count;
                }
                if (i + j.round_double_period < k_ring) {
                    const double e = x - static_cast<double>(j.buffer[i + j.round_double_period]);
                    j.octave_2 += e * e;
                    ++j.octave_2_count;
                }
            }
            if (++j.index == k_ring) j.step = AnalysisStep::Verdict;
            return StepOutcome::Continue;
        }
        case AnalysisStep::Verdict: return verdict();
    }
    return StepOutcome::Fault;
}

// Runs up to 128 steps of the running job. False on a fault.
bool PreparedFullDepth::advance_analysis() noexcept {
    std::uint32_t steps = 0;
    while (steps < k_steps_per_frame && job_.state == AnalysisState::Running) {
        const StepOutcome outcome = analysis_step();
        if (outcome == StepOutcome::Fault) return false;
        // A free move between phases does not use up the frame's steps.
        if (outcome == StepOutcome::Moved) continue;
        ++steps;
        ++job_.steps;
        if (outcome == StepOutcome::Finished) last_analysis_steps_ = job_.steps;
    }
    return true;
}

// ---- frame step ----

// Filters both sidechain channels, updates the envelopes and the followed
// channel. False when anything is not finite.
bool PreparedFullDepth::run_sidechain(float sl, float sr, float& followed_sample) noexcept {
    const std::array<float, 2> inputs = {sl, sr};
    std::array<double, 2> outputs{};
    for (std::size_t c = 0; c < 2; ++c) {
        SidechainChannel& ch = sidechain_[c];
        // The high pass removes offset and rumble, and the two low passes in series limit what
        // would alias when frame_step decimates.
        double y = run_high_pass(coefficients_.analysis_high_pass, ch.high_pass.y, ch.high_pass.x, inputs[c]);
        y = run_low_pass(coefficients_.analysis_low_pass, ch.low_pass_1, y);
        y = run_low_pass(coefficients_.analysis_low_pass, ch.low_pass_2, y);
        const double magnitude = std::fabs(y);
        // The envelope uses the attack coefficient while the signal is above it and the release
        // coefficient otherwise.
        const double rate = ch.envelope < magnitude ? coefficients_.attack : coefficients_.release;
        ch.envelope = flushed(ch.envelope + (magnitude - ch.envelope) * rate);
        outputs[c] = y;
        if (!std::isfinite(y) || !std::isfinite(ch.envelope)) return false;
    }
    const std::size_t other = 1 - followed_;
    // With the followed envelope at 0.5, the other channel takes over above 0.7.
    if (sidechain_[other].envelope > k_follow_ratio * sidechain_[followed_].envelope) followed_ = other;
    // While a note sounds, its level follows the envelope frame by frame and so replaces the one
    // set when the note was locked.
    if (tracker_.locked) synth_.note_level = static_cast<float>(sidechain_[followed_].envelope);
    followed_sample = static_cast<float>(outputs[followed_]);
    return true;
}

// The synthesised sample for this frame (0 while unlocked).
float PreparedFullDepth::synthesise() noexcept {
    Synthesis& sy = synth_;
    if (sy.fade_out_left == 0 && sy.fade_in_left > 0) {
        sy.fade_gain = std::min(1.0f, sy.fade_gain + 1.0f / static_cast<float>(geometry_.fade_in_frames));
        // Setting 1 on the last frame removes the rounding error of the many small additions.
        if (--sy.fade_in_left == 0) sy.fade_gain = 1.0f;
    }
    double y = 0.0;
    if (tracker_.locked) {
        // Half a cycle per detected period puts the sine an octave down: a period of 480 frames at
        // 48 kHz is 100 Hz, and the phase then runs at 50 Hz.
        sy.phase += 0.5 / tracker_.smoothed_period;
        sy.phase -= std::floor(sy.phase);
        const float s = sine_.at_phase(sy.phase);
        const float x = sy.fade_gain * s * sy.note_level;
        double v = run_low_pass(coefficients_.synthesis_low_pass, sy.low_pass_1, x);
        v = run_low_pass(coefficients_.synthesis_low_pass, sy.low_pass_2, v);
        // The low-pitch gain goes by the detected pitch, not by the frequency of the sine.
        const double g =
            depth_pitch_gain(tuning_, static_cast<double>(spec_.sample_rate_hz()) / tracker_.smoothed_period);
        const double high = run_high_pass(coefficients_.output_high_pass, sy.high_pass.y, sy.high_pass.x, v);
        y = g * high * static_cast<double>(synthesis_level_.current());
    }
    if (sy.fade_out_left > 0) {
        // The fade-out takes effect from the next sample, as this one is already computed. On its
        // last frame the filter states are dropped with the rest and 0 is returned.
        sy.fade_gain = std::max(0.0f, sy.fade_gain - sy.fade_out_step);
        if (--sy.fade_out_left == 0) {
            clear_synthesis();
            tracker_.locked = false;
            if (tracker_.pending) lock(tracker_.pending_period, tracker_.pending_level);
            return 0.0f;
        }
    }
    return tracker_.locked ? static_cast<float>(y) : 0.0f;
}

void PreparedFullDepth::add_synthesis(float y, float& ml, float& mr) noexcept {
    ml = finite_or_counted_zero(ml + y, counters_.non_finite_left_outputs);
    mr = finite_or_counted_zero(mr + y, counters_.non_finite_right_outputs);
}

void PreparedFullDepth::frame_step(float sl, float sr, float& main_left, float& main_right) noexcept {
    // The sidechain is passed by value, so the main samples may be the same buffer. Non-finite
    // main inputs become 0 without being counted, unlike the sidechain's.
    sl = finite_or_counted_zero(sl, counters_.non_finite_left_inputs);
    sr = finite_or_counted_zero(sr, counters_.non_finite_right_inputs);
    const float ml = std::isfinite(main_left) ? main_left : 0.0f;
    const float mr = std::isfinite(main_right) ? main_right : 0.0f;
    // The level ramp also moves on during silence, so its length does not depend on the input.
    synthesis_level_.advance();

    if (sl == 0.0f && sr == 0.0f) {
        // During silence the filters, envelopes and analysis stand still, so short gaps leave a
        // note unchanged. The test for equality makes the clearing happen once when the gap
        // reaches the limit, after which a locked note fades out.
        if (++silent_frames_ == geometry_.silence_frames) {
            clear_analysis();
            tracker_.tracking = false;
            tracker_.agreement = 0;
            tracker_.pending = false;
            tracker_.pending_period = 0.0;
            tracker_.pending_level = 0.0f;
            if (!tracker_.locked) {
                clear_synthesis();
            } else if (synth_.fade_out_left == 0) {
                start_fade_out();
            }
        }
    } else {
        silent_frames_ = 0;
        float followed_sample = 0.0f;
        if (!run_sidechain(sl, sr, followed_sample)) return fault(ml, mr, main_left, main_right);
        // One followed sample out of each group of decimation frames goes to the ring, counted
        // over non-silent frames.
        if (++decimation_count_ == geometry_.decimation) {
            decimation_count_ = 0;
            push_decimated(followed_sample);
        }
        if (job_.state == AnalysisState::Running && !advance_analysis()) return fault(ml, mr, main_left, main_right);
    }

    main_left = ml;
    main_right = mr;
    // Runs on silent frames too, as a fade-out has to finish after the sidechain has stopped.
    add_synthesis(synthesise(), main_left, main_right);
    if (miss_at_end_of_frame_) {
        miss_at_end_of_frame_ = false;
        commit_analysis(std::nullopt);
    }
    // The engine is cleared only after the ramp to 0 has ended, so the note is not cut off. A
    // later amount above 0 then starts with an empty ring and no note.
    if (!synthesis_level_.running() && raw_amount_ == 0.0f) clear_engine();
}

void PreparedFullDepth::process_sidechain_frame(float sidechain_left, float sidechain_right, float& main_left,
                                                float& main_right) noexcept {
    if (frame_runs()) frame_step(sidechain_left, sidechain_right, main_left, main_right);
}

std::expected<void, DepthProcessError> PreparedFullDepth::process_planar_in_place(std::span<float> left,
                                                                                  std::span<float> right) noexcept {
    using Kind = DepthProcessError::Kind;
    if (left.size() != right.size())
        return std::unexpected(DepthProcessError{Kind::MainLengthMismatch, left.size(), right.size()});
    if (left.size() > spec_.max_block_frames()) {
        return std::unexpected(DepthProcessError{Kind::BlockTooLong, left.size(), spec_.max_block_frames()});
    }
    if (!frame_runs()) return {};  // no frame of this block would run
    // The channels act as their own sidechain. Each pair is read by value before the output is
    // written over it.
    for (std::size_t i = 0; i < left.size(); ++i) process_sidechain_frame(left[i], right[i], left[i], right[i]);
    return {};
}

std::expected<void, DepthProcessError> PreparedFullDepth::process_sidechain_planar_in_place(
    std::span<const float> sidechain_left, std::span<const float> sidechain_right, std::span<float> main_left,
    std::span<float> main_right) noexcept {
    using Kind = DepthProcessError::Kind;
    // The checks come before any sample is touched, so an error leaves the buffers as they were.
    // Once the three comparisons pass, the four spans have one length and the loop can index them
    // all by the main one.
    if (sidechain_left.size() != sidechain_right.size()) {
        return std::unexpected(
            DepthProcessError{Kind::SidechainLengthMismatch, sidechain_left.size(), sidechain_right.size()});
    }
    if (main_left.size() != main_right.size()) {
        return std::unexpected(DepthProcessError{Kind::MainLengthMismatch, main_left.size(), main_right.size()});
    }
    if (sidechain_left.size() != main_left.size()) {
        return std::unexpected(DepthProcessError{Kind::SidechainMainMismatch, sidechain_left.size(), main_left.size()});
    }
    if (main_left.size() > spec_.max_block_frames()) {
        return std::unexpected(DepthProcessError{Kind::BlockTooLong, main_left.size(), spec_.max_block_frames()});
    }
    if (!frame_runs()) return {};  // no frame of this block would run
    for (std::size_t i = 0; i < main_left.size(); ++i) {
        process_sidechain_frame(sidechain_left[i], sidechain_right[i], main_left[i], main_right[i]);
    }
    return {};
}

}  // namespace orvel_full_dsp
