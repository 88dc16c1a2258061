#pragma once

// Loading a host state into a parameter record: check the frame, report the
// two framing diagnostics on the error stream, ignore foreign input silently,
// then validate the recall, commit it on the recall owner and apply the values.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plugin/state/recall_owner.hpp"
#include "plugin/state/state_frame.hpp"

namespace quorl_state {

// A recall refused by the record; the message says which limit it broke.
struct RecallError {
    std::string message;

    bool operator==(const RecallError&) const = default;
};
std::string to_string(const RecallError& error);  // "RecallError(too many state parameters)"

// The recall limits: at most 65536 values, a persisted blob of at most 64 MiB
// with valid framing, custom state of at most 64 MiB. The message of the first
// limit broken, or none.
std::optional<std::string_view> recall_limit_error(const Recall& recall) noexcept;

// What a parameter record offers to the load.
class RecallTarget {
public:
    virtual const std::shared_ptr<RecallOwner>& recall_owner() const noexcept = 0;
    // Checks the recall and notes it for the audio thread; refuses without
    // changing anything.
    virtual std::expected<void, RecallError> validate_recall(const Recall& recall) = 0;
    // Applies (id, plain value) pairs in order; unknown ids are skipped.
    virtual void restore_values(std::span<const ParamValue> values) noexcept = 0;

protected:
    ~RecallTarget() = default;
};

enum class StateLoadErrorKind { NotAFrame, OtherPlugin, Frame, Refused };

struct StateLoadError {
    StateLoadErrorKind kind;
    StateFrameError frame{StateFrameErrorKind::TooLarge};  // for Frame
    std::string message{};                                 // for Refused

    bool operator==(const StateLoadError&) const = default;
};
// "NotAFrame", "OtherPlugin", "Frame(TrailingBytes)", "Refused(too many state parameters)".
std::string to_string(const StateLoadError& error);

// Loads `bytes` into `target`. A refused load changes nothing in the target
// and nothing on its recall owner. Framing errors are reported on
// `diagnostics` with the "talvo: " prefix; foreign input is refused silently.
std::expected<void, StateLoadError> load_state(std::span<const std::uint8_t> bytes, std::uint64_t expected_hash,
                                               RecallTarget& target, std::FILE* diagnostics = stderr);

// load_state that also gives the recall generation its commit produced; the
// recall is still the current one while the owner is at that generation.
std::expected<std::uint64_t, StateLoadError> load_state_committed(std::span<const std::uint8_t> bytes,
                                                                  std::uint64_t expected_hash, RecallTarget& target,
                                                                  std::FILE* diagnostics = stderr);

}  // namespace quorl_state
