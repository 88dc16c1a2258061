#pragma once

// The pitch-tracked depth engine: adds a sine an octave below the played note
// to a stereo signal. It tracks the pitch of a stereo sidechain (or of the
// signal itself) with a decimated, windowed difference-function analysis that
// advances at most 128 elementary steps per frame, locks onto a note after two
// agreeing readings, follows the sidechain's envelope, and fades the sine in
// over 12 ms and out over 90 ms (after five readings without pitch or 80 ms
// of sidechain silence).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/amp_chain/sine_table.hpp"
#include "effects/amp_chain/stereo_counters.hpp"
#include "effects/amp_chain/values.hpp"
#include "effects/common/setter_result.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_full_dsp {

// The frequencies and gain that shape the engine.
struct FullDepthTuning {
    double min_frequency_hz;       // lowest accepted pitch (gives the longest lag)
    double max_frequency_hz;       // highest accepted pitch (gives the shortest lag)
    double analysis_high_pass_hz;  // one-pole high pass of the sidechain analysis
    double analysis_low_pass_hz;   // two one-pole low passes of the sidechain analysis
    double output_high_pass_hz;    // one-pole high pass of the synthesised sine
    double synthesis_low_pass_hz;  // two one-pole low passes of the synthesised sine
    double low_gain_start_hz;      // below it the synthesis gain is low_gain; 0 switches the ramp off
    double low_gain_end_hz;        // above it the synthesis gain is 1
    double octave_check_floor_hz;  // > 0 switches the octave checks on; lowest half-frequency accepted
    float low_gain;

    static constexpr FullDepthTuning default_tuning() noexcept {
        return {55.0, 220.0, 45.0, 230.0, 24.0, 96.0, 0.0, 0.0, 0.0, 1.0f};
    }
    // The tuning of the low-end synthesis.
    static constexpr FullDepthTuning low_end() noexcept {
        return {44.0, 220.0, 24.0, 230.0, 14.0, 96.0, 29.0, 60.0, 28.0, 0.0f};
    }
    bool operator==(const FullDepthTuning&) const = default;
};

enum class DepthTuningField : std::uint8_t {
    MinFrequency,
    MaxFrequency,
    AnalysisHighPass,
    AnalysisLowPass,
    OutputHighPass,
    SynthesisLowPass,
    LowGainStart,
    LowGainEnd,
    OctaveCheckFloor,
    LowGain,
};
std::string to_string(DepthTuningField field);

// Refusal of prepare: a lane count other than 2, or a tuning the engine
// cannot run (non-finite, a frequency not above 0, max below min, a negative
// gain-ramp or octave field, a lag range outside the difference table, or an
// analysis that cannot finish within its interval).
struct DepthPrepareError {
    enum class Kind : std::uint8_t { UnsupportedLanes = 0, InvalidTuning = 1 };
    Kind kind;
    std::uint16_t lanes = 0;                                  // UnsupportedLanes
    DepthTuningField field = DepthTuningField::MinFrequency;  // InvalidTuning
    bool operator==(const DepthPrepareError&) const = default;
};
// "UnsupportedLanes(1)" or "InvalidTuning(MinFrequency)"
std::string to_string(const DepthPrepareError& error);

// Refusal of a block, checked before anything is touched.
struct DepthProcessError {
    enum class Kind : std::uint8_t {
        MainLengthMismatch = 0,       // main left and right lengths
        SidechainLengthMismatch = 1,  // sidechain left and right lengths
        SidechainMainMismatch = 2,    // sidechain and main lengths
        BlockTooLong = 3,             // length and maximum
    };
    Kind kind;
    std::uint64_t first;
    std::uint64_t second;
    bool operator==(const DepthProcessError&) const = default;
};
std::string to_string(const DepthProcessError& error);

// The constants an engine derives from its rate and tuning.
struct DepthGeometry {
    std::uint32_t decimation;         // u: 7, 8, 14, 16 at the four rates
    std::uint32_t decimated_rate;     // w = rate / u
    std::size_t shortest_lag;         // max(1, floor(w / max))
    std::size_t longest_lag;          // ceil(w / min)
    std::uint32_t analysis_interval;  // 32 u frames between analyses
    std::uint32_t fade_in_frames;     // ceil(rate x 12 / 1000)
    std::uint32_t fade_out_frames;    // ceil(rate x 90 / 1000)
    std::uint32_t silence_frames;     // ceil(rate x 80 / 1000)
};
DepthGeometry depth_geometry(std::uint32_t sample_rate_hz, const FullDepthTuning& tuning) noexcept;

// The most elementary steps one analysis can take at this rate and tuning
// (copy, energy, every difference term up to the longest lag + 1, the
// normalisation, the three scans, the refinement, the accumulation and the
// verdict).
std::uint64_t worst_case_analysis_steps(std::uint32_t sample_rate_hz, const FullDepthTuning& tuning) noexcept;

// The synthesis gain at a tracked pitch: 1, or between low_gain (at and
// below low_gain_start_hz) and 1 (at low_gain_end_hz and above) when the
// tuning's ramp is on.
double depth_pitch_gain(const FullDepthTuning& tuning, double frequency_hz) noexcept;

// A reading handed to the tracker: a period in full-rate samples and a level.
struct DepthReading {
    double period;
    float level;
};

struct DepthTracker {
    bool tracking = false;
    double last_period = 0.0;
    bool locked = false;
    double smoothed_period = 0.0;
    bool pending = false;
    double pending_period = 0.0;
    float pending_level = 0.0f;
    bool octave_hold = false;
    double held_period = 0.0;
    std::uint8_t octave_hold_counter = 0;
    std::uint8_t agreement = 0;  // saturating
    std::uint8_t misses = 0;     // saturating
};

class PreparedFullDepth {
public:
    static constexpr std::size_t k_ring = 256;
    static constexpr std::size_t k_difference_entries = 160;
    static constexpr std::uint32_t k_steps_per_frame = 128;
    static constexpr std::uint32_t k_pushes_per_analysis = 32;

    enum class AnalysisState : std::uint8_t { Idle, Running, Found };
    enum class AnalysisStep : std::uint8_t {
        Copy,
        Energy,
        Difference,
        Normalise,
        TooHigh,
        FirstDip,
        Minimum,
        Refine,
        Accumulate,
        Verdict,
    };

    // The default tuning. Both start with the synthesis level 0.75 x amount^1.5.
    static std::expected<PreparedFullDepth, DepthPrepareError> prepare(const orvel_core::AudioSpec& spec,
                                                                       FullDepthAmount amount);
    static std::expected<PreparedFullDepth, DepthPrepareError> prepare_with_tuning(const orvel_core::AudioSpec& spec,
                                                                                   FullDepthAmount amount,
                                                                                   const FullDepthTuning& tuning);

    // An unchanged amount does nothing; another ramps the synthesis level to
    // 0.75 x sqrt(x) over 20 ms.
    void set_target(FullDepthAmount amount) noexcept;
    orvel_effects::SetterResult try_set_target(float amount) noexcept;

    // The signal is its own sidechain.
    std::expected<void, DepthProcessError> process_planar_in_place(std::span<float> left,
                                                                   std::span<float> right) noexcept;
    // The sidechain is analysed; the main pair receives the synthesis.
    std::expected<void, DepthProcessError> process_sidechain_planar_in_place(std::span<const float> sidechain_left,
                                                                             std::span<const float> sidechain_right,
                                                                             std::span<float> main_left,
                                                                             std::span<float> main_right) noexcept;
    // One frame of the above.
    void process_sidechain_frame(float sidechain_left, float sidechain_right, float& main_left,
                                 float& main_right) noexcept;

    // Every state and counter as prepared; the level lands on its target.
    void reset() noexcept;

    float raw_amount() const noexcept { return raw_amount_; }
    const orvel_core::LinearGainRamp& synthesis_level() const noexcept { return synthesis_level_; }
    const StereoEffectCounters& counters() const noexcept { return counters_; }
    const DepthGeometry& geometry() const noexcept { return geometry_; }
    const FullDepthTuning& tuning() const noexcept { return tuning_; }
    const DepthTracker& tracker() const noexcept { return tracker_; }
    AnalysisState analysis_state() const noexcept { return job_.state; }
    std::uint64_t analyses_started() const noexcept { return sequence_counter_; }
    // The elementary steps the last finished analysis took.
    std::uint32_t last_analysis_steps() const noexcept { return last_analysis_steps_; }
    float fade_gain() const noexcept { return synth_.fade_gain; }
    std::uint32_t fade_in_left() const noexcept { return synth_.fade_in_left; }
    std::uint32_t fade_out_left() const noexcept { return synth_.fade_out_left; }
    float note_level() const noexcept { return synth_.note_level; }
    std::size_t followed_channel() const noexcept { return followed_; }

    // For tests: hands a reading (or none) to the tracker as an analysis would.
    void commit_analysis_for_testing(std::optional<DepthReading> reading) noexcept { commit_analysis(reading); }

private:
    struct OnePoleHighPass {
        double y = 0.0;
        double x = 0.0;
    };
    struct SidechainChannel {
        OnePoleHighPass high_pass;
        double low_pass_1 = 0.0;
        double low_pass_2 = 0.0;
        double envelope = 0.0;
    };
    struct AnalysisJob {
        AnalysisState state = AnalysisState::Idle;
        AnalysisStep step = AnalysisStep::Copy;
        std::uint64_t sequence = 0;
        double effective_rate = 0.0;
        double min_frequency_hz = 0.0;
        double max_frequency_hz = 0.0;
        double octave_check_floor_hz = 0.0;
        std::size_t shortest_lag = 1;
        std::size_t longest_lag = 1;
        std::size_t start = 0;
        std::array<float, k_ring> buffer{};
        std::array<double, k_difference_entries> difference{};
        std::size_t index = 0;
        std::size_t lag = 0;
        double sum = 0.0;  // the energy, a difference, or the normalisation's running sum
        double minimum = 0.0;
        std::size_t best_lag = 0;
        double period = 0.0;  // refined, in decimated samples
        std::size_t round_period = 0;
        std::size_t round_double_period = 0;
        double sine = 0.0, cosine = 0.0, energy = 0.0, weight = 0.0;
        double half_sine = 0.0, half_cosine = 0.0;
        double octave_1 = 0.0, octave_2 = 0.0;
        std::size_t octave_1_count = 0, octave_2_count = 0;
        std::uint32_t steps = 0;  // elementary steps taken so far
    };
    struct Synthesis {
        double phase = 0.0;
        double low_pass_1 = 0.0;
        double low_pass_2 = 0.0;
        OnePoleHighPass high_pass;
        float note_level = 0.0f;
        float fade_gain = 0.0f;
        std::uint32_t fade_in_left = 0;
        std::uint32_t fade_out_left = 0;
        float fade_out_step = 0.0f;
    };
    struct Coefficients {
        double analysis_high_pass;
        double analysis_low_pass;
        double output_high_pass;
        double synthesis_low_pass;
        double attack;
        double release;
    };
    // What one call of analysis_step did: one step, a free move between
    // phases, the end of the job (its last step), or a fault.
    enum class StepOutcome : std::uint8_t { Continue, Moved, Finished, Fault };

    PreparedFullDepth(const orvel_core::AudioSpec& spec, FullDepthAmount amount, const FullDepthTuning& tuning);

    bool frame_runs() const noexcept { return synthesis_level_.running() || raw_amount_ != 0.0f; }
    void frame_step(float sl, float sr, float& ml, float& mr) noexcept;
    bool run_sidechain(float sl, float sr, float& followed_sample) noexcept;
    bool advance_analysis() noexcept;
    void push_decimated(float sample) noexcept;
    void start_analysis() noexcept;
    StepOutcome analysis_step() noexcept;
    StepOutcome finish_without_pitch() noexcept;
    StepOutcome verdict() noexcept;
    bool dip_at(std::size_t lag) const noexcept;
    void commit_analysis(std::optional<DepthReading> reading) noexcept;
    void lock(double period, float level) noexcept;
    void start_fade_out() noexcept;
    float synthesise() noexcept;
    void add_synthesis(float y, float& ml, float& mr) noexcept;
    void clear_analysis() noexcept;
    void clear_synthesis() noexcept;
    void clear_engine() noexcept;
    void fault(float ml, float mr, float& out_left, float& out_right) noexcept;

    orvel_core::AudioSpec spec_;
    FullDepthTuning tuning_;
    DepthGeometry geometry_;
    Coefficients coefficients_;
    SineTable sine_;
    std::vector<double> hann_;
    orvel_core::LinearGainRamp synthesis_level_;
    float raw_amount_;
    std::uint32_t ramp_frames_;
    StereoEffectCounters counters_;
    DepthTracker tracker_;
    AnalysisJob job_;
    std::uint64_t sequence_counter_ = 0;
    bool miss_at_end_of_frame_ = false;
    std::uint32_t last_analysis_steps_ = 0;
    std::array<float, k_ring> ring_{};
    std::size_t ring_write_ = 0;
    std::size_t ring_fill_ = 0;
    std::uint32_t pushes_since_start_ = 0;
    std::uint32_t decimation_count_ = 0;
    std::array<SidechainChannel, 2> sidechain_{};
    std::size_t followed_ = 0;
    Synthesis synth_;
    std::uint64_t silent_frames_ = 0;
};

}  // namespace orvel_full_dsp
