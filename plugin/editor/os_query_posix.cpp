/*
 * Linux side of the desktop query: pthreads names the thread, and gsettings runs as a child
 * process with the default deadline.
 */
#include <pthread.h>

#include <string>

#include "plugin/editor/os_query_platform.hpp"

namespace quorl::editor {

// Linux accepts at most 15 characters plus the terminator, and "kelvane-os-a11y" has exactly 15.
void name_current_thread(std::string_view name) { pthread_setname_np(pthread_self(), std::string(name).c_str()); }

bool process_is_ending() { return false; }

std::shared_ptr<OsViewSource> desktop_view_source() {
    return std::make_shared<GsettingsSource>(child_process_spawner());
}

}  // namespace quorl::editor
