#pragma once

// CLAP glue of the editor: the "clap.gui", "clap.timer-support" and
// "clap.posix-fd-support" extension layouts (talvo/clap/clap_gui_abi.hpp), and
// ClapEditorHost, which serves them for one plug-in object by forwarding to a
// GuiSession. The CLAP adapter creates a ClapEditorHost per instance (once
// the plug-in has an editor) and answers get_extension through extension().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "talvo/clap/clap_abi.hpp"
#include "talvo/clap/clap_gui_abi.hpp"
#include "talvo/gui/gui_session.hpp"
#include "talvo/gui/view_timer.hpp"

namespace talvo::gui::clap_gui_abi {

using namespace clap_abi;
using Plugin = clap_abi::clap_plugin_t;
using Host = clap_abi::clap_host_t;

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

    // Whether frames can be drawn: on the host's timers, or where the host
    // offers none, on a timer of the editor's own (Windows).
    bool has_frame_timer() const { return host_timer_ != nullptr || ViewTimer::available(); }

private:
    std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) override;
    void unregister_timer(std::uint32_t timer_id) override;
    bool register_fd(int fd) override;
    void unregister_fd(int fd) override;

    const clap_abi::clap_plugin_t* plugin_;
    const clap_abi::clap_host_t* host_;
    const clap_gui_abi::ClapHostTimerSupport* host_timer_ = nullptr;
    const clap_gui_abi::ClapHostPosixFdSupport* host_fd_ = nullptr;
    // The editor's own frame timer where the host has none; outlives the
    // session, which stops it.
    std::unique_ptr<ViewTimer> own_timer_;
    GuiSession session_;
};

}  // namespace talvo::gui
