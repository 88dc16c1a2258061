#pragma once

// Loading a shared library at run time (a .so through dlopen, a DLL through
// LoadLibraryW): hosts, test hosts and the development shell open plug-in
// libraries through this one interface. Paths are UTF-8.

#include <expected>
#include <string>

namespace platform {

struct LibraryError {
    enum class Kind { OpenFailed, MissingSymbol };
    Kind kind;
    std::string detail;  // the loader's message, or the symbol's name
};
std::string to_string(const LibraryError& error);

// One reference to a loaded library; released on destruction (the library
// unloads when its last reference goes).
class DynamicLibrary {
public:
    static std::expected<DynamicLibrary, LibraryError> open(const std::string& path);

    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The exported symbol's address (code or data).
    std::expected<void*, LibraryError> symbol(const char* name) const;
    // Null when the library does not export the name.
    void* find(const char* name) const noexcept;
    // Releases this reference now; later calls do nothing.
    void close() noexcept;

    // Whether a library at `path` is mapped into the process right now
    // (without loading it).
    static bool is_loaded(const std::string& path) noexcept;

private:
    explicit DynamicLibrary(void* handle) noexcept : handle_(handle) {}
    void* handle_ = nullptr;
};

// Keeps the library that holds `address` loaded even after its host releases
// it, until unpin_library_containing. Calls after the first that succeeded
// do nothing. True when it is pinned (or the address lies in the main
// program, which never unloads).
bool pin_library_containing(const void* address) noexcept;

// Lets go of the pin, where the platform can: on Windows the library's extra
// reference is released, so the host's last FreeLibrary unloads it again; on
// Linux the pin (RTLD_NODELETE) lasts until the process ends. Only for a
// library none of whose own threads still runs.
void unpin_library_containing(const void* address) noexcept;

}  // namespace platform
