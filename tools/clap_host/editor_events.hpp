#pragma once

// The edits the plug-in's editor sent, printed one a line as
// tools/clap_host/editor_window.hpp shows.

#include "talvo/clap/host/clap_host.hpp"

namespace talvo::clap_host {

// Prints the events the plug-in sent since the last call, then forgets them.
void print_events(HostedPlugin& host);

}  // namespace talvo::clap_host
