#pragma once

// WaveNet construction from a model file: structure checks, the weight
// count the configuration implies (before any weight is touched), the
// buffer budget, then the flat weight list consumed in its fixed order into
// the arrays, the post-stack head and the output scale.

#include <cstdint>
#include <expected>
#include <memory>

#include "nam/tubenet/error.hpp"
#include "nam/tubenet/model.hpp"
#include "nam/tubenet/sizes.hpp"
#include "nam/tubenet/wavenet.hpp"

namespace tubenet {

// conditioning: built as another WaveNet's condition model (then more than
// one output channel is allowed).
std::expected<std::unique_ptr<WaveNet>, Error> build_wavenet(const NamModel& model, bool conditioning,
                                                             BufferBudget& budget);

// Charges the histories and scratch of a WaveNet of this configuration (not
// its condition model's), which no weight bounds; false when they pass the
// budget or their sizes overflow. Allocates nothing.
bool charge_wavenet_buffers(const WaveNetConfig& config, std::uint64_t condition_width, BufferBudget& budget);

// The weights one layer array needs, or the refusal (grouped widths the
// groups do not divide; DimensionsTooLarge on overflow).
std::expected<std::uint64_t, Error> array_weight_count(const LayerArrayConfig& array);
// Every array, the post-stack head and the output scale.
std::expected<std::uint64_t, Error> expected_weight_count(const WaveNetConfig& config);
// start plus every layer's (k - 1) d, every array's head kernel - 1 and
// every post-stack kernel - 1; nothing on overflow.
std::optional<std::uint64_t> receptive_field(const WaveNetConfig& config, std::uint64_t start);

}  // namespace tubenet
