/*
 * Turns the bytes of a saved state into parameter values in a RecallTarget. load_state_committed
 * checks and decodes the frame, tests the recall limits and has the target validate the recall;
 * only then does it commit on the recall owner and restore the values. Each refusal returns before
 * the commit. load_state takes the same path and drops the generation.
 */
#include "plugin/state/state_load.hpp"

#include "platform/text_form.hpp"

namespace quorl_state {

std::string to_string(const RecallError& error) { return platform::text_single("RecallError", error.message); }

// The returned views point at string literals, so they stay valid after the recall is gone.
std::optional<std::string_view> recall_limit_error(const Recall& recall) noexcept {
    if (recall.values.size() > k_max_frame_parameters) return "too many state parameters";
    if (recall.persist.size() > k_max_persist_bytes || !check_persist_blob(recall.persist)) {
        return "invalid persisted-state framing";
    }
    if (recall.custom && recall.custom->size() > k_max_custom_bytes) return "custom state exceeds ingress limit";
    return std::nullopt;
}

std::string to_string(const StateLoadError& error) {
    switch (error.kind) {
        case StateLoadErrorKind::NotAFrame: return "NotAFrame";
        case StateLoadErrorKind::OtherPlugin: return "OtherPlugin";
        case StateLoadErrorKind::Frame: return platform::text_single("Frame", to_string(error.frame));
        case StateLoadErrorKind::Refused: return platform::text_single("Refused", error.message);
    }
    return "Unknown";
}

std::expected<void, StateLoadError> load_state(std::span<const std::uint8_t> bytes, std::uint64_t expected_hash,
                                               RecallTarget& target, std::FILE* diagnostics) {
    auto loaded = load_state_committed(bytes, expected_hash, target, diagnostics);
    if (!loaded) return std::unexpected(loaded.error());
    return {};
}

std::expected<std::uint64_t, StateLoadError> load_state_committed(std::span<const std::uint8_t> bytes,
                                                                  std::uint64_t expected_hash, RecallTarget& target,
                                                                  std::FILE* diagnostics) {
    auto owner = check_state_frame(bytes, expected_hash);
    if (!owner) {
        const StateFrameError& frame = owner.error();
        std::string line;
        if (frame.kind == StateFrameErrorKind::UnknownVersion) {
            line = "talvo: state blob carries envelope version " + platform::to_text(frame.version) +
                   "; this build reads version 1 - load failed\n";
        } else {
            line = "talvo: state blob failed bounded framing (" + std::string(name(frame.kind)) + ")\n";
        }
        // A null stream turns the report off; the caller still gets the error.
        if (diagnostics != nullptr) {
            std::fputs(line.c_str(), diagnostics);
            std::fflush(diagnostics);
        }
        return std::unexpected(StateLoadError{StateLoadErrorKind::Frame, frame, {}});
    }
    if (*owner == FrameOwner::NotAFrame) return std::unexpected(StateLoadError{StateLoadErrorKind::NotAFrame});
    if (*owner == FrameOwner::OtherPlugin) return std::unexpected(StateLoadError{StateLoadErrorKind::OtherPlugin});

    std::optional<Recall> recall = read_state_frame(bytes, expected_hash);
    // The same bytes and hash passed the check above, so this test only guards the dereferences
    // below.
    if (!recall) return std::unexpected(StateLoadError{StateLoadErrorKind::NotAFrame});
    if (auto limit = recall_limit_error(*recall)) {
        return std::unexpected(StateLoadError{StateLoadErrorKind::Refused, {}, std::string(*limit)});
    }
    if (auto valid = target.validate_recall(*recall); !valid) {
        return std::unexpected(StateLoadError{StateLoadErrorKind::Refused, {}, valid.error().message});
    }
    // Validation comes first because it can still refuse, and a refused recall must not advance
    // the generation. An owner at 4 moves to 5 here, which is what lets the audio thread accept a
    // recall noted at 4. The target must supply a non-null owner.
    const std::uint64_t generation = target.recall_owner()->commit();
    target.restore_values(recall->values);
    // This is the number from our own commit, not a fresh read, so a later commit elsewhere cannot
    // change it.
    return generation;
}

}  // namespace quorl_state
