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
std::atomic<std::uint64_t> g_images_decoded{0};

std::string texture_name(std::string_view image, std::string_view size) {
    std::string name = "kelvane-";
    name += image;
    name += "-0-";
    name += size;
    return name;
}

LevelTexture register_image(tg::GuiContext& context, tg::Image image, std::string name) {
    const int width = image.width;
    return {context.register_texture(std::move(image)), width, std::move(name)};
}

}  // namespace

Level Level::load(tg::GuiContext& context, std::string_view name, std::span<const std::uint8_t> png) {
    tg::Image full = image_decode::decode_png(png);
    g_images_decoded.fetch_add(1, std::memory_order_relaxed);
    tg::Image half = image_decode::filter_color_image(full, {0, 0, full.width, full.height}, 2);
    Level level;
    level.textures.push_back(register_image(context, std::move(half), texture_name(name, "half")));
    level.textures.push_back(register_image(context, std::move(full), texture_name(name, "full")));
    std::stable_sort(level.textures.begin(), level.textures.end(),
                     [](const LevelTexture& a, const LevelTexture& b) { return a.width < b.width; });
    return level;
}

tg::TextureId Level::pick(float width) const {
    if (textures.empty()) platform::fatal("a level holds at least one texture", "0");
    for (const LevelTexture& t : textures) {
        if (float(t.width) + 0.5f >= width) return t.id;
    }
    return textures.back().id;
}

std::shared_ptr<const Art> art(tg::GuiContext& context) {
    if (auto cached = context.find_data(k_art_key)) return std::static_pointer_cast<const Art>(cached);
    auto loaded = std::make_shared<Art>();
    loaded->plate = Level::load(context, "plate", quorl_assets::kelvane_plate());
    loaded->lamp_on = Level::load(context, "lamp-on", quorl_assets::kelvane_lamp_on());
    loaded->lamp_off = Level::load(context, "lamp-off", quorl_assets::kelvane_lamp_off());
    loaded->foot_up = Level::load(context, "foot-up", quorl_assets::kelvane_foot_up());
    context.store_data(k_art_key, loaded);
    return loaded;
}

std::uint64_t images_decoded() { return g_images_decoded.load(std::memory_order_relaxed); }

}  // namespace quorl::editor
