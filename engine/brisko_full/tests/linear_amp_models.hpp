#pragma once

// Linear amp models of the factory topology, for tests that need an amp
// bank whose output is a known scaling of its input.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/brisko_full/halvorn_bank.hpp"
#include "platform/sha256.hpp"
#include "platform/text_form.hpp"

namespace amp_testing {

using orvel_brisko_full::amp_model::HalvornIdentityTable;
using orvel_brisko_full::amp_model::PreparedHalvornBank;

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------------------
// Linear models of the factory topology: LeakyReLU with slope 1.0 (the
// identity) and weights that pass the input straight through channel 0 of
// the first layer, so that each width outputs exactly fl(g x).

inline std::string dilation_text(bool full) {
    std::string t = "[";
    for (int k = 0; k <= 10; ++k) t += (k ? "," : "") + std::to_string(1 << k);
    return t + (full ? ",1126]" : "]");
}

inline std::string linear_wavenet(int channels, bool full, float gain) {
    const std::size_t layers = full ? 12 : 11;
    std::vector<float> w;
    for (int c = 0; c < channels; ++c) w.push_back(c == 0 ? 1.0f : 0.0f);
    for (std::size_t layer = 0; layer < layers; ++layer) {
        for (int out = 0; out < channels; ++out)
            for (int in = 0; in < channels; ++in)
                for (int tap = 0; tap < 3; ++tap) w.push_back(layer == 0 && out == 0 && in == 0 && tap == 2);
        for (int c = 0; c < 3 * channels + channels * channels; ++c) w.push_back(0.0f);
    }
    for (int c = 0; c < channels; ++c) w.push_back(c == 0 ? 1.0f : 0.0f);
    w.push_back(gain);
    std::string weights;
    for (std::size_t k = 0; k < w.size(); ++k) weights += (k ? "," : "") + platform::to_text(w[k]);
    return R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,)"
           R"("channels":)" +
           std::to_string(channels) + R"(,"dilations":)" + dilation_text(full) +
           R"(,"kernel_size":3,"activation":{"type":"LeakyReLU","negative_slope":1.0},"head_size":1}],)"
           R"("head_scale":0.02},"sample_rate":48000,"weights":[)" +
           weights + "]}";
}

inline std::string linear_model(float gain) {
    return R"({"version":"0.5.4","architecture":"SlimmableContainer","sample_rate":48000,"config":{"submodels":[)"
           R"({"max_value":0.5,"model":)" +
           linear_wavenet(1, false, gain) + R"(},{"max_value":1.0,"model":)" + linear_wavenet(2, true, gain) +
           R"(}]},"weights":[]})";
}

// Snapshots with the identity table that accepts them.
struct ModelSet {
    std::array<std::vector<std::uint8_t>, 3> bytes;
    std::array<std::string, 3> hex;
    HalvornIdentityTable identities{};

    explicit ModelSet(std::array<std::vector<std::uint8_t>, 3> b) : bytes(std::move(b)) {
        for (std::size_t c = 0; c < 3; ++c) {
            hex[c] = platform::to_hex(platform::sha256(bytes[c]));
            identities[c].embedded = {hex[c], bytes[c].size()};
        }
    }
    PreparedHalvornBank::Snapshots snapshots() const { return {bytes[0], bytes[1], bytes[2]}; }
};

inline ModelSet linear_set(float g0, float g1, float g2) {
    return ModelSet({bytes_of(linear_model(g0)), bytes_of(linear_model(g1)), bytes_of(linear_model(g2))});
}

}  // namespace amp_testing
