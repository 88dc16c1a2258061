/*
 * Presents one plug-in product to a CLAP host: it builds the descriptor, hands out the factories
 * and creates instances. The host's calls on the factory table are led back to the product through
 * the box that holds both. The descriptor is built once on first need, and both init and
 * create_plugin depend on it. Inits and deinits are counted, so cleanup waits for the last one.
 */
#include "talvo/clap/clap_product.hpp"

#include <cstring>
#include <new>

#include "talvo/clap/clap_instance.hpp"
#include "talvo/module_hold.hpp"

namespace talvo::clap {

using namespace clap_abi;

namespace {

ClapProduct* owner_of(const clap_plugin_factory_t* factory) noexcept {
    // The cast holds because the factory table is the first member of a standard-layout box, so
    // both share one address; the constructor asserts that layout.
    return reinterpret_cast<const ClapProduct::FactoryBox*>(factory)->owner;
}

std::uint32_t factory_count(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t* factory, std::uint32_t index) {
    if (index != 0) return nullptr;
    return owner_of(factory)->descriptor();
}

const clap_plugin_t* factory_create(const clap_plugin_factory_t* factory, const clap_host_t* host, const char* id) {
    return owner_of(factory)->create_plugin(host, id);
}

}  // namespace

ClapProduct::ClapProduct(const PluginIdentity& identity, PluginCreateFn create) noexcept
    : identity_(identity), create_(create), factory_{{&factory_count, &factory_descriptor, &factory_create}, this} {
    static_assert(std::is_standard_layout_v<FactoryBox>);
}

void ClapProduct::build_descriptor() {
    id_ = identity_.plugin_id;
    name_ = display_name(identity_, PluginFormat::Clap);
    vendor_ = identity_.vendor;
    url_ = identity_.url;
    version_ = identity_.version;
    descriptor_.clap_version = CLAP_VERSION;
    // The descriptor points into the product's own strings, so they are filled first and must not
    // change afterwards.
    descriptor_.id = id_.c_str();
    descriptor_.name = name_.c_str();
    descriptor_.vendor = vendor_.c_str();
    descriptor_.url = url_.c_str();
    descriptor_.manual_url = nullptr;
    descriptor_.support_url = url_.c_str();
    descriptor_.version = version_.c_str();
    descriptor_.description = nullptr;
    descriptor_.features = clap_features(identity_.kind).data();
    descriptor_built_ = true;
}

const clap_plugin_descriptor_t* ClapProduct::descriptor() noexcept {
    try {
        // If building throws, call_once does not count the attempt as done, and a later call tries
        // again.
        std::call_once(descriptor_once_, [this] { build_descriptor(); });
    } catch (...) { return nullptr; }
    return descriptor_built_ ? &descriptor_ : nullptr;
}

bool ClapProduct::init(const char* plugin_path) noexcept {
    if (descriptor() == nullptr) return false;
    // Runs on each init that brings a path, not just on the first.
    if (init_hook_ != nullptr && plugin_path != nullptr) init_hook_(plugin_path);
    inits_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Each deinit answers one init; only the last is the host's last call.
void ClapProduct::deinit() noexcept {
    int inits = inits_.load(std::memory_order_relaxed);
    // A failed exchange reloads the count, and zero is never lowered. Afterwards inits holds the
    // count before this call: after two inits the first deinit sees 2 and returns, the second sees
    // 1 and cleans up.
    while (inits > 0 && !inits_.compare_exchange_weak(inits, inits - 1, std::memory_order_relaxed)) {}
    if (inits > 1) return;
    if (deinit_hook_ != nullptr) deinit_hook_();
    release_module_hold();
}

const void* ClapProduct::get_factory(const char* factory_id) noexcept {
    if (factory_id == nullptr) return nullptr;
    if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0) return plugin_factory();
    if (std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
        std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0) {
        return preset_discovery_factory_;
    }
    return nullptr;
}

bool ClapProduct::add_extension(const char* id, const void* table) noexcept {
    // A second table for the same id is refused. The slot keeps the bare pointers, so id and table
    // must outlive the product.
    if (id == nullptr || table == nullptr || extra_extension(id) != nullptr) return false;
    for (Extension& slot : extensions_) {
        if (slot.id == nullptr) {
            slot = {id, table};
            return true;
        }
    }
    return false;
}

const void* ClapProduct::extra_extension(std::string_view id) const noexcept {
    for (const Extension& slot : extensions_) {
        if (slot.id != nullptr && id == slot.id) return slot.table;
    }
    return nullptr;
}

const clap_plugin_t* ClapProduct::create_plugin(const clap_host_t* host, const char* plugin_id) noexcept {
    if (plugin_id == nullptr || host == nullptr) return nullptr;
    const clap_plugin_descriptor_t* desc = descriptor();
    if (desc == nullptr || std::strcmp(plugin_id, desc->id) != 0) return nullptr;
    if (!hold_module()) return nullptr;
    try {
        std::unique_ptr<Plugin> plugin = create_();
        if (!plugin) return nullptr;
        auto* instance = new ClapInstance(desc, host, std::move(plugin), this);
        // Ownership passes to the host, which ends the instance through the destroy entry of the
        // returned struct.
        return instance->clap_plugin();
    } catch (...) { return nullptr; }
}

}  // namespace talvo::clap
