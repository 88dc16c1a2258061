#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orvel_core {

// Refusal of AudioSpec::new; each variant carries the offending value.
struct AudioSpecError {
    enum class Kind { UnsupportedSampleRate, UnsupportedMaximumBlockFrames, UnsupportedLanes };
    Kind kind;
    std::uint64_t value;  // sample_rate_hz, max_block_frames or lanes, by kind

    bool operator==(const AudioSpecError&) const = default;
};
std::string to_string(const AudioSpecError& error);

// A validated audio geometry. The only way to obtain one is AudioSpec::create
// (the `new` of the design), so every instance lies in the supported ranges.
class AudioSpec {
public:
    static constexpr std::uint32_t k_max_block_frames = 1024;

    static std::expected<AudioSpec, AudioSpecError> create(std::uint32_t sample_rate_hz, std::uint64_t max_block_frames,
                                                           std::uint16_t lanes) noexcept;

    std::uint32_t sample_rate_hz() const noexcept { return sample_rate_hz_; }
    std::uint64_t max_block_frames() const noexcept { return max_block_frames_; }
    std::uint16_t lanes() const noexcept { return lanes_; }

    bool operator==(const AudioSpec&) const = default;

private:
    AudioSpec(std::uint32_t rate, std::uint64_t block, std::uint16_t lanes) noexcept
        : sample_rate_hz_(rate), max_block_frames_(block), lanes_(lanes) {}

    std::uint32_t sample_rate_hz_;
    std::uint64_t max_block_frames_;
    std::uint16_t lanes_;
};
std::string to_string(const AudioSpec& spec);

// True for exactly 44100, 48000, 88200 and 96000 Hz.
constexpr bool is_supported_sample_rate(std::uint32_t rate) noexcept {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// The fatal check for code that switches on a prepared rate.
[[noreturn]] void unsupported_rate_in_prepared_object(std::uint32_t rate) noexcept;

}  // namespace orvel_core
