// Proof that the engine core works: plans the analysis FFTs and validates the
// supported audio geometries.
#include <cstdio>
#include <string>

#include "pitch/core/audio_spec.hpp"
#include "platform/fft/complex_fft.hpp"

int main() {
    for (unsigned rate : {44100u, 48000u, 88200u, 96000u, 22050u}) {
        auto spec = orvel_core::AudioSpec::create(rate, 512, 2);
        std::printf("%s\n", spec ? orvel_core::to_string(*spec).c_str() : orvel_core::to_string(spec.error()).c_str());
    }
    auto fft = platform::ComplexFft32::plan(4096);
    std::printf("fft 4096: %s\n", fft ? "planned" : platform::to_string(fft.error()).c_str());
    return fft ? 0 : 1;
}
