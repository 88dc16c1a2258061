/*
 * Turns the three kinds of offline error value into text. Each overload switches on the error's
 * kind: a kind that carries data prints its name with the matching fields, and the others print
 * the bare name. The two frame-based errors share one helper for length mismatches, so that
 * wording stays the same in both.
 */
#include "pitch/offline_reference/offline_errors.hpp"

#include "platform/text_form.hpp"

namespace orvel_capo {

namespace {

using platform::text_fields;
using platform::text_single;
using platform::to_text;

// Both counts have the same type, so swapped arguments would still compile; the expected count
// goes first.
std::string mismatch(std::uint64_t expected, std::uint64_t input) {
    return text_fields("InputLengthMismatch",
                       {{"expected_frames", to_text(expected)}, {"input_frames", to_text(input)}});
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// Kind added without a text.
std::string to_string(const OfflineShiftError& e) {
    using K = OfflineShiftError::Kind;
    switch (e.kind) {
        case K::UnsupportedSampleRate: return text_single("UnsupportedSampleRate", to_text(e.sample_rate_hz));
        case K::FrameTooShort: return "FrameTooShort";
        case K::FrameNotPowerOfTwo: return "FrameNotPowerOfTwo";
        case K::InvalidHop: return "InvalidHop";
        case K::InputLengthMismatch: return mismatch(e.expected_frames, e.input_frames);
        case K::NonFiniteInput: return "NonFiniteInput";
        case K::NumericalFailure: return "NumericalFailure";
        case K::InstantaneousFrequency: return text_single("InstantaneousFrequency", to_text(e.bin));
        case K::SynthesisIncrement: return text_single("SynthesisIncrement", to_text(e.bin));
        case K::NonFiniteResult: return "NonFiniteResult";
        case K::InvalidNormalization: return "InvalidNormalization";
    }
    // Kind has a fixed uint8_t base, so a cast can yield a value such as 200 that matches no case.
    // It ends here instead of running off the end of the function.
    return "OfflineShiftError";
}

std::string to_string(const OfflineSequenceError& e) {
    using K = OfflineSequenceError::Kind;
    // Captures e by reference, which is sound because the lambda is called only before this
    // function returns.
    auto at = [&](std::string_view name) {
        return text_fields(name, {{"frame", to_text(e.frame)}, {"bin", to_text(e.bin)}});
    };
    switch (e.kind) {
        case K::UnsupportedSampleRate: return text_single("UnsupportedSampleRate", to_text(e.sample_rate_hz));
        case K::FrameTooShort: return "FrameTooShort";
        case K::FrameNotPowerOfTwo: return "FrameNotPowerOfTwo";
        case K::InvalidHop: return "InvalidHop";
        case K::UnsupportedFrameCount: return text_single("UnsupportedFrameCount", to_text(e.frame_count));
        case K::LengthOverflow: return "LengthOverflow";
        // The text equals that of the shift error, but the numeric code is 6 here and 4 there, so
        // codes cannot be compared across the two types.
        case K::InputLengthMismatch: return mismatch(e.expected_frames, e.input_frames);
        case K::NonFiniteInput: return "NonFiniteInput";
        case K::NumericalFailure: return "NumericalFailure";
        case K::InstantaneousFrequency: return at("InstantaneousFrequency");
        case K::SynthesisIncrement: return at("SynthesisIncrement");
        case K::NonFiniteResult: return "NonFiniteResult";
        case K::InvalidNormalization: return "InvalidNormalization";
    }
    return "OfflineSequenceError";
}

std::string to_string(const PhaseArithmeticError& e) {
    using K = PhaseArithmeticError::Kind;
    switch (e.kind) {
        case K::UnsupportedSampleRate: return text_single("UnsupportedSampleRate", to_text(e.sample_rate_hz));
        case K::BinOutOfRange: return "BinOutOfRange";
        case K::NonFiniteInput: return "NonFiniteInput";
        case K::NonFiniteResult: return "NonFiniteResult";
        case K::PhaseOverflow: return "PhaseOverflow";
    }
    return "PhaseArithmeticError";
}

}  // namespace orvel_capo
