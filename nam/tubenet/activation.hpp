#pragma once

// The activation functions of the WaveNet stages, and their mapping from the
// form written in a model file. tanh, exp (inside sigmoid) come from
// platform/batch_math_f32: every block gives, element by element, the bits
// of the scalar function, so per-frame and block processing agree.

#include <cstddef>
#include <expected>

#include "nam/tubenet/error.hpp"
#include "nam/tubenet/wavenet_config.hpp"

namespace tubenet {

struct Activation {
    enum class Kind : std::uint8_t { Tanh, ReLU, Sigmoid, LeakyReLU };
    Kind kind = Kind::Tanh;
    float slope = 0.0f;  // LeakyReLU only

    static constexpr float k_default_leaky_slope = 0.01f;

    // "Tanh", "ReLU", "Sigmoid" (a slope given with them is ignored) and
    // "LeakyReLU" (its slope, or 0.01); any other name is
    // UnsupportedActivation, a form that is not a name UnsupportedFeature
    // ("activation: " and the value as compact JSON).
    static std::expected<Activation, Error> from_spec(const ActivationSpec& spec);

    float apply(float x) const noexcept;
    // values[i] = f(values[i]) for every i.
    void apply(float* values, std::size_t count) const noexcept;
    // out[i] = f(in[i]) for every i; out may equal in.
    void apply(const float* in, float* out, std::size_t count) const noexcept;

    friend bool operator==(const Activation&, const Activation&) = default;
};

}  // namespace tubenet
