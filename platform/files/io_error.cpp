/*
 * Translates errno values into a portable error kind and a readable message. io_error_from_errno
 * is the entry point that joins the two: it takes the kind from the switch and the wording from
 * the standard library's generic category. Kinds are turned into names separately, through a table
 * indexed by the enum's value, so the table and the enum have to change together.
 */
#include "platform/files/io_error.hpp"

#include <cerrno>
#include <system_error>

#include "platform/text_form.hpp"

namespace platform {

// The names are matched by position alone, so a kind inserted or moved in IoErrorKind needs the
// same change here. Too many entries fail to compile, but too few leave empty names at the end
// without an error.
std::string_view to_string(IoErrorKind kind) noexcept {
    static constexpr std::string_view k_names[k_io_error_kind_count] = {
        "NotFound",
        "PermissionDenied",
        "ConnectionRefused",
        "ConnectionReset",
        "HostUnreachable",
        "NetworkUnreachable",
        "ConnectionAborted",
        "NotConnected",
        "AddrInUse",
        "AddrNotAvailable",
        "NetworkDown",
        "BrokenPipe",
        "AlreadyExists",
        "WouldBlock",
        "NotADirectory",
        "IsADirectory",
        "DirectoryNotEmpty",
        "ReadOnlyFilesystem",
        "FilesystemLoop",
        "StaleNetworkFileHandle",
        "InvalidInput",
        "InvalidData",
        "TimedOut",
        "WriteZero",
        "StorageFull",
        "NotSeekable",
        "QuotaExceeded",
        "FileTooLarge",
        "ResourceBusy",
        "ExecutableFileBusy",
        "Deadlock",
        "CrossesDevices",
        "TooManyLinks",
        "InvalidFilename",
        "ArgumentListTooLong",
        "Interrupted",
        "Unsupported",
        "UnexpectedEof",
        "OutOfMemory",
        "InProgress",
        "Other",
        "Uncategorized",
    };
    const auto index = static_cast<std::size_t>(kind);
    // A value cast from outside the enum's range gets the fallback name instead of reading past
    // the table.
    return index < k_io_error_kind_count ? k_names[index] : "Uncategorized";
}

// Works on the macros, not on numbers, because errno values differ between platforms. Some kinds,
// such as InvalidData, WriteZero, UnexpectedEof and Other, have no case and so never come from
// here.
IoErrorKind io_error_kind_from_errno(int error_number) noexcept {
    using K = IoErrorKind;
    switch (error_number) {
        case ENOENT: return K::NotFound;
        // Both refusals become one kind; the number in the message of io_error_from_errno still
        // tells them apart.
        case EACCES:
        case EPERM: return K::PermissionDenied;
        case ECONNREFUSED: return K::ConnectionRefused;
        case ECONNRESET: return K::ConnectionReset;
        case EHOSTUNREACH: return K::HostUnreachable;
        case ENETUNREACH: return K::NetworkUnreachable;
        case ECONNABORTED: return K::ConnectionAborted;
        case ENOTCONN: return K::NotConnected;
        case EADDRINUSE: return K::AddrInUse;
        case EADDRNOTAVAIL: return K::AddrNotAvailable;
        case ENETDOWN: return K::NetworkDown;
        case EPIPE: return K::BrokenPipe;
        case EEXIST: return K::AlreadyExists;
        // A second label with an equal value would be a duplicate case and would not compile, so
        // aliases such as this one are left out.
        case EAGAIN: return K::WouldBlock;  // EWOULDBLOCK is the same number here
        case ENOTDIR: return K::NotADirectory;
        case EISDIR: return K::IsADirectory;
        case ENOTEMPTY: return K::DirectoryNotEmpty;
        case EROFS: return K::ReadOnlyFilesystem;
        case ELOOP: return K::FilesystemLoop;
#ifdef ESTALE  // not in Windows' C runtime, whose errors never give it
        case ESTALE: return K::StaleNetworkFileHandle;
#endif
        case EINVAL: return K::InvalidInput;
        case ETIMEDOUT: return K::TimedOut;
        case ENOSPC: return K::StorageFull;
        case ESPIPE: return K::NotSeekable;
#ifdef EDQUOT  // as ESTALE
        case EDQUOT: return K::QuotaExceeded;
#endif
        case EFBIG: return K::FileTooLarge;
        case EBUSY: return K::ResourceBusy;
        case ETXTBSY: return K::ExecutableFileBusy;
        case EDEADLK: return K::Deadlock;  // EDEADLOCK is the same number here
        case EXDEV: return K::CrossesDevices;
        case EMLINK: return K::TooManyLinks;
        case ENAMETOOLONG: return K::InvalidFilename;
        case E2BIG: return K::ArgumentListTooLong;
        case EINTR: return K::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP: return K::Unsupported;  // ENOTSUP is the same number here
        case ENOMEM: return K::OutOfMemory;
        case EINPROGRESS: return K::InProgress;
        // Takes in every number without a case, 0 included, so the function has an answer for any
        // int.
        default: return K::Uncategorized;
    }
}

// On Linux, ENOENT gives NotFound with "No such file or directory (os error 2)". The generic
// category reads the number as an errno, whereas the system category on Windows would take it for
// a Win32 code. The number is kept in the text, so an Uncategorized error can still be identified.
IoError io_error_from_errno(int error_number) {
    return {io_error_kind_from_errno(error_number),
            std::generic_category().message(error_number) + " (os error " + to_text(error_number) + ")"};
}

}  // namespace platform
