/*
 * Holds what does not depend on the platform when running a child: the text form of an error,
 * which pairs its kind's name with its value, and the UTF-8 repair that run_captured applies to
 * the collected output as its last step.
 */
#include "platform/process/child_process.hpp"

#include "platform/text_form.hpp"
#include "platform/utf8.hpp"

namespace platform {
namespace {

std::string_view kind_name(ChildError::Kind kind) {
    switch (kind) {
        case ChildError::Kind::NoArguments: return "NoArguments";
        case ChildError::Kind::SpawnFailed: return "SpawnFailed";
        case ChildError::Kind::PipeFailed: return "PipeFailed";
        case ChildError::Kind::WaitFailed: return "WaitFailed";
        case ChildError::Kind::ExitCode: return "ExitCode";
        case ChildError::Kind::Signalled: return "Signalled";
        case ChildError::Kind::DeadlineExceeded: return "DeadlineExceeded";
        case ChildError::Kind::Stopped: return "Stopped";
    }
    return "Unknown";
}

}  // namespace

std::string to_string(const ChildError& error) { return text_single(kind_name(error.kind), to_text(error.value)); }

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // An invalid step must also have a length of at least 1, or the loop would stay at i.
        // Since a replacement takes three bytes, the result can outgrow the reserved size.
        const Utf8Step step = decode_utf8(bytes, i);
        out.append(step.valid ? bytes.substr(i, step.length) : k_replacement);
        i += step.length;
    }
    return out;
}

}  // namespace platform
