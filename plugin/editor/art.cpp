/*
 * Turns the embedded PNGs into GUI textures in two stages. Decoding and halving comes first, and a
 * function-local static keeps its results; registration follows, done per context and cached there
 * under a string key. art() looks in the context's cache and reaches for the decoded images only
 * on a miss. Level::load() goes through the same two stages but uses neither cache.
 */
#include "plugin/editor/art.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

#include "assets/embedded/kelvane_foot_up.hpp"
#include "assets/embedded/kelvane_lamp_off.hpp"
#include "assets/embedded/kelvane_lamp_on.hpp"
#include "assets/embedded/kelvane_plate.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"
#include "plugin/editor/image_decode.hpp"

namespace quorl::editor {
namespace tg = talvo::gui;

namespace {

constexpr std::string_view k_art_key = "quorl.editor.art";
// Relaxed order is enough because this is a plain tally: no other data is published through it.
std::atomic<std::uint64_t> g_images_decoded{0};

std::string texture_name(std::string_view image, std::string_view size) {
    std::string name = "kelvane-";
    name += image;
    name += "-0-";
    name += size;
    return name;
}

LevelTexture register_image(tg::GuiContext& context, const tg::Image& image, std::string name) {
    return {context.register_texture(image), image.width, std::move(name)};
}

// One image decoded and halved.
struct DecodedImage {
    tg::Image full;
    tg::Image half;
};

DecodedImage decode_and_halve(std::span<const std::uint8_t> png) {
    DecodedImage d;
    d.full = image_decode::decode_png(png);
    g_images_decoded.fetch_add(1, std::memory_order_relaxed);
    d.half = image_decode::filter_color_image(d.full, {0, 0, d.full.width, d.full.height}, 2);
    return d;
}

Level register_level(tg::GuiContext& context, std::string_view name, const DecodedImage& image) {
    Level level;
    level.textures.push_back(register_image(context, image.half, texture_name(name, "half")));
    level.textures.push_back(register_image(context, image.full, texture_name(name, "full")));
    // pick() returns the first texture that fits, so the widths must ascend. Should both be equal,
    // the stable sort keeps half before full.
    std::stable_sort(level.textures.begin(), level.textures.end(),
                     [](const LevelTexture& a, const LevelTexture& b) { return a.width < b.width; });
    return level;
}

// Decoding the plate takes tens of milliseconds, so the decoded images are
// kept for the process (decoded on first use); textures stay per context.
struct DecodedArt {
    DecodedImage plate, lamp_on, lamp_off, foot_up;
};

const DecodedArt& decoded_art() {
    // If a decode throws, the static stays uninitialised and the next call tries again.
    static const DecodedArt decoded{
        decode_and_halve(quorl_assets::kelvane_plate()), decode_and_halve(quorl_assets::kelvane_lamp_on()),
        decode_and_halve(quorl_assets::kelvane_lamp_off()), decode_and_halve(quorl_assets::kelvane_foot_up())};
    return decoded;
}

}  // namespace

Level Level::load(tg::GuiContext& context, std::string_view name, std::span<const std::uint8_t> png) {
    return register_level(context, name, decode_and_halve(png));
}

tg::TextureId Level::pick(float width) const {
    if (textures.empty()) platform::fatal("a level holds at least one texture", "0");
    for (const LevelTexture& t : textures) {
        // With widths 100 and 200, a request for 100.4 gets the 100 texture, 100.6 gets the 200
        // one, and 300 falls through to the last.
        if (float(t.width) + 0.5f >= width) return t.id;
    }
    return textures.back().id;
}

std::shared_ptr<const Art> art(tg::GuiContext& context) {
    // The cast is unchecked, so nothing but an Art may be stored under this key.
    if (auto cached = context.find_data(k_art_key)) return std::static_pointer_cast<const Art>(cached);
    const DecodedArt& decoded = decoded_art();
    auto loaded = std::make_shared<Art>();
    loaded->plate = register_level(context, "plate", decoded.plate);
    loaded->lamp_on = register_level(context, "lamp-on", decoded.lamp_on);
    loaded->lamp_off = register_level(context, "lamp-off", decoded.lamp_off);
    loaded->foot_up = register_level(context, "foot-up", decoded.foot_up);
    // Stored after all four levels are registered, so an exception on the way leaves no
    // half-filled Art in the cache.
    context.store_data(k_art_key, loaded);
    return loaded;
}

std::uint64_t images_decoded() { return g_images_decoded.load(std::memory_order_relaxed); }

}  // namespace quorl::editor
