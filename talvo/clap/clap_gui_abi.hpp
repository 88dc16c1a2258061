/*
 * Lets a plug-in's editor live inside a host window and on the host's event loop. The host drives
 * the editor through the gui table; the plug-in registers timers and file descriptors with the
 * host, which reports them back through on_timer and on_fd.
 */
#pragma once

// Our declarations of the editor's CLAP extensions: "clap.gui",
// "clap.timer-support" and "clap.posix-fd-support", for plug-ins (the editor
// glue in talvo/clap/gui) and hosts (the command-line host and its tests) alike.

#include <cstddef>
#include <cstdint>

#include "talvo/clap/clap_abi.hpp"

namespace talvo::clap_abi {

extern "C" {

// api tells which union member is valid, so compare that string before reading the handle.
struct ClapWindow {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// The two ratio numbers count only when preserve_aspect_ratio is set; 16 and 9 describe a shape,
// not a size.
struct ClapGuiResizeHints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    std::uint32_t aspect_ratio_width;
    std::uint32_t aspect_ratio_height;
};

// create comes before sizing, parenting and show, and destroy ends the editor. adjust_size only
// rounds a proposed size to one the editor accepts; set_size applies it.
struct ClapPluginGui {
    bool (*is_api_supported)(const clap_plugin_t*, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin_t*, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin_t*, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin_t*);
    bool (*set_scale)(const clap_plugin_t*, double scale);
    bool (*get_size)(const clap_plugin_t*, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const clap_plugin_t*);
    bool (*get_resize_hints)(const clap_plugin_t*, ClapGuiResizeHints* hints);
    bool (*adjust_size)(const clap_plugin_t*, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const clap_plugin_t*, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const clap_plugin_t*, const ClapWindow* window);
    bool (*set_transient)(const clap_plugin_t*, const ClapWindow* window);
    void (*suggest_title)(const clap_plugin_t*, const char* title);
    bool (*show)(const clap_plugin_t*);
    bool (*hide)(const clap_plugin_t*);
};

// When closed reports was_destroyed, the host still answers with the plug-in's destroy.
struct ClapHostGui {
    void (*resize_hints_changed)(const clap_host_t*);
    bool (*request_resize)(const clap_host_t*, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const clap_host_t*);
    bool (*request_hide)(const clap_host_t*);
    void (*closed)(const clap_host_t*, bool was_destroyed);
};

struct ClapPluginTimerSupport {
    void (*on_timer)(const clap_plugin_t*, clap_id timer_id);
};

// The host writes timer_id; keep it, since on_timer and unregister_timer identify the timer by it.
struct ClapHostTimerSupport {
    bool (*register_timer)(const clap_host_t*, std::uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host_t*, clap_id timer_id);
};

using ClapPosixFdFlags = std::uint32_t;
// Bits combine: watching for input and errors is 1 | 4 = 5.
inline constexpr ClapPosixFdFlags k_fd_read = 1u << 0;
inline constexpr ClapPosixFdFlags k_fd_write = 1u << 1;
inline constexpr ClapPosixFdFlags k_fd_error = 1u << 2;

struct ClapPluginPosixFdSupport {
    void (*on_fd)(const clap_plugin_t*, int fd, ClapPosixFdFlags flags);
};

// Unregister a descriptor before closing it, because the system can reuse its number for something
// else.
struct ClapHostPosixFdSupport {
    bool (*register_fd)(const clap_host_t*, int fd, ClapPosixFdFlags flags);
    bool (*modify_fd)(const clap_host_t*, int fd, ClapPosixFdFlags flags);
    bool (*unregister_fd)(const clap_host_t*, int fd);
};

}  // extern "C"

inline constexpr const char* k_ext_timer_support = "clap.timer-support";
inline constexpr const char* k_ext_posix_fd_support = "clap.posix-fd-support";
inline constexpr const char* k_window_api_x11 = "x11";
inline constexpr const char* k_window_api_win32 = "win32";

// Fifteen function pointers of 8 bytes each.
static_assert(sizeof(ClapPluginGui) == 120);
static_assert(sizeof(ClapHostGui) == 40);
static_assert(sizeof(ClapWindow) == 16);
// The handle sits at offset 8 whatever its type; `x11` is an unsigned long,
// which is 32 bits on Windows, so a Windows parent is read through `win32`.
static_assert(offsetof(ClapWindow, x11) == 8 && offsetof(ClapWindow, win32) == 8);
// Three bools and one padding byte, then two 4-byte numbers.
static_assert(sizeof(ClapGuiResizeHints) == 12);
static_assert(sizeof(ClapPluginTimerSupport) == 8 && sizeof(ClapHostTimerSupport) == 16);
static_assert(sizeof(ClapPluginPosixFdSupport) == 8 && sizeof(ClapHostPosixFdSupport) == 24);

}  // namespace talvo::clap_abi
