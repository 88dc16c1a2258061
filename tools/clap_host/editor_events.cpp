/*
 * Carries the steps of an editor session that need no window-system calls, working through the
 * plug-in's CLAP gui table. create_editor must come first, since the table it returns is what
 * show_editor and close_editor act on. While the editor runs, the caller drains the host's event
 * log with print_events.
 */
#include "tools/clap_host/editor_events.hpp"

#include <charconv>
#include <cstdio>
#include <string>

namespace talvo::clap_host {
namespace {

namespace abi = clap_abi;

// Gives the shortest text that reads back as the same double, so -7.0 prints as "-7". That never
// exceeds 24 characters, so the buffer cannot run out.
std::string number_text(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

}  // namespace

void print_events(HostedPlugin& host) {
    for (const OutputEvent& e : host.event_log()) {
        if (e.type == abi::CLAP_EVENT_PARAM_GESTURE_BEGIN)
            std::printf("gesture begin %u\n", e.param_id);
        else if (e.type == abi::CLAP_EVENT_PARAM_GESTURE_END)
            std::printf("gesture end %u\n", e.param_id);
        else if (e.type == abi::CLAP_EVENT_PARAM_VALUE)
            std::printf("value %u %s\n", e.param_id, number_text(e.value).c_str());
    }
    // Flushed so that a reader on a pipe sees the edits at once; a pass with an empty log skips
    // it.
    if (!host.event_log().empty()) std::fflush(stdout);
    host.clear_event_log();
}

const abi::ClapPluginGui* create_editor(HostedPlugin& host, const char* api, const char* api_name, std::uint32_t& width,
                                        std::uint32_t& height) {
    const auto* gui = host.extension<abi::ClapPluginGui>("clap.gui");
    if (gui == nullptr) {
        std::fputs("clap_host: the plug-in has no editor\n", stderr);
        return nullptr;
    }
    const abi::clap_plugin_t* plugin = host.raw();
    // The false asks for an embedded editor, not a floating one.
    if (!gui->is_api_supported(plugin, api, false) || !gui->create(plugin, api, false)) {
        std::fprintf(stderr, "clap_host: the plug-in refused to create %s editor\n", api_name);
        return nullptr;
    }
    gui->set_scale(plugin, 1.0);
    if (!gui->get_size(plugin, &width, &height)) width = 800, height = 600;
    return gui;
}

bool show_editor(HostedPlugin& host, const abi::ClapPluginGui& gui, const abi::ClapWindow& parent) {
    const abi::clap_plugin_t* plugin = host.raw();
    if (gui.set_parent(plugin, &parent) && gui.show(plugin)) return true;
    std::fputs("clap_host: the plug-in could not show its editor\n", stderr);
    // After a false return the caller must not destroy the editor again.
    gui.destroy(plugin);
    return false;
}

void close_editor(HostedPlugin& host, const abi::ClapPluginGui& gui) {
    gui.hide(host.raw());
    gui.destroy(host.raw());
    // Ticks before printing, so that what the plug-in sends while closing is still printed.
    host.tick();
    print_events(host);
    std::printf("editor: closed\n");
}

}  // namespace talvo::clap_host
