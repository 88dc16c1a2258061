#pragma once

// File-system and input error kinds with fixed numbers (value = code), and
// the classification of the system's error numbers into them.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class IoErrorKind : std::uint8_t {
    NotFound = 0,
    PermissionDenied = 1,
    ConnectionRefused = 2,
    ConnectionReset = 3,
    HostUnreachable = 4,
    NetworkUnreachable = 5,
    ConnectionAborted = 6,
    NotConnected = 7,
    AddrInUse = 8,
    AddrNotAvailable = 9,
    NetworkDown = 10,
    BrokenPipe = 11,
    AlreadyExists = 12,
    WouldBlock = 13,
    NotADirectory = 14,
    IsADirectory = 15,
    DirectoryNotEmpty = 16,
    ReadOnlyFilesystem = 17,
    FilesystemLoop = 18,
    StaleNetworkFileHandle = 19,
    InvalidInput = 20,
    InvalidData = 21,  // also: text that is not valid UTF-8
    TimedOut = 22,
    WriteZero = 23,
    StorageFull = 24,
    NotSeekable = 25,
    QuotaExceeded = 26,
    FileTooLarge = 27,
    ResourceBusy = 28,
    ExecutableFileBusy = 29,
    Deadlock = 30,
    CrossesDevices = 31,
    TooManyLinks = 32,
    InvalidFilename = 33,
    ArgumentListTooLong = 34,
    Interrupted = 35,
    Unsupported = 36,
    UnexpectedEof = 37,
    OutOfMemory = 38,
    InProgress = 39,
    Other = 40,
    Uncategorized = 41,  // any system error no other kind covers
};

inline constexpr int k_io_error_kind_count = 42;

// The kind's name ("NotFound").
std::string_view to_string(IoErrorKind kind) noexcept;

// The kind of a system error number; one that fits no kind is Uncategorized.
IoErrorKind io_error_kind_from_errno(int error_number) noexcept;

// A failed file operation: its kind and the system's text.
struct IoError {
    IoErrorKind kind = IoErrorKind::Uncategorized;
    std::string text;

    friend bool operator==(const IoError&, const IoError&) = default;
};

// The error for a system error number: its kind and the system's text with
// the number ("No such file or directory (os error 2)").
IoError io_error_from_errno(int error_number);

}  // namespace platform
