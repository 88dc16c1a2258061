#pragma once

// What the host's editor window does the same on every platform: the
// plug-in's editor created, parented and shown, the edits it sent printed one
// a line as tools/clap_host/editor_window.hpp shows, and its close.

#include <cstdint>

#include "talvo/clap/clap_gui_abi.hpp"
#include "talvo/clap/host/clap_host.hpp"

namespace talvo::clap_host {

// Prints the events the plug-in sent since the last call, then forgets them.
void print_events(HostedPlugin& host);

// Creates the plug-in's editor for the window api `api` (`api_name` names it
// in messages) and gives its size (800x600 when it tells none); null, with
// the reason on stderr, when it has no editor or refuses.
const clap_abi::ClapPluginGui* create_editor(HostedPlugin& host, const char* api, const char* api_name,
                                             std::uint32_t& width, std::uint32_t& height);
// Parents the created editor in `parent` and shows it; when it cannot, the
// editor is destroyed and the reason goes to stderr.
bool show_editor(HostedPlugin& host, const clap_abi::ClapPluginGui& gui, const clap_abi::ClapWindow& parent);
// Hides and destroys the editor, prints the edits it still held (a gesture
// under way ends with it) and "editor: closed".
void close_editor(HostedPlugin& host, const clap_abi::ClapPluginGui& gui);

}  // namespace talvo::clap_host
