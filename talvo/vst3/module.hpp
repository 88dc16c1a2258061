#pragma once

// Registering a plug-in logic as the module's VST3 class. The library's
// GetPluginFactory calls `register_plugin_class` (only the first call in a
// process does anything) and hands out `module_factory()`.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "talvo/plugin.hpp"
#include "talvo/vst3/component.hpp"
#include "talvo/vst3/factory.hpp"

namespace talvo::vst3 {

inline constexpr std::string_view k_audio_module_class = "Audio Module Class";
inline constexpr std::string_view k_sdk_version = "VST 3.7.1";

// The class as hosts list it: the VST3 display name, "Audio Module Class",
// "Fx|" ahead of the category, vendor, version, the SDK version, many instances.
ClassEntry class_entry_for(const PluginIdentity& identity, const std::array<std::uint32_t, 4>& class_id_words,
                           FUnknown* (*create)());

// The factory's vendor record from the identity (email empty when absent).
FactoryInfo factory_info_for(const PluginIdentity& identity);

using PluginMaker = std::unique_ptr<Plugin> (*)();

// A new component around a fresh plug-in instance; null when either fails.
template <PluginMaker Make>
FUnknown* create_instance() noexcept {
    try {
        return make_component(Make());
    } catch (...) { return nullptr; }
}

// Registers the plug-in made by `Make` as the module's class, once per process.
template <PluginMaker Make>
void register_plugin_class(const PluginIdentity& identity, const std::array<std::uint32_t, 4>& class_id_words) {
    static std::once_flag once;
    std::call_once(once, [&] {
        Factory& factory = module_factory();
        factory.set_info(factory_info_for(identity));
        factory.add_class(class_entry_for(identity, class_id_words, &create_instance<Make>));
    });
}

}  // namespace talvo::vst3
