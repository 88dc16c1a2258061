#pragma once

// The command-line host's audio files: planar float samples with their rate.
// Linux reads every format libsndfile knows; Windows reads WAV files
// (platform/wav). Both write 32-bit float WAV. Failures are reported on
// standard error.

#include <optional>
#include <string>
#include <vector>

namespace clap_host_tool {

struct Audio {
    std::vector<std::vector<float>> channels;
    double rate = 48000.0;
};

std::optional<Audio> read_audio_file(const std::string& path);
bool write_float_wav(const std::string& path, const Audio& audio);

}  // namespace clap_host_tool
