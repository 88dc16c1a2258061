#pragma once

// Registering a plug-in logic as the module's VST3 class. The library's
// GetPluginFactory calls `register_plugin_class` (only the first call in a
// process does anything) and hands out `module_factory()`.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "talvo/runtime_wrapper.hpp"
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

template <PluginLogic Logic>
FUnknown* create_instance() noexcept {
    try {
        return make_component(std::make_unique<RuntimeWrapper<Logic>>());
    } catch (...) {
        return nullptr;
    }
}

// Registers Logic's class into the module factory once per process.
template <PluginLogic Logic>
void register_plugin_class(const std::array<std::uint32_t, 4>& class_id_words) {
    static std::once_flag once;
    std::call_once(once, [&] {
        Factory& factory = module_factory();
        factory.set_info(factory_info_for(Logic::identity()));
        factory.add_class(class_entry_for(Logic::identity(), class_id_words, &create_instance<Logic>));
    });
}

}  // namespace talvo::vst3
