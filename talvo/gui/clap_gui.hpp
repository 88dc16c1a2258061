#pragma once

// CLAP glue of the editor: our declarations of the "clap.gui",
// "clap.timer-support" and "clap.posix-fd-support" extension layouts, and
// ClapEditorHost, which serves them for one plug-in object by forwarding to a
// GuiSession. The CLAP adapter creates a ClapEditorHost per instance (once
// the plug-in has an editor) and answers get_extension through extension().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "talvo/clap/clap_abi.hpp"
#include "talvo/gui/gui_session.hpp"

namespace talvo::gui::clap_gui_abi {

extern "C" {

struct ClapWindow {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct ClapGuiResizeHints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    std::uint32_t aspect_ratio_width;
    std::uint32_t aspect_ratio_height;
};

using Plugin = clap_abi::clap_plugin_t;
using Host = clap_abi::clap_host_t;

struct ClapPluginGui {
    bool (*is_api_supported)(const Plugin*, const char* api, bool is_floating);
    bool (*get_preferred_api)(const Plugin*, const char** api, bool* is_floating);
    bool (*create)(const Plugin*, const char* api, bool is_floating);
    void (*destroy)(const Plugin*);
    bool (*set_scale)(const Plugin*, double scale);
    bool (*get_size)(const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const Plugin*);
    bool (*get_resize_hints)(const Plugin*, ClapGuiResizeHints* hints);
    bool (*adjust_size)(const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const Plugin*, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const Plugin*, const ClapWindow* window);
    bool (*set_transient)(const Plugin*, const ClapWindow* window);
    void (*suggest_title)(const Plugin*, const char* title);
    bool (*show)(const Plugin*);
    bool (*hide)(const Plugin*);
};

struct ClapHostGui {
    void (*resize_hints_changed)(const Host*);
    bool (*request_resize)(const Host*, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const Host*);
    bool (*request_hide)(const Host*);
    void (*closed)(const Host*, bool was_destroyed);
};

struct ClapPluginTimerSupport {
    void (*on_timer)(const Plugin*, clap_abi::clap_id timer_id);
};

struct ClapHostTimerSupport {
    bool (*register_timer)(const Host*, std::uint32_t period_ms, clap_abi::clap_id* timer_id);
    bool (*unregister_timer)(const Host*, clap_abi::clap_id timer_id);
};

using ClapPosixFdFlags = std::uint32_t;
inline constexpr ClapPosixFdFlags k_fd_read = 1u << 0;
inline constexpr ClapPosixFdFlags k_fd_write = 1u << 1;
inline constexpr ClapPosixFdFlags k_fd_error = 1u << 2;

struct ClapPluginPosixFdSupport {
    void (*on_fd)(const Plugin*, int fd, ClapPosixFdFlags flags);
};

struct ClapHostPosixFdSupport {
    bool (*register_fd)(const Host*, int fd, ClapPosixFdFlags flags);
    bool (*modify_fd)(const Host*, int fd, ClapPosixFdFlags flags);
    bool (*unregister_fd)(const Host*, int fd);
};

}  // extern "C"

inline constexpr const char* k_ext_gui = "clap.gui";
inline constexpr const char* k_ext_timer_support = "clap.timer-support";
inline constexpr const char* k_ext_posix_fd_support = "clap.posix-fd-support";
inline constexpr const char* k_window_api_x11 = "x11";

static_assert(sizeof(ClapPluginGui) == 120);
static_assert(sizeof(ClapHostGui) == 40);
static_assert(sizeof(ClapWindow) == 16);
static_assert(sizeof(ClapGuiResizeHints) == 12);
static_assert(sizeof(ClapPluginTimerSupport) == 8 && sizeof(ClapHostTimerSupport) == 16);
static_assert(sizeof(ClapPluginPosixFdSupport) == 8 && sizeof(ClapHostPosixFdSupport) == 24);

}  // namespace talvo::gui::clap_gui_abi

namespace talvo::gui {

class ClapEditorHost final : private HostServices {
public:
    // `plugin` is the CLAP plug-in object whose extension calls this host
    // answers; `host` the CLAP host that created it.
    ClapEditorHost(const clap_abi::clap_plugin_t* plugin, const clap_abi::clap_host_t* host, EditorFactory factory,
                   HostContext context, std::string display_name = {});
    ~ClapEditorHost() override;
    ClapEditorHost(const ClapEditorHost&) = delete;
    ClapEditorHost& operator=(const ClapEditorHost&) = delete;

    GuiSession& session() { return session_; }

    // The extension table for "clap.gui", "clap.timer-support" or
    // "clap.posix-fd-support"; null for any other id.
    static const void* extension(const char* id);
    // The editor host registered for a plug-in object, if any.
    static ClapEditorHost* find(const clap_abi::clap_plugin_t* plugin);

    bool host_has_timers() const { return host_timer_ != nullptr; }

private:
    std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) override;
    void unregister_timer(std::uint32_t timer_id) override;
    bool register_fd(int fd) override;
    void unregister_fd(int fd) override;

    const clap_abi::clap_plugin_t* plugin_;
    const clap_abi::clap_host_t* host_;
    const clap_gui_abi::ClapHostTimerSupport* host_timer_ = nullptr;
    const clap_gui_abi::ClapHostPosixFdSupport* host_fd_ = nullptr;
    GuiSession session_;
};

}  // namespace talvo::gui
