/*
 * Finds out whether a path leads to a regular file, either from the path's metadata alone or by
 * opening it and asking the handle. Both ways replace the platform's NotFound by code 42 and pass
 * other kinds on under their own number.
 */
#include "nam/orvel_nam/model_file.hpp"

#include <utility>

namespace orvel_nam {

std::expected<std::uint64_t, NamIntakeCode> check_model_path(const std::string& path) {
    const auto metadata = platform::path_metadata(path);
    if (!metadata) {
        if (metadata.error().kind == platform::IoErrorKind::NotFound) {
            return std::unexpected(NamIntakeCode::FileNotFound);
        }
        return std::unexpected(intake_code(metadata.error().kind));
    }
    if (metadata->type != platform::FileType::Regular) return std::unexpected(NamIntakeCode::NotARegularFile);
    return metadata->length;
}

std::expected<OpenedModelFile, NamIntakeCode> open_model_file(const std::string& path) {
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) {
        if (file.error().kind == platform::IoErrorKind::NotFound) return std::unexpected(NamIntakeCode::FileNotFound);
        // Asked only after a failed open, to tell a directory from a real I/O error. If this fails
        // too, the open's error is the one reported.
        const auto metadata = platform::path_metadata(path);
        if (metadata && metadata->type != platform::FileType::Regular) {
            return std::unexpected(NamIntakeCode::NotARegularFile);
        }
        return std::unexpected(intake_code(file.error().kind));
    }
    // Type and length come from the handle, so they describe the opened file even if the path now
    // names another.
    const auto metadata = file->metadata();
    if (!metadata) return std::unexpected(intake_code(metadata.error().kind));
    if (metadata->type != platform::FileType::Regular) return std::unexpected(NamIntakeCode::NotARegularFile);
    return OpenedModelFile{std::move(*file), metadata->length};
}

}  // namespace orvel_nam
