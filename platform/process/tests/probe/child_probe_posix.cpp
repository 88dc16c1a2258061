/*
 * Runs the probe's modes on POSIX. main stores argv[0] before calling run, because start_copy
 * launches that same path when a mode needs a second process.
 */
#include <spawn.h>
#include <unistd.h>

#include "child_probe.hpp"

extern char** environ;

namespace child_probe {
namespace {
std::string self_path;
}  // namespace

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool start_copy(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{self_path};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // posix_spawn takes mutable char pointers; these point into texts, which must not change from
    // here on.
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, self_path.c_str(), nullptr, nullptr, pointers.data(), environ) == 0;
}

}  // namespace child_probe

int main(int argc, char** argv) {
    child_probe::self_path = argv[0];
    return child_probe::run(std::vector<std::string>(argv + 1, argv + argc));
}
