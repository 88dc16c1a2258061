// clap_host --editor where the host has no window of its own yet (Windows):
// the request is refused with its reason.

#include <cstdio>

#include "tools/clap_host/editor_window.hpp"

namespace talvo::clap_host {

int run_editor(HostedPlugin&, const EditorRun&) {
    std::fprintf(stderr, "clap_host: --editor has no window on this platform yet\n");
    return 1;
}

}  // namespace talvo::clap_host
