// The CLAP entry of the Kelvane library: the plug-in factory, preset discovery
// over the factory and user preset folders, preset load on every plug-in
// object, and the editor ("clap.gui") where the build has one.

#include <string>

#include "plugin/editor_wiring.hpp"
#include "plugin/kelvane_logic.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/state/preset_discovery.hpp"
#include "plugin/state/preset_load_clap.hpp"
#include "talvo/clap/clap_entry.hpp"
#include "talvo/clap/clap_instance.hpp"

namespace {

// The plug-in path fixes the factory preset folder; the user folder comes
// from the environment at the same moment.
void configure_presets(const char* plugin_path) noexcept {
    try {
        quorl_state::configure_preset_discovery_for(plugin_path, std::string(quorl::k_plugin_id),
                                                    std::string(quorl::k_product_name), std::string(quorl::k_vendor),
                                                    quorl::k_plugin_id_hash);
    } catch (...) {
        // Out of memory: discovery keeps its previous folders.
    }
}

bool preset_from_location(const talvo::clap_abi::clap_plugin_t* plugin, std::uint32_t location_kind,
                          const char* location, const char* load_key) {
    if (plugin == nullptr) return false;
    // Every plug-in object of this product wraps the Kelvane logic.
    auto& wrapper = static_cast<quorl::KelvaneWrapper&>(talvo::clap::plugin_of(plugin));
    return quorl_state::load_preset_from_location(talvo::clap::host_of(plugin), location_kind, location, load_key,
                                                  quorl::k_plugin_id_hash, *wrapper.shared_params());
}

constexpr talvo::clap_abi::clap_plugin_preset_load_t k_preset_load{&preset_from_location};

talvo::clap::ClapProduct& kelvane_product() {
    static talvo::clap::ClapProduct product(quorl::identity_record(), &quorl::create_kelvane);
    [[maybe_unused]] static const bool wired = [] {
        product.set_preset_discovery_factory(quorl_state::preset_discovery_factory());
        product.set_init_hook(&configure_presets);
        quorl::offer_clap_editor(product);
        return product.add_extension(talvo::clap_abi::CLAP_EXT_PRESET_LOAD, &k_preset_load) &&
               product.add_extension(talvo::clap_abi::CLAP_EXT_PRESET_LOAD_COMPAT, &k_preset_load);
    }();
    return product;
}

}  // namespace

TALVO_CLAP_ENTRY(kelvane_product());
