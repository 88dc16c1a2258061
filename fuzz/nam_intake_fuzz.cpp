// Model snapshots from untrusted bytes through the whole intake and the
// sanitizer: a model the
// intake accepts at 48 kHz must run, reset and hand its state to a second
// stage prepared from the same bytes, all without crashing. Run with
// -malloc_limit_mb=512 so an unbounded allocation is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "nam/orvel_nam/derived.hpp"
#include "nam/orvel_nam/factory_model.hpp"
#include "nam/orvel_nam/intake.hpp"

namespace {

// A sanitized form is its own sanitized form and prepares to the same
// capabilities as its source.
void check_sanitizer(std::span<const std::uint8_t> bytes) {
    const auto sanitized = orvel_nam::sanitize_supported_model_metadata(bytes);
    if (!sanitized) return;
    const std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(sanitized->data()),
                                            sanitized->size());
    const auto again = orvel_nam::sanitize_supported_model_metadata(out);
    if (!again || *again != *sanitized) std::abort();
    const std::string_view source_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto source_model = tubenet::NamModel::from_json_str(source_text);
    auto out_model = tubenet::NamModel::from_json_str(*sanitized);
    if (!source_model || !out_model) std::abort();
    const auto source_prepared = orvel_nam::prepare_supported_model(std::move(*source_model));
    const auto out_prepared = orvel_nam::prepare_supported_model(std::move(*out_model));
    if (!source_prepared || !out_prepared) std::abort();
    if (!(source_prepared->capabilities == out_prepared->capabilities) &&
        source_prepared->capabilities.sample_rate_hz == source_prepared->capabilities.sample_rate_hz) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_sanitizer(bytes);
    auto prepared = orvel_nam::prepare_native_rate_model_snapshot(bytes, 48000.0);
    if (!prepared) return 0;
    if (prepared->native_rate_hz != 48000.0) std::abort();
    orvel_nam::NativeRateNamProcessor stage(std::move(*prepared));

    std::vector<float> block(300);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<float>(static_cast<int>(i % 17) - 8) * 0.0625f;
    }
    stage.process_native_rate_in_place(block);
    for (int i = 0; i < 4; ++i) (void)stage.process_sample(0.25f * static_cast<float>(i));
    stage.reset();

    auto again = orvel_nam::prepare_native_rate_model_snapshot(bytes, 48000.0);
    if (!again) std::abort();  // the same bytes are accepted twice
    orvel_nam::NativeRateNamProcessor second(std::move(*again));
    if (second.capabilities() != stage.capabilities()) std::abort();
    stage.process_native_rate_in_place(std::span<float>(block).first(64));
    if (second.copy_processing_state_from(stage) != orvel_core::StateCopy::Copied) std::abort();
    std::vector<float> a(block.begin(), block.begin() + 32);
    std::vector<float> b = a;
    stage.process_native_rate_in_place(a);
    second.process_native_rate_in_place(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) std::abort();
    }
    return 0;
}
