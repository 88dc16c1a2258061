// A loadable module built from the editor's code: it starts the process-wide
// desktop query with a child that never answers, so a test can unload the
// module while the query thread waits for that child.

#include <memory>
#include <string>
#include <vector>

#include "plugin/editor/os_query.hpp"

extern "C" __attribute__((visibility("default"))) int kelvane_unload_probe_start() {
    using namespace quorl::editor;
    auto never_answers = std::make_shared<GsettingsSource>([](std::span<const std::string>, std::stop_token stop) {
        const std::vector<std::string> sleeper = {"sleep", "30"};
        return child_process_spawner()(sleeper, std::move(stop));
    });
    OsQuery& os = OsQuery::process();
    if (!os.replace_source(never_answers)) return 0;
    return os.prefs().has_value() ? 0 : 1;
}
