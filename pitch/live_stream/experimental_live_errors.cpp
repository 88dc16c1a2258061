/*
 * Turns each error value of the live stream into its one text form. The kind selects the text, and
 * only the fields that belong to that kind are read, so the unused ones never show. A kind with
 * one plain value goes through text_single, one with named values through text_fields, and one
 * without values is just its name.
 */
#include "pitch/live_stream/experimental_live_errors.hpp"

#include "platform/text_form.hpp"

namespace experimental_live {

using platform::text_fields;
using platform::text_single;
using platform::to_text;

std::string to_string(const CapoStreamPrepareError& error) {
    using K = CapoStreamPrepareError::Kind;
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // new kind that has no text yet.
    switch (error.kind) {
        case K::UnsupportedSampleRate: return text_single("UnsupportedSampleRate", to_text(error.value));
        case K::UnsupportedMaximumBlockFrames:
            return text_single("UnsupportedMaximumBlockFrames", to_text(error.value));
        case K::StorageUnavailable:
            // The shared value field is printed under a name here, since for this kind it is an
            // element count.
            return text_fields("StorageUnavailable", {{"requested_samples", to_text(error.value)}});
    }
    // Reached only if kind holds none of the enumerators, for example after a cast; the type's
    // name then stands in for the text.
    return "CapoStreamPrepareError";
}

std::string to_string(const ExperimentalLivePrepareError& error) {
    using K = ExperimentalLivePrepareError::Kind;
    switch (error.kind) {
        // The overload for the inner error supplies the text between the parentheses, so a refused
        // rate of 32000 reads Stream(UnsupportedSampleRate(32000)).
        case K::Stream: return text_single("Stream", to_string(error.stream));
        case K::InvalidGeometry:
            return text_fields("InvalidGeometry", {{"analysis_frames", to_text(error.analysis_frames)},
                                                   {"synthesis_frames", to_text(error.synthesis_frames)},
                                                   {"hop_frames", to_text(error.hop_frames)}});
    }
    return "ExperimentalLivePrepareError";
}

std::string to_string(const CapoStreamProcessError& error) {
    using K = CapoStreamProcessError::Kind;
    // input_frames serves two kinds, and the second field printed tells which limit the block was
    // held against: the maximum block or the output length.
    switch (error.kind) {
        case K::StreamDrained: return "StreamDrained";
        case K::InputBlockTooLarge:
            return text_fields("InputBlockTooLarge", {{"input_frames", to_text(error.input_frames)},
                                                      {"maximum_block_frames", to_text(error.maximum_block_frames)}});
        case K::OutputLengthMismatch:
            return text_fields("OutputLengthMismatch", {{"input_frames", to_text(error.input_frames)},
                                                        {"output_frames", to_text(error.output_frames)}});
        case K::NonFiniteInput: return text_fields("NonFiniteInput", {{"frame_index", to_text(error.frame_index)}});
        case K::DrainOutputTooSmall:
            return text_fields("DrainOutputTooSmall",
                               {{"required_output_frames", to_text(error.required_output_frames)},
                                {"provided_output_frames", to_text(error.provided_output_frames)}});
    }
    return "CapoStreamProcessError";
}

// Taken by value, as the error is a bare enumerator with no fields to print.
std::string to_string(ExperimentalLiveStateCopyError error) {
    switch (error) {
        case ExperimentalLiveStateCopyError::ConfigurationMismatch: return "ConfigurationMismatch";
        case ExperimentalLiveStateCopyError::HopEpochMismatch: return "HopEpochMismatch";
    }
    return "ExperimentalLiveStateCopyError";
}

std::string to_string(const CapoShiftError& error) {
    switch (error.kind) {
        case CapoShiftError::Kind::OutsideLiveRange: return text_single("OutsideLiveRange", to_text(error.shift));
    }
    return "CapoShiftError";
}

}  // namespace experimental_live
