#include "child_probe.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace child_probe {
namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_own_id(const std::string& path) { std::ofstream(path) << own_process_id() << '\n'; }

// Waits until the file holds a whole line.
void wait_for_line(const std::string& path) {
    for (;;) {
        std::ifstream in(path);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!text.empty() && text.back() == '\n') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

// args A...        prints each argument followed by a NUL
// exit N           prints "partial\n", exits with N
// print TEXT       prints TEXT, and "ignored" on standard error
// hex HEX          prints the bytes HEX spells
// flood N          prints N 'x'
// env NAME         prints the variable's value, or "<unset>"
// stdin            prints "stdin=[...]" with what standard input holds
// sleep MS [FILE]  writes its process id to FILE, then sleeps
// spawn FILE       starts a copy that sleeps 30 s (writing its id to FILE),
//                  waits for the id, prints "started", exits
int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return 64;
    const std::string& mode = arguments[0];
    const auto argument = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : std::string(); };
    if (mode == "args") {
        for (std::size_t i = 1; i < arguments.size(); ++i) print(arguments[i] + std::string(1, '\0'));
    } else if (mode == "exit") {
        print("partial\n");
        return std::stoi(argument(1));
    } else if (mode == "print") {
        print(argument(1));
        std::fputs("ignored\n", stderr);
    } else if (mode == "hex") {
        print(from_hex(argument(1)));
    } else if (mode == "flood") {
        print(std::string(std::stoul(argument(1)), 'x'));
    } else if (mode == "env") {
        const char* value = std::getenv(argument(1).c_str());
        print(value != nullptr ? value : "<unset>");
    } else if (mode == "stdin") {
        std::string in;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) in.append(buffer, n);
        print("stdin=[" + in + "]");
    } else if (mode == "sleep") {
        if (arguments.size() > 2) write_own_id(arguments[2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argument(1))));
    } else if (mode == "spawn") {
        if (!start_copy({"sleep", "30000", argument(1)})) return 65;
        wait_for_line(argument(1));
        print("started\n");
    } else {
        return 64;
    }
    return 0;
}

}  // namespace child_probe
