#pragma once

// The CLAP preset-discovery factory over the preset folders: one provider
// that declares the ".talvopreset" file type and the factory and user
// locations, and lists the presets of this plug-in found there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "talvo/clap/clap_abi.hpp"

namespace quorl_state {

extern "C" {

struct ClapUniversalPluginId {
    const char* abi;
    const char* id;
};

struct ClapPresetDiscoveryFiletype {
    const char* name;
    const char* description;
    const char* file_extension;
};

struct ClapPresetDiscoveryLocation {
    std::uint32_t flags;
    const char* name;
    std::uint32_t kind;
    const char* location;
};

struct ClapPresetDiscoveryMetadataReceiver {
    void* receiver_data;
    void (*on_error)(const ClapPresetDiscoveryMetadataReceiver*, std::int32_t os_error, const char* message);
    bool (*begin_preset)(const ClapPresetDiscoveryMetadataReceiver*, const char* name, const char* load_key);
    void (*add_plugin_id)(const ClapPresetDiscoveryMetadataReceiver*, const ClapUniversalPluginId* plugin_id);
    void (*set_soundpack_id)(const ClapPresetDiscoveryMetadataReceiver*, const char* soundpack_id);
    void (*set_flags)(const ClapPresetDiscoveryMetadataReceiver*, std::uint32_t flags);
    void (*add_creator)(const ClapPresetDiscoveryMetadataReceiver*, const char* creator);
    void (*set_description)(const ClapPresetDiscoveryMetadataReceiver*, const char* description);
    void (*set_timestamps)(const ClapPresetDiscoveryMetadataReceiver*, std::uint64_t created, std::uint64_t modified);
    void (*add_feature)(const ClapPresetDiscoveryMetadataReceiver*, const char* feature);
    void (*add_extra_info)(const ClapPresetDiscoveryMetadataReceiver*, const char* key, const char* value);
};

struct ClapPresetDiscoveryIndexer {
    talvo::clap_abi::ClapVersion clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const ClapPresetDiscoveryIndexer*, const ClapPresetDiscoveryFiletype*);
    bool (*declare_location)(const ClapPresetDiscoveryIndexer*, const ClapPresetDiscoveryLocation*);
    bool (*declare_soundpack)(const ClapPresetDiscoveryIndexer*, const void* soundpack);
    const void* (*get_extension)(const ClapPresetDiscoveryIndexer*, const char* extension_id);
};

struct ClapPresetDiscoveryProviderDescriptor {
    talvo::clap_abi::ClapVersion clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

struct ClapPresetDiscoveryProvider {
    const ClapPresetDiscoveryProviderDescriptor* desc;
    void* provider_data;
    bool (*init)(const ClapPresetDiscoveryProvider*);
    void (*destroy)(const ClapPresetDiscoveryProvider*);
    bool (*get_metadata)(const ClapPresetDiscoveryProvider*, std::uint32_t location_kind, const char* location,
                         const ClapPresetDiscoveryMetadataReceiver* receiver);
    const void* (*get_extension)(const ClapPresetDiscoveryProvider*, const char* extension_id);
};

struct ClapPresetDiscoveryFactory {
    std::uint32_t (*count)(const ClapPresetDiscoveryFactory*);
    const ClapPresetDiscoveryProviderDescriptor* (*get_descriptor)(const ClapPresetDiscoveryFactory*,
                                                                   std::uint32_t index);
    const ClapPresetDiscoveryProvider* (*create)(const ClapPresetDiscoveryFactory*,
                                                 const ClapPresetDiscoveryIndexer* indexer, const char* provider_id);
};

}  // extern "C"

static_assert(sizeof(ClapPresetDiscoveryProvider) == 48);
static_assert(sizeof(ClapPresetDiscoveryIndexer) == 88 && offsetof(ClapPresetDiscoveryIndexer, declare_filetype) == 56);
static_assert(sizeof(ClapPresetDiscoveryMetadataReceiver) == 88 &&
              offsetof(ClapPresetDiscoveryMetadataReceiver, begin_preset) == 16 &&
              offsetof(ClapPresetDiscoveryMetadataReceiver, add_plugin_id) == 24 &&
              offsetof(ClapPresetDiscoveryMetadataReceiver, add_creator) == 48 &&
              offsetof(ClapPresetDiscoveryMetadataReceiver, set_description) == 56);
static_assert(sizeof(ClapPresetDiscoveryLocation) == 32 && offsetof(ClapPresetDiscoveryLocation, kind) == 16 &&
              offsetof(ClapPresetDiscoveryLocation, location) == 24);
static_assert(sizeof(ClapPresetDiscoveryFiletype) == 24);

inline constexpr std::uint32_t k_preset_location_file = 0;
inline constexpr std::uint32_t k_preset_flag_factory_content = 1;
inline constexpr std::uint32_t k_preset_flag_user_content = 2;

// What the provider needs to know; fixed when the CLAP entry is initialised.
struct PresetDiscoveryConfig {
    std::string plugin_id;
    std::string product;
    std::string vendor;
    std::uint64_t plugin_hash = 0;
    std::optional<std::filesystem::path> factory_root;
    std::optional<std::filesystem::path> user_root;  // declared only when it exists as a folder
};

// Sets the configuration (main thread, before hosts ask for the factory).
void configure_preset_discovery(PresetDiscoveryConfig config);

// The configuration for a plug-in at `plugin_path` (as the CLAP entry's init
// receives it): its factory root beside it and the user root from the process
// environment.
void configure_preset_discovery_for(std::string_view plugin_path, std::string plugin_id, std::string product,
                                    std::string vendor, std::uint64_t plugin_hash);

// The factory hosts get for "clap.preset-discovery-factory/2" and "/draft-2".
const ClapPresetDiscoveryFactory* preset_discovery_factory() noexcept;

}  // namespace quorl_state
