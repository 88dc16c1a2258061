/*
 * Turns a plug-in's identity into the class entry and vendor record that register_plugin_class
 * gives the module factory, with the text copied into strings the records own.
 */
#include "talvo/vst3/module.hpp"

namespace talvo::vst3 {

ClassEntry class_entry_for(const PluginIdentity& identity, const std::array<std::uint32_t, 4>& w,
                           FUnknown* (*create)()) {
    ClassEntry entry;
    entry.cid = Uid::from_words(w[0], w[1], w[2], w[3]);
    entry.name = std::string(display_name(identity, PluginFormat::Vst3));
    entry.category = std::string(k_audio_module_class);
    entry.subcategories = "Fx|" + std::string(identity.category);
    entry.vendor = std::string(identity.vendor);
    entry.version = std::string(identity.version);
    entry.sdk_version = std::string(k_sdk_version);
    entry.cardinality = kManyInstances;
    entry.class_flags = 0;
    // Only the function pointer is stored; no plug-in instance is made until something calls it.
    entry.create = create;
    return entry;
}

FactoryInfo factory_info_for(const PluginIdentity& identity) {
    return FactoryInfo{std::string(identity.vendor), std::string(identity.url),
                       std::string(identity.email.value_or(std::string_view{}))};
}

}  // namespace talvo::vst3
