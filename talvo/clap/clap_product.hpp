#pragma once

// The CLAP side of one plug-in library: the descriptor built from the identity
// record, the plug-in factory, and the plug-in objects with their extensions.
// A library defines its `clap_entry` with three small functions that forward
// to one static `ClapProduct` (see clap_entry.hpp).

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "talvo/clap/clap_abi.hpp"
#include "talvo/clap/clap_instance.hpp"
#include "talvo/identity.hpp"
#include "talvo/plugin.hpp"

namespace talvo::clap {

using PluginCreateFn = std::unique_ptr<Plugin> (*)();

// Our own extension for development hosts and tests: meters and the plug-in's
// inspection words. Hosts that do not know it never ask for it.
inline constexpr const char* k_ext_inspect = "talvo.inspect/1";
extern "C" {
struct TalvoInspect {
    bool (*meter)(const clap_abi::clap_plugin_t* plugin, std::uint32_t id, float* out);
    bool (*word)(const clap_abi::clap_plugin_t* plugin, std::uint32_t key, std::uint32_t* out);
};
}

class ClapProduct {
public:
    ClapProduct(const PluginIdentity& identity, PluginCreateFn create) noexcept;
    ClapProduct(const ClapProduct&) = delete;
    ClapProduct& operator=(const ClapProduct&) = delete;

    // Entry functions. init may be called any number of times; the deinit
    // that answers the last init runs the deinit hook and lets go of the
    // library's hold on itself (talvo/module_hold.hpp).
    bool init(const char* plugin_path) noexcept;
    void deinit() noexcept;
    const void* get_factory(const char* factory_id) noexcept;

    // Preset discovery joins here once it exists; until then lookups of its
    // ids give null.
    void set_preset_discovery_factory(const void* factory) noexcept { preset_discovery_factory_ = factory; }
    void set_init_hook(void (*hook)(const char* plugin_path)) noexcept { init_hook_ = hook; }
    // Runs at deinit, the host's last call before it unloads the library:
    // where the product joins threads of its own that outlive its plug-ins.
    void set_deinit_hook(void (*hook)()) noexcept { deinit_hook_ = hook; }
    // Further extensions every plug-in object offers (preset load, editor),
    // asked after the built-in ones. Register before the first creation;
    // false when the id is taken or the table is full. The callbacks reach
    // the instance through `plugin_of` / `host_of` (clap_instance.hpp).
    bool add_extension(const char* id, const void* table) noexcept;
    // The GUI layer that offers the editor of plug-ins that have one.
    void set_editor_bridge(EditorBridgeFactory factory) noexcept { editor_bridge_ = factory; }
    EditorBridgeFactory editor_bridge() const noexcept { return editor_bridge_; }
    const void* extra_extension(std::string_view id) const noexcept;

    const clap_abi::clap_plugin_descriptor_t* descriptor() noexcept;
    const clap_abi::clap_plugin_factory_t* plugin_factory() const noexcept { return &factory_.table; }
    const clap_abi::clap_plugin_t* create_plugin(const clap_abi::clap_host_t* host, const char* plugin_id) noexcept;

    // The factory table is the first member of a standard-layout box that
    // names its owner, so the C callbacks find their way back.
    struct FactoryBox {
        clap_abi::clap_plugin_factory_t table;
        ClapProduct* owner;
    };

private:
    void build_descriptor();

    const PluginIdentity& identity_;
    PluginCreateFn create_;
    FactoryBox factory_;
    std::once_flag descriptor_once_;
    bool descriptor_built_ = false;
    std::string id_, name_, vendor_, url_, version_;
    clap_abi::clap_plugin_descriptor_t descriptor_{};
    const void* preset_discovery_factory_ = nullptr;
    struct Extension {
        const char* id = nullptr;
        const void* table = nullptr;
    };
    std::array<Extension, 8> extensions_{};
    void (*init_hook_)(const char*) = nullptr;
    void (*deinit_hook_)() = nullptr;
    std::atomic<int> inits_{0};
    EditorBridgeFactory editor_bridge_ = nullptr;
};

}  // namespace talvo::clap
