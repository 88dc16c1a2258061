// PNG bytes from outside: decoding never crashes or aborts, never needs more
// than the decoded-size limit, and an image it gives is well formed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "talvo/gui/png_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = talvo::gui::decode_png(std::span<const std::uint8_t>(data, size));
    if (image) {
        if (!image->valid()) std::abort();
        if (image->rgba.size() > talvo::gui::k_max_png_decoded_bytes) std::abort();
        // Premultiplied: no colour channel above its alpha.
        for (std::size_t i = 0; i < image->rgba.size(); i += 4)
            for (std::size_t k = 0; k < 3; ++k)
                if (image->rgba[i + k] > image->rgba[i + 3]) std::abort();
    }
    return 0;
}
