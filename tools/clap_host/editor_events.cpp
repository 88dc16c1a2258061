#include "tools/clap_host/editor_events.hpp"

#include <charconv>
#include <cstdio>
#include <string>

namespace talvo::clap_host {
namespace {

namespace abi = clap_abi;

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
    if (!host.event_log().empty()) std::fflush(stdout);
    host.clear_event_log();
}

}  // namespace talvo::clap_host
