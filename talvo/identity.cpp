/*
 * Maps a plug-in kind to a constant array of feature strings with static storage, so a caller can
 * keep the span without owning it.
 */
#include "talvo/identity.hpp"

namespace talvo {

namespace {
constexpr const char* k_audio_effect[] = {"audio-effect", nullptr};
constexpr const char* k_instrument[] = {"instrument", "synthesizer", nullptr};
constexpr const char* k_note_effect[] = {"note-effect", nullptr};
constexpr const char* k_analyzer[] = {"analyzer", "audio-effect", nullptr};
constexpr const char* k_utility[] = {"utility", "audio-effect", nullptr};
}  // namespace

// Each span covers its whole array, closing null included: Instrument gives size 3 for two
// features.
std::span<const char* const> clap_features(PluginKind kind) noexcept {
    switch (kind) {
        case PluginKind::AudioEffect: return k_audio_effect;
        case PluginKind::Instrument: return k_instrument;
        case PluginKind::NoteEffect: return k_note_effect;
        case PluginKind::Analyzer: return k_analyzer;
        case PluginKind::Utility: return k_utility;
    }
    return k_audio_effect;
}

}  // namespace talvo
