/*
 * Turns a parsed activation spec into a small value holding a kind and a slope, then evaluates it
 * for one float or a block. The in-place overload passes the same pointer as input and output to
 * the two-pointer one, which picks the kind once per call, outside the loops.
 */
#include "nam/tubenet/activation.hpp"

#include "platform/batch_math_f32.hpp"
#include "platform/json/json_writer.hpp"

namespace tubenet {

namespace {

// Selects rather than branches: blocks vectorise and random signs cost nothing.
inline float relu(float x) noexcept { return x > 0.0f ? x : 0.0f; }
inline float leaky_relu(float x, float slope) noexcept {
    // The product is formed for both signs, so the return merely picks a value: with slope 0.01,
    // -2 gives -0.02 and 3 stays 3.
    const float scaled = slope * x;
    return x > 0.0f ? x : scaled;
}

}  // namespace

std::expected<Activation, Error> Activation::from_spec(const ActivationSpec& spec) {
    // Must come first: the comparisons below trust the name, and they are exact and
    // case-sensitive.
    if (spec.form != ActivationSpec::Form::Named) {
        return std::unexpected(Error::unsupported_feature("activation: " + platform::write_json(spec.value)));
    }
    if (spec.name == "Tanh") return Activation{Kind::Tanh, 0.0f};
    if (spec.name == "ReLU") return Activation{Kind::ReLU, 0.0f};
    if (spec.name == "Sigmoid") return Activation{Kind::Sigmoid, 0.0f};
    if (spec.name == "LeakyReLU")
        return Activation{Kind::LeakyReLU, spec.negative_slope.value_or(k_default_leaky_slope)};
    return std::unexpected(Error::unsupported_activation(spec.name));
}

float Activation::apply(float x) const noexcept {
    switch (kind) {
        case Kind::Tanh: return platform::batch_math::tanh_f32(x);
        case Kind::ReLU: return relu(x);
        case Kind::Sigmoid: return platform::batch_math::sigmoid_f32(x);
        case Kind::LeakyReLU: return leaky_relu(x, slope);
    }
    // Reached only when kind holds none of the four enumerators; the input then passes through
    // unchanged.
    return x;
}

void Activation::apply(float* values, std::size_t count) const noexcept { apply(values, values, count); }

void Activation::apply(const float* in, float* out, std::size_t count) const noexcept {
    switch (kind) {
        case Kind::Tanh: platform::batch_math::tanh_f32(in, out, count); return;
        case Kind::Sigmoid: platform::batch_math::sigmoid_f32(in, out, count); return;
        case Kind::ReLU:
            for (std::size_t i = 0; i < count; ++i) out[i] = relu(in[i]);
            return;
        case Kind::LeakyReLU: {
            // A local copy, since writes through out could alias the member and force a reload per
            // element.
            const float s = slope;
            for (std::size_t i = 0; i < count; ++i) out[i] = leaky_relu(in[i], s);
            return;
        }
    }
}

}  // namespace tubenet
