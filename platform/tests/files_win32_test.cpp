// Windows: device names are refused before anything is opened, links are
// followed to the file.

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "platform/files/io_error.hpp"
#include "platform/files/read_only_file.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "platform/win32/wide_text.hpp"

namespace {

using platform::FileType;
using platform::IoErrorKind;
using platform_testing::TempDir;

// Wide text with Windows' own separators, as a link's target is stored.
std::wstring wide(const std::string& text) {
    std::wstring out = platform::win32::to_wide(text).value();
    // The target text is stored in the link unchanged, and a forward slash in it would not work as
    // a separator when Windows follows the link.
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

// Whether this system makes symbolic links: Wine 8 reports success from
// CreateSymbolicLinkW and makes nothing, so the link tests only run where
// links exist.
bool makes_symbolic_links(const std::string& folder) {
    const std::wstring target = wide(folder + "/probe-target");
    const std::wstring link = wide(folder + "/probe-link");
    // CREATE_NEW refuses a name that already exists, so the probe cannot overwrite a file.
    const HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // A folder that takes no probe file is treated like a system without links: the test is
    // skipped, not failed.
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    // Success alone is not trusted: the link's own attributes must be readable too. That call does
    // not follow the link, so it asks about the link and not about the target.
    const bool made =
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    ::DeleteFileW(link.c_str());
    ::DeleteFileW(target.c_str());
    return made;
}

TEST(ReadWholeFile, DeviceNamesAreRefused) {
    TempDir dir;
    // The last path lies in an ordinary folder and has an extension, and still counts as the NUL
    // device.
    for (const std::string& path : {std::string("CON"), std::string("NUL"), std::string("COM1"),
                                    std::string("\\\\.\\NUL"), dir.file("nul.txt")}) {
        // Reading whole, opening and asking for metadata must agree, so that no entry point lets a
        // device name through.
        EXPECT_EQ(platform::read_whole_file(path).error().kind, IoErrorKind::InvalidInput) << path;
        EXPECT_EQ(platform::ReadOnlyFile::open(path).error().kind, IoErrorKind::InvalidInput) << path;
        EXPECT_EQ(platform::path_metadata(path).error().kind, IoErrorKind::InvalidInput) << path;
    }
}

TEST(ReadOnlyFile, LinksAreFollowed) {
    TempDir dir;
    if (!makes_symbolic_links(dir.path())) GTEST_SKIP() << "this system makes no symbolic links";
    const std::string path = dir.file("data");
    { std::ofstream(path, std::ios::binary) << std::string(40000, 'q'); }
    const std::string link = dir.file("link");
    ASSERT_TRUE(
        ::CreateSymbolicLinkW(wide(link).c_str(), wide(path).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    // The target is never created. Windows allows such a link, and only following it fails.
    const std::string dangling = dir.file("dangling");
    ASSERT_TRUE(::CreateSymbolicLinkW(wide(dangling).c_str(), wide(dir.file("nothing")).c_str(),
                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));

    // The type and the 40000 bytes belong to the target, so the metadata comes from behind the
    // link.
    EXPECT_EQ(platform::path_metadata(link), (platform::FileMetadata{FileType::Regular, 40000}));
    // The link itself exists, so NotFound can only come from following it.
    EXPECT_EQ(platform::path_metadata(dangling).error().kind, IoErrorKind::NotFound);
    auto file = platform::ReadOnlyFile::open(link);
    ASSERT_TRUE(file.has_value());
    // The open handle must describe the same file as the path did.
    EXPECT_EQ(file->metadata(), (platform::FileMetadata{FileType::Regular, 40000}));
    EXPECT_EQ(platform::read_whole_file(link), platform::read_whole_file(path));
}

}  // namespace
