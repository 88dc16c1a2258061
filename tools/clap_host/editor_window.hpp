#pragma once

// clap_host --editor: a top-level window of the host's own holding the
// plug-in's editor (the CLAP gui extension), run until the window is closed,
// a given time has passed or "quit" arrives on standard input. Each edit
// gesture and parameter value the plug-in sends is printed as it arrives:
//   gesture begin 103
//   value 103 -7
//   gesture end 103
// On Windows the line after "editor: open, WxH" gives where the editor's
// client area starts on the screen: "editor: client at X Y".

#include <optional>

#include "talvo/clap/host/clap_host.hpp"

namespace talvo::clap_host {

struct EditorRun {
    std::optional<double> seconds;  // none: until closed or told to quit
};

// The process's exit status: 0 after a normal close, 1 when the editor
// could not be opened (the reason on stderr).
int run_editor(HostedPlugin& host, const EditorRun& run);

}  // namespace talvo::clap_host
