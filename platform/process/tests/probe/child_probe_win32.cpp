// The probe on Windows: its arguments as both of Windows' parsers give them
// (the C runtime's, through wmain, and CommandLineToArgvW), which must agree.

#include <windows.h>
// After windows.h, which it builds on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string_view>

#include "child_probe.hpp"

namespace child_probe {
namespace {

// Passing -1 as the length makes the count include the terminating NUL, so "ab" gives n = 3 and a
// string of 2. A failed conversion (0) and an empty text (1) both give an empty string.
std::string utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of utf8, with the same two calls: the first measures, the second fills, and its NUL
// lands on the string's own terminator.
std::wstring wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

}  // namespace

std::uint32_t own_process_id() { return ::GetCurrentProcessId(); }

// Plain quoting is enough for the probe's own fixed arguments.
bool start_copy(const std::vector<std::string>& arguments) {
    wchar_t self[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
    // The program's own name goes first because wmain drops word 0 before it calls run.
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    for (const std::string& a : arguments) line += L" \"" + wide(a) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The child gets this process's standard handles, and the TRUE passed to CreateProcessW lets
    // it inherit them, so its output goes to the same place.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

}  // namespace child_probe

int wmain(int argc, wchar_t** argv) {
    // Text mode would turn each "\n" into "\r\n"; binary mode passes on exactly the bytes a mode
    // prints.
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    bool agree = parsed != nullptr && count == argc;
    for (int i = 1; agree && i < argc; ++i) agree = std::wstring_view(parsed[i]) == argv[i];
    ::LocalFree(parsed);
    // Exit code 66 is distinct from the 64 and 65 that run uses for its own failures.
    if (!agree) {
        std::fputs("the C runtime and CommandLineToArgvW parse the command line differently", stderr);
        return 66;
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(child_probe::utf8(argv[i]));
    return child_probe::run(arguments);
}
