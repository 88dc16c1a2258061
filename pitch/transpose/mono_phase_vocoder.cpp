#include "pitch/transpose/mono_phase_vocoder.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "pitch/transpose/transpose_storage.hpp"
#include "platform/fatal.hpp"

namespace orvel_transpose {

namespace {

constexpr float k_pi = std::numbers::pi_v<float>;
constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
constexpr float k_transient_flux_share = 0.48f;
constexpr float k_transient_floor = 1e-8f;
constexpr float k_silent_weight = 1e-12f;
constexpr float k_peak_dominance = 1.15f;
constexpr std::uint64_t k_peak_reach = 4;

// Whether bin k moves with bin `peak`: within k_peak_reach bins of it, and
// not past the bin halfway to the neighbouring peak on its side (`gap` bins
// away, 0 for none) once the two peaks have moved closer by `ratio`.
bool moves_with_peak(std::uint64_t k, std::uint64_t peak, std::uint64_t gap, float ratio) noexcept {
    const std::uint64_t distance = k > peak ? k - peak : peak - k;
    if (distance > k_peak_reach) return false;
    return gap == 0 || 2.0f * static_cast<float>(distance) <= ratio * static_cast<float>(gap);
}

template <typename T>
void zero(platform::AlignedBuffer<T>& buffer) noexcept {
    std::fill(buffer.data(), buffer.data() + buffer.size(), T{});
}

constexpr std::size_t k_split_steps = MonoPhaseVocoder::k_split_table - 1;

// How loud a steady partial comes out when its moved peak lands a fraction
// f of a bin above a bin and is split linearly between the two (weights
// 1 - f and f), relative to one that lands on a bin: the two copies are
// f and 1 - f bins off the partial's frequency, so inside each frame they
// drift apart in phase towards its edges, and the overlapping frames
// (square-root Hann windows, `overlap` frames per sample) add what is left.
// The RMS over the output, from a continuous model of one hop.
double split_level(double f, std::uint64_t overlap) {
    constexpr std::size_t k_points = 256;
    const double pi = std::numbers::pi;
    double power = 0.0;
    for (std::size_t i = 0; i < k_points; ++i) {
        const double start = (static_cast<double>(i) + 0.5) / static_cast<double>(k_points * overlap);
        std::complex<double> sum = 0.0;
        double weight = 0.0;
        for (std::uint64_t j = 0; j < overlap; ++j) {
            const double x = start + static_cast<double>(j) / static_cast<double>(overlap);  // 0..1 in the frame
            const double w2 = 0.5 - 0.5 * std::cos(2.0 * pi * x);
            const double theta = 2.0 * pi * (x - 0.5);
            sum += w2 * ((1.0 - f) * std::polar(1.0, -f * theta) + f * std::polar(1.0, (1.0 - f) * theta));
            weight += w2;
        }
        power += std::norm(sum) / (weight * weight);
    }
    return std::sqrt(power / static_cast<double>(k_points));
}

platform::RealFft32 plan_fft(std::uint64_t length) {
    auto fft = platform::RealFft32::plan(static_cast<std::size_t>(length));
    if (!fft) platform::fatal("transposer transform plan", to_string(fft.error()));
    return std::move(*fft);
}

}  // namespace

float scalar_phase_cos(float phase) noexcept { return std::cos(phase); }
float scalar_phase_sin(float phase) noexcept { return std::sin(phase); }

float wrap_phase(float value) noexcept {
    if (!std::isfinite(value)) return value;
    float r = std::fmod(value, k_two_pi);
    if (r > k_pi) {
        r -= k_two_pi;
    } else if (r < -k_pi) {
        r += k_two_pi;
    }
    return r;
}

SpectrumCache::SpectrumCache(std::uint64_t bins) {
    for (Entry& entry : entries_) entry.bins = zeroed_storage<Complex32>(bins);
}

void SpectrumCache::invalidate() noexcept {
    for (Entry& entry : entries_) {
        entry.valid = false;
        entry.key = 0;
    }
}

MonoPhaseVocoder::MonoPhaseVocoder(std::uint64_t frame_length, std::uint64_t hop, Shift shift,
                                   bool first_transient_only)
    : n_(frame_length),
      hop_(hop),
      bins_(frame_length / 2 + 1),
      fft_(plan_fft(frame_length)),
      window_(zeroed_storage<float>(frame_length)),
      input_ring_(zeroed_storage<float>(frame_length)),
      output_ring_(zeroed_storage<float>(4 * frame_length)),
      frame_(zeroed_storage<float>(frame_length)),
      spectrum_(zeroed_storage<Complex32>(bins_)),
      synthesis_(zeroed_storage<Complex32>(bins_)),
      previous_phase_(zeroed_storage<float>(bins_)),
      synthesis_phase_(zeroed_storage<float>(bins_)),
      previous_magnitude_(zeroed_storage<float>(bins_)),
      magnitude_(zeroed_storage<float>(bins_)),
      weight_(zeroed_storage<float>(bins_)),
      weighted_frequency_(zeroed_storage<float>(bins_)),
      weighted_cos_(zeroed_storage<float>(bins_)),
      weighted_sin_(zeroed_storage<float>(bins_)),
      locked_phase_(zeroed_storage<float>(bins_)),
      new_phase_(zeroed_storage<float>(bins_)),
      frequency_(zeroed_storage<float>(bins_)),
      peaks_(zeroed_storage<std::uint64_t>(bins_)),
      first_transient_only_(first_transient_only) {
    const float n = static_cast<float>(n_);
    for (std::uint64_t i = 0; i < n_; ++i) {
        const float hann = 0.5f - 0.5f * std::cos(k_two_pi * static_cast<float>(i) / n);
        window_[i] = std::sqrt(std::max(hann, 0.0001f));
    }
    const std::uint64_t overlap = std::max<std::uint64_t>(1, n_ / std::max<std::uint64_t>(1, hop_));
    for (std::size_t i = 0; i < k_split_table; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(k_split_steps);
        split_makeup_[i] = static_cast<float>(1.0 / split_level(f, overlap));
    }
    reset_to_shift(shift);
}

float MonoPhaseVocoder::split_makeup(float f) const noexcept {
    const float at = f * static_cast<float>(k_split_steps);
    const auto i = std::min(static_cast<std::size_t>(at), k_split_steps - 1);
    const float frac = at - static_cast<float>(i);
    return split_makeup_[i] + frac * (split_makeup_[i + 1] - split_makeup_[i]);
}

void MonoPhaseVocoder::reset_to_shift(Shift shift) noexcept {
    ratio_ = std::exp2(static_cast<float>(shift) / 12.0f);
    zero(input_ring_);
    zero(output_ring_);
    zero(frame_);
    zero(spectrum_);
    zero(synthesis_);
    zero(previous_phase_);
    zero(synthesis_phase_);
    zero(previous_magnitude_);
    zero(magnitude_);
    zero(weight_);
    zero(weighted_frequency_);
    zero(weighted_cos_);
    zero(weighted_sin_);
    zero(locked_phase_);
    zero(new_phase_);
    zero(frequency_);
    zero(peaks_);
    write_index_ = 0;
    fill_ = 0;
    hop_count_ = 0;
    read_position_ = 0;
    last_frame_transient_ = false;
}

float MonoPhaseVocoder::process_sample(float x, std::uint64_t key, SpectrumCache* cache, int channel) noexcept {
    float& slot = output_ring_[read_position_ % (4 * n_)];
    const float y = slot;
    slot = 0.0f;
    input_ring_[write_index_] = x;
    write_index_ = write_index_ + 1 == n_ ? 0 : write_index_ + 1;
    fill_ = std::min(n_, fill_ + 1);
    hop_count_ += 1;
    if (fill_ == n_ && hop_count_ >= hop_) {
        run_frame(read_position_, key, cache, channel);
        hop_count_ = 0;
    }
    read_position_ += 1;
    return 0.5f * y;
}

void MonoPhaseVocoder::run_frame(std::uint64_t position, std::uint64_t key, SpectrumCache* cache,
                                 int channel) noexcept {
    analyse(key, cache, channel);
    zero(synthesis_);
    zero(weight_);
    zero(weighted_frequency_);
    zero(weighted_cos_);
    zero(weighted_sin_);
    const bool transient = detect_transient();
    const bool phase_reset = transient_reset_enabled_ && transient && !(first_transient_only_ && last_frame_transient_);
    last_frame_transient_ = transient;
    accumulate_shifted_bins();
    choose_phases(phase_reset);
    lock_phases_to_peaks();
    synthesise();
    overlap_add(position);
}

void MonoPhaseVocoder::analyse(std::uint64_t key, SpectrumCache* cache, int channel) noexcept {
    SpectrumCache::Entry* entry = cache != nullptr ? &cache->entries_[channel] : nullptr;
    if (entry != nullptr && entry->valid && entry->key == key) {
        std::copy(entry->bins.data(), entry->bins.data() + bins_, spectrum_.data());
        return;
    }
    for (std::uint64_t i = 0; i < n_; ++i) {
        std::uint64_t at = write_index_ + i;
        if (at >= n_) at -= n_;
        frame_[i] = input_ring_[at] * window_[i];
    }
    fft_.forward({frame_.data(), n_}, {spectrum_.data(), bins_});
    if (entry != nullptr) {
        std::copy(spectrum_.data(), spectrum_.data() + bins_, entry->bins.data());
        entry->valid = true;
        entry->key = key;
    }
}

bool MonoPhaseVocoder::detect_transient() noexcept {
    float flux = 0.0f;
    float total = 0.0f;
    for (std::uint64_t k = 0; k < bins_; ++k) {
        const float m = std::hypot(spectrum_[k].real(), spectrum_[k].imag());
        magnitude_[k] = m;
        flux += std::max(m - previous_magnitude_[k], 0.0f);
        total += m;
        previous_magnitude_[k] = m;
    }
    return total > k_transient_floor && flux / total > k_transient_flux_share;
}

// The measured frequency of every bin (in bins) and the spectral peaks.
std::uint64_t MonoPhaseVocoder::measure_bins() noexcept {
    const float u = k_two_pi * static_cast<float>(hop_) / static_cast<float>(n_);
    const float bins_per_radian = static_cast<float>(n_) / (k_two_pi * static_cast<float>(hop_));
    for (std::uint64_t k = 0; k < bins_; ++k) {
        const float kf = static_cast<float>(k);
        const float phi = std::atan2(spectrum_[k].imag(), spectrum_[k].real());
        const float d = wrap_phase(phi - previous_phase_[k] - u * kf);
        previous_phase_[k] = phi;
        frequency_[k] = kf + d * bins_per_radian;
    }
    std::uint64_t count = 0;
    for (std::uint64_t k = 1; k + 1 < bins_; ++k) {
        const float m = magnitude_[k];
        if (m > magnitude_[k - 1] && m >= magnitude_[k + 1]) peaks_[count++] = k;
    }
    return count;
}

// Each bin near a peak moves with the peak of its region (the bins nearer
// to that peak than to its neighbours) by the peak's frequency change, so
// the shape of a peak and the phases of its bins relative to one another
// stay as analysed. Every other bin goes to its own position times the
// ratio, carrying its own measured frequency, so it lands between the moved
// peaks as it lay between the analysed ones. A bin moved with a peak lands
// as far from that moved peak as it lay from the analysed one, but the
// peaks come closer by the ratio: an octave down, the edge of a region
// halfway between two peaks lands right on the neighbouring moved peak, and
// its share, carrying the other peak's frequency, pulls that bin's phase
// advance away (two tones a twelfth apart came out up to 130 cents off).
// So a bin moves with its peak only within k_peak_reach bins of it (farther
// out it holds none of its main lobe) and only while it stays on its
// peak's side of halfway between the moved peaks.
// A bin's phase enters the sums turned by pi for odd bins: the frame is not
// centred, so the bins of one steady partial alternate in phase, and turned
// they add up instead of cancelling where two of them land in one bin.
void MonoPhaseVocoder::accumulate_shifted_bins() noexcept {
    const std::uint64_t half = n_ / 2;
    const std::uint64_t peak_count = measure_bins();
    std::uint64_t peak = 0;
    for (std::uint64_t k = 0; k < bins_; ++k) {
        while (peak + 1 < peak_count && peaks_[peak] + peaks_[peak + 1] < 2 * k) ++peak;
        bool with_peak = false;
        if (peak_count != 0) {
            const std::uint64_t p = peaks_[peak];
            std::uint64_t gap = 0;
            if (k > p && peak + 1 < peak_count) gap = peaks_[peak + 1] - p;
            if (k < p && peak > 0) gap = p - peaks_[peak - 1];
            with_peak = moves_with_peak(k, p, gap, ratio_);
        }
        const float kf = static_cast<float>(k);
        const float c = frequency_[with_peak ? peaks_[peak] : k];
        const float t = with_peak ? kf + (ratio_ - 1.0f) * c : kf * ratio_;
        if (!(t > -static_cast<float>(half))) continue;
        const float m = magnitude_[k];
        const float j_float = std::floor(t);
        const float f = t - j_float;
        const float makeup = split_makeup(f);
        const float g = ratio_ * (c > 0.0f ? c : 0.0f);
        const float phi = previous_phase_[k];
        const float turn = (k & 1) != 0 ? -1.0f : 1.0f;
        const float cos_phi = turn * scalar_phase_cos(phi);
        const float sin_phi = turn * scalar_phase_sin(phi);
        // A share that lands below 0 Hz is the mirror image of the partial
        // there: it joins the bin at the opposite position, conjugated.
        const auto add = [&](float position, float share) noexcept {
            if (!(share > 0.0f)) return;
            const float at = std::fabs(position);
            if (!(at <= static_cast<float>(half))) return;
            const auto bin = static_cast<std::uint64_t>(at);
            weight_[bin] += share;
            weighted_frequency_[bin] += g * share;
            weighted_cos_[bin] += share * cos_phi;
            weighted_sin_[bin] += share * (position < 0.0f ? -sin_phi : sin_phi);
        };
        add(j_float, makeup * m * (1.0f - f));
        if (f != 0.0f) add(j_float + 1.0f, makeup * m * f);
    }
}

void MonoPhaseVocoder::choose_phases(bool phase_reset) noexcept {
    const float u = k_two_pi * static_cast<float>(hop_) / static_cast<float>(n_);
    for (std::uint64_t k = 0; k < bins_; ++k) {
        const float w = weight_[k];
        if (w <= k_silent_weight) {
            locked_phase_[k] = 0.0f;
            new_phase_[k] = synthesis_phase_[k];
            continue;
        }
        const float turn = (k & 1) != 0 ? -1.0f : 1.0f;
        locked_phase_[k] = std::atan2(turn * weighted_sin_[k], turn * weighted_cos_[k]);
        new_phase_[k] =
            phase_reset ? locked_phase_[k] : wrap_phase(u * (weighted_frequency_[k] / w) + synthesis_phase_[k]);
    }
}

void MonoPhaseVocoder::lock_phases_to_peaks() noexcept {
    const std::uint64_t half = n_ / 2;
    for (std::uint64_t k = 1; k + 1 <= half; ++k) {
        const std::uint64_t low = k >= k_peak_reach ? k - k_peak_reach : 0;
        const std::uint64_t high = std::min(half, k + k_peak_reach);
        std::uint64_t q = k;
        for (std::uint64_t i = low; i <= high; ++i) {
            if (weight_[i] > weight_[q]) q = i;
        }
        if (q != k && weight_[q] > k_peak_dominance * weight_[k]) {
            new_phase_[k] = wrap_phase(wrap_phase(locked_phase_[k] - locked_phase_[q]) + new_phase_[q]);
        }
    }
}

void MonoPhaseVocoder::synthesise() noexcept {
    for (std::uint64_t k = 0; k < bins_; ++k) {
        synthesis_phase_[k] = new_phase_[k];
        const float w = weight_[k];
        synthesis_[k] = Complex32(w * scalar_phase_cos(new_phase_[k]), w * scalar_phase_sin(new_phase_[k]));
    }
    synthesis_[0].imag(0.0f);
    synthesis_[bins_ - 1].imag(0.0f);
    fft_.inverse({synthesis_.data(), bins_}, {frame_.data(), n_});
}

void MonoPhaseVocoder::overlap_add(std::uint64_t position) noexcept {
    const std::uint64_t ring = 4 * n_;
    const float n = static_cast<float>(n_);
    std::uint64_t at = (position + 1) % ring;
    for (std::uint64_t i = 0; i < n_; ++i) {
        output_ring_[at] += window_[i] * frame_[i] / n;
        at = at + 1 == ring ? 0 : at + 1;
    }
}

}  // namespace orvel_transpose
