#pragma once

// Small user cab banks for the mailbox and slot tests: the response is an
// impulse at a chosen delay, and the member's ordinal is a tag that tells the
// banks apart.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/brisko_full/cab_preparation.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/text_form.hpp"

namespace cab_testing {

inline orvel_core::AudioSpec stereo_format(std::uint32_t rate = 48000, std::uint64_t block = 128) {
    return *orvel_core::AudioSpec::create(rate, block, 2);
}

// A bank whose response (frames long, at least delay + 1) is 1.0 at delay.
inline orvel_brisko_full::PreparedBriskoFullCabBank impulse_bank(std::uint64_t tag, std::size_t delay,
                                                                 const orvel_core::AudioSpec& format,
                                                                 std::size_t frames = 0) {
    std::vector<float> response(std::max(frames, delay + 1), 0.0f);
    response[delay] = 1.0f;
    const orvel_cab::DecodedWavIr decoded{response, response.size(), format.sample_rate_hz(), false};
    const orvel_cab::UserIrMembership member{ir_testing::product_namespace(), tag,
                                             ir_testing::id_of(platform::to_text(tag))};
    auto bank = orvel_brisko_full::prepare_decoded_user_cab_bank(member, decoded, format);
    if (!bank) throw std::runtime_error(orvel_brisko_full::to_string(bank.error()));
    return std::move(*bank);
}

inline std::uint64_t tag_of(const orvel_brisko_full::PreparedBriskoFullCabBank& bank) {
    return bank.membership().ordinal;
}

}  // namespace cab_testing
