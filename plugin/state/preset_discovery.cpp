/*
 * Lets a CLAP host find this plug-in's presets through a static factory with a single provider.
 * configure_preset_discovery has to run first: until then the factory hands out neither a
 * descriptor nor a provider. The host then creates a provider, its init declares the preset file
 * type and the folders that exist, and get_metadata lists the presets of a location into the
 * host's receiver. The configuration is shared by all providers and is copied out under a mutex,
 * so no lock is held while folders are read or host callbacks run. Exceptions in init and
 * get_metadata end as a false return, since they must not cross the C interface.
 */
#include "plugin/state/preset_discovery.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/state/preset_folders.hpp"

namespace quorl_state {

using namespace talvo::clap_abi;
namespace {

// The provider's descriptor is built once, at the first configuration: hosts
// keep pointers to its texts for as long as the library is loaded, so a later
// entry init may refresh the preset folders but never the texts. The folders
// are read by providers that may run on an indexing thread, hence the mutex
// (nothing here runs on the audio thread).
struct Discovery {
    std::mutex mutex;
    PresetDiscoveryConfig config;
    bool described = false;
    // Own the characters the descriptor points to, so they must not be reassigned once it is
    // built.
    std::string provider_id;
    std::string provider_name;
    std::string provider_vendor;
    clap_preset_discovery_provider_descriptor_t descriptor{};
};

Discovery& discovery() {
    static Discovery instance;
    return instance;
}

// Returns a copy, so a caller keeps one consistent configuration even if another thread replaces
// it meanwhile.
PresetDiscoveryConfig current_config() {
    Discovery& d = discovery();
    std::lock_guard lock(d.mutex);
    return d.config;
}

// One allocation per created provider. The host holds the address of the embedded provider, whose
// provider_data points back to this object. The root strings live here so that the pointers passed
// to declare_location outlast init.
struct ProviderData {
    clap_preset_discovery_provider_t provider{};
    const clap_preset_discovery_indexer_t* indexer = nullptr;
    std::string factory_root;
    std::string user_root;
};

// Valid just for providers made by factory_create, which sets provider_data.
ProviderData* data_of(const clap_preset_discovery_provider_t* provider) {
    return static_cast<ProviderData*>(provider->provider_data);
}

// A root's text for the host: only a folder there now, and only UTF-8 text
// (a host names it back by that text).
std::optional<std::string> declared_text(const std::optional<std::filesystem::path>& root) {
    // Checked at each init, so a folder created later is declared by the next provider that is
    // initialised.
    if (!root || !is_existing_folder(*root)) return std::nullopt;
    std::string text = platform::utf8_from_path(*root);
    if (!platform::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The path with each byte that is not part of valid UTF-8 written as \xNN.
std::string printable(std::string_view path) {
    std::string out;
    for (std::size_t at = 0; at < path.size();) {
        const platform::Utf8Step step = platform::decode_utf8(path, at);
        if (step.valid) {
            out.append(path.substr(at, step.length));
        } else {
            for (std::size_t i = 0; i < step.length; ++i) {
                constexpr char k_hex[] = "0123456789ABCDEF";
                // Plain char may be signed; without the cast a byte such as 0xE9 could turn into a
                // negative index. Here it gives 14 and 9, written as \xE9.
                const auto byte = static_cast<unsigned char>(path[at + i]);
                out += "\\x";
                out += k_hex[byte >> 4];
                out += k_hex[byte & 0xF];
            }
        }
        at += step.length;
    }
    return out;
}

bool provider_init(const clap_preset_discovery_provider_t* provider) {
    try {
        ProviderData* data = data_of(provider);
        const auto* indexer = data->indexer;
        const clap_preset_discovery_filetype_t filetype{"talvo preset", "talvo plugin preset (.talvopreset)",
                                                        k_preset_extension.data()};
        // The file type is required and its refusal fails init, whereas locations are optional.
        if (indexer->declare_filetype == nullptr || !indexer->declare_filetype(indexer, &filetype)) return false;
        const PresetDiscoveryConfig config = current_config();
        if (indexer->declare_location != nullptr) {
            if (const auto root = declared_text(config.factory_root)) {
                data->factory_root = *root;
                const clap_preset_discovery_location_t location{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory",
                                                                CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                                                data->factory_root.c_str()};
                // The result is ignored: a refused factory folder does not keep the user folder
                // from being declared.
                indexer->declare_location(indexer, &location);
            }
            if (const auto root = declared_text(config.user_root)) {
                data->user_root = *root;
                const clap_preset_discovery_location_t location{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "User",
                                                                CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                                                data->user_root.c_str()};
                indexer->declare_location(indexer, &location);
            }
        }
        return true;
    } catch (...) { return false; }
}

// Frees the whole ProviderData, including the provider struct the host passed in and the declared
// root texts.
void provider_destroy(const clap_preset_discovery_provider_t* provider) { delete data_of(provider); }

bool provider_get_metadata(const clap_preset_discovery_provider_t*, std::uint32_t location_kind, const char* location,
                           const clap_preset_discovery_metadata_receiver_t* receiver) {
    try {
        if (location_kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr || receiver == nullptr)
            return false;
        const std::string_view path(location);
        if (!platform::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})) return false;
        // This copy lives until the return, which keeps the plug-in id text valid for all receiver
        // calls below.
        const PresetDiscoveryConfig config = current_config();
        std::vector<std::string> left_out;
        const auto presets =
            list_presets(platform::path_from_utf8(path), config.plugin_hash, config.vendor, config.product, &left_out);
        if (receiver->on_error != nullptr) {
            for (const std::string& file : left_out) {
                // The name goes through printable() so that the message itself stays valid UTF-8.
                // Such a file is reported without failing the call.
                const std::string message = "left out " + printable(file) + ": its name is not UTF-8 text";
                receiver->on_error(receiver, 0, message.c_str());
            }
        }
        for (const auto& preset : presets) {
            // Checked inside the loop, so a location without presets still succeeds.
            if (receiver->begin_preset == nullptr) return false;
            if (!receiver->begin_preset(receiver, preset.metadata.name.c_str(), preset.metadata.uuid.c_str())) continue;
            const clap_universal_plugin_id_t id{"clap", config.plugin_id.c_str()};
            if (receiver->add_plugin_id != nullptr) receiver->add_plugin_id(receiver, &id);
            if (preset.author && receiver->add_creator != nullptr)
                receiver->add_creator(receiver, preset.author->c_str());
            if (preset.comment && receiver->set_description != nullptr) {
                receiver->set_description(receiver, preset.comment->c_str());
            }
        }
        return true;
    } catch (...) { return false; }
}

const void* provider_get_extension(const clap_preset_discovery_provider_t*, const char*) { return nullptr; }

std::uint32_t factory_count(const clap_preset_discovery_factory_t*) { return 1; }

const clap_preset_discovery_provider_descriptor_t* factory_get_descriptor(const clap_preset_discovery_factory_t*,
                                                                          std::uint32_t index) {
    Discovery& d = discovery();
    std::lock_guard lock(d.mutex);
    // The pointer stays usable after the lock is released, because the descriptor is filled once
    // and not written again.
    return index == 0 && d.described ? &d.descriptor : nullptr;
}

const clap_preset_discovery_provider_t* factory_create(const clap_preset_discovery_factory_t*,
                                                       const clap_preset_discovery_indexer_t* indexer,
                                                       const char* provider_id) {
    if (indexer == nullptr || provider_id == nullptr) return nullptr;
    {
        Discovery& d = discovery();
        std::lock_guard lock(d.mutex);
        if (!d.described || d.provider_id != provider_id) return nullptr;
    }
    // Does not throw when memory runs out, as this function has no catch of its own. The host
    // gives the object back through provider_destroy.
    auto* data = new (std::nothrow) ProviderData;
    if (data == nullptr) return nullptr;
    data->indexer = indexer;
    data->provider = {&discovery().descriptor, data, provider_init, provider_destroy, provider_get_metadata,
                      provider_get_extension};
    return &data->provider;
}

constexpr clap_preset_discovery_factory_t k_factory{factory_count, factory_get_descriptor, factory_create};

}  // namespace

void configure_preset_discovery(PresetDiscoveryConfig config) {
    Discovery& d = discovery();
    std::lock_guard lock(d.mutex);
    // First call only: a plugin_id of "a.b" gives the provider id "a.b.presets". A later call with
    // another product changes the configuration below but not these texts.
    if (!d.described) {
        d.provider_id = config.plugin_id + ".presets";
        d.provider_name = config.product + " presets";
        d.provider_vendor = config.vendor;
        d.descriptor = {talvo::clap_abi::CLAP_VERSION, d.provider_id.c_str(), d.provider_name.c_str(),
                        d.provider_vendor.c_str()};
        // Set last: if building a string throws, the flag stays false and the next call builds the
        // descriptor anew.
        d.described = true;
    }
    d.config = std::move(config);
}

void configure_preset_discovery_for(std::string_view plugin_path, std::string plugin_id, std::string product,
                                    std::string vendor, std::uint64_t plugin_hash) {
    PresetDiscoveryConfig config;
    config.factory_root = factory_preset_root(platform::path_from_utf8(plugin_path));
    // Must come before the moves below, which empty vendor and product.
    config.user_root = user_preset_root(PresetEnvironment::from_process(), vendor, product);
    config.plugin_id = std::move(plugin_id);
    config.product = std::move(product);
    config.vendor = std::move(vendor);
    config.plugin_hash = plugin_hash;
    configure_preset_discovery(std::move(config));
}

// The factory is a constant with static storage, so this works at any time, even before
// configuration.
const clap_preset_discovery_factory_t* preset_discovery_factory() noexcept { return &k_factory; }

}  // namespace quorl_state
