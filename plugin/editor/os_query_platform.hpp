#pragma once

// What the desktop query needs from its platform, one source per platform
// (os_query_posix.cpp, os_query_win32.cpp).

#include <memory>
#include <string_view>

#include "plugin/editor/os_query.hpp"

namespace quorl::editor {

// Names the calling thread as debuggers and profilers show it (best effort).
void name_current_thread(std::string_view name);

// True while the process is ending (Windows ends every other thread before
// a module's static objects are destroyed; a thread ended that way can no
// longer be joined). Never true on Linux, where exit leaves threads running
// until the process is gone.
bool process_is_ending();

// The source the process-wide query asks: gsettings on Linux, the registry
// on Windows, both through child processes.
std::shared_ptr<OsViewSource> desktop_view_source();

}  // namespace quorl::editor
