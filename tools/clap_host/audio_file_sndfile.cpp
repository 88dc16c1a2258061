/*
 * Reads and writes audio files through libsndfile, converting between its interleaved samples and
 * the planar channels of Audio. Each function opens its own handle, moves all frames in a single
 * call and closes the handle before returning.
 */
#include <sndfile.h>

#include <cstdio>

#include "tools/clap_host/audio_file.hpp"

namespace clap_host_tool {

std::optional<Audio> read_audio_file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // No handle exists after a failed open; with a null one, sf_strerror describes the most
        // recent open failure.
        std::fprintf(stderr, "clap_host: cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return std::nullopt;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Audio audio;
    audio.rate = info.samplerate;
    // Sized by the frames actually read, so a short read yields shorter channels and not a silent
    // tail.
    audio.channels.assign(info.channels, std::vector<float>(static_cast<std::size_t>(got)));
    for (sf_count_t f = 0; f < got; ++f) {
        for (int c = 0; c < info.channels; ++c) audio.channels[c][f] = interleaved[f * info.channels + c];
    }
    return audio;
}

bool write_float_wav(const std::string& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.rate);
    info.channels = static_cast<int>(audio.channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "clap_host: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const std::size_t frames = audio.channels.empty() ? 0 : audio.channels[0].size();
    std::vector<float> interleaved(frames * audio.channels.size());
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < audio.channels.size(); ++c) {
            interleaved[f * audio.channels.size() + c] = audio.channels[c][f];
        }
    }
    // Counted in frames, not samples. The handle is closed whether or not the count matches.
    const bool ok =
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    sf_close(file);
    return ok;
}

}  // namespace clap_host_tool
