#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>

#include "platform/dynamic_library.hpp"

namespace platform {

namespace {

// Load address of the main program's first segment.
std::uintptr_t main_program_base() noexcept {
    std::uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            std::uintptr_t lowest = UINTPTR_MAX;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) {
                    lowest = info->dlpi_phdr[i].p_vaddr;
                }
            }
            *static_cast<std::uintptr_t*>(out) = info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
            return 1;  // the first object is the main program
        },
        &base);
    return base;
}

}  // namespace

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::open(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return std::unexpected(LibraryError{LibraryError::Kind::OpenFailed, why != nullptr ? why : path});
    }
    return DynamicLibrary(handle);
}

void* DynamicLibrary::find(const char* name) const noexcept {
    return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

void DynamicLibrary::close() noexcept {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

bool DynamicLibrary::is_loaded(const std::string& path) noexcept {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

bool pin_library_containing(const void* address) noexcept {
    static std::atomic<bool> pinned{false};
    if (pinned.load(std::memory_order_acquire)) return true;
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    if (reinterpret_cast<std::uintptr_t>(info.dli_fbase) == main_program_base()) {
        pinned.store(true, std::memory_order_release);  // the program itself never unloads
        return true;
    }
    // The handle is deliberately never closed: with RTLD_NODELETE the code
    // stays mapped even after the host's own dlclose.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
    if (handle == nullptr) return false;
    pinned.store(true, std::memory_order_release);
    return true;
}

// RTLD_NODELETE cannot be taken back: the pin lasts as long as the process.
void unpin_library_containing(const void*) noexcept {}

}  // namespace platform
