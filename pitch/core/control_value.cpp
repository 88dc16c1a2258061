/*
 * Spells each refusal as its enumerator's name; a value outside the enumeration yields the type's
 * name.
 */
#include "pitch/core/control_value.hpp"

namespace orvel_core {

std::string to_string(ControlValueError error) {
    switch (error) {
        case ControlValueError::NonFinite: return "NonFinite";
        case ControlValueError::OutOfRange: return "OutOfRange";
    }
    return "ControlValueError";
}

}  // namespace orvel_core
