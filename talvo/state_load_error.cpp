/*
 * Gives each load error its enumerator's name as text.
 */
#include "talvo/state_load_error.hpp"

namespace talvo {

std::string to_string(StateLoadError error) {
    switch (error) {
        case StateLoadError::StreamFailed: return "StreamFailed";
        case StateLoadError::TooLarge: return "TooLarge";
        case StateLoadError::NotThisPlugin: return "NotThisPlugin";
        case StateLoadError::InvalidFrame: return "InvalidFrame";
        case StateLoadError::RecallRefused: return "RecallRefused";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "StateLoadError";
}

}  // namespace talvo
