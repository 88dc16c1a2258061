#include <windows.h>

#include <atomic>

#include "platform/dynamic_library.hpp"
#include "platform/win32/wide_text.hpp"

namespace platform {

namespace {

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (length > 0 && text != nullptr) {
        std::wstring_view view(text, length);
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
            view.remove_suffix(1);
        }
        message += ": " + win32::from_wide(view);
    }
    if (text != nullptr) LocalFree(text);
    return message;
}

}  // namespace

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::open(const std::string& path) {
    const auto wide = win32::to_wide(path);
    if (!wide) return std::unexpected(LibraryError{LibraryError::Kind::OpenFailed, "not a valid path: " + path});
    // No "cannot find the DLL" message box for a missing dependency.
    DWORD previous_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    HMODULE module = LoadLibraryExW(wide->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetThreadErrorMode(previous_mode, nullptr);
    if (module == nullptr) {
        return std::unexpected(LibraryError{LibraryError::Kind::OpenFailed, path + ": " + system_message(error)});
    }
    return DynamicLibrary(module);
}

void* DynamicLibrary::find(const char* name) const noexcept {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::close() noexcept {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

bool DynamicLibrary::is_loaded(const std::string& path) noexcept {
    try {
        const auto wide = win32::to_wide(path);
        if (!wide) return false;
        // The loader knows a module by its full path.
        std::wstring full(MAX_PATH, L'\0');
        DWORD length = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length >= full.size()) {
            full.resize(length);
            length = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        }
        if (length == 0 || length >= full.size()) return false;
        full.resize(length);
        return GetModuleHandleW(full.c_str()) != nullptr;
    } catch (...) { return false; }
}

namespace {

// The module pinned by this copy of the platform layer (each DLL links its own).
std::atomic<HMODULE> g_pinned{nullptr};

}  // namespace

bool pin_library_containing(const void* address) noexcept {
    if (g_pinned.load(std::memory_order_acquire) != nullptr) return true;
    // One reference of our own keeps the module, whatever the host's
    // FreeLibrary calls, until unpin_library_containing releases it.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &module) == 0) {
        return false;
    }
    HMODULE expected = nullptr;
    if (!g_pinned.compare_exchange_strong(expected, module, std::memory_order_acq_rel)) FreeLibrary(module);
    return true;
}

void unpin_library_containing(const void* address) noexcept {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) == 0) {
        return;
    }
    HMODULE expected = module;
    // The caller's host still holds its own reference: this never unloads
    // the module under the caller's feet.
    if (g_pinned.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) FreeLibrary(module);
}

}  // namespace platform
