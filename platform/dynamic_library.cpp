/*
 * Implements the handle's move assignment and error reporting on top of close and find, which each
 * platform supplies.
 */
#include "platform/dynamic_library.hpp"

namespace platform {

std::string to_string(const LibraryError& error) {
    const char* name = error.kind == LibraryError::Kind::OpenFailed ? "OpenFailed" : "MissingSymbol";
    return std::string(name) + "(" + error.detail + ")";
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // Drops the reference held so far; on self-assignment this would release the very handle
        // about to be kept.
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

std::expected<void*, LibraryError> DynamicLibrary::symbol(const char* name) const {
    void* address = find(name);
    if (address == nullptr) return std::unexpected(LibraryError{LibraryError::Kind::MissingSymbol, name});
    return address;
}

}  // namespace platform
