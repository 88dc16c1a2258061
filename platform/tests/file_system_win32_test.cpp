// Windows: reparse points (links, junctions) are never followed, device names
// and the device namespaces are refused, and names are UTF-8 at our side of
// the wide-character calls.

#include "platform/absolute_path.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.hpp"
#include "platform/win32/wide_text.hpp"

namespace {

using platform::EntryKind;
using platform::ReadRegularFileError;
using platform_testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Wide text with Windows' own separators, as a link's target is stored.
std::wstring wide(const std::string& text) {
    std::wstring out = platform::win32::to_wide(text).value();
    // A link keeps its target text as given, and a forward slash inside a stored target is not
    // treated as a separator when the link is resolved.
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

TEST(FilesWin32, DeviceNamesAreRecognised) {
    struct Case {
        const char* path;
        bool device;
    };
    // Case is ignored, and so are an extension and spaces before it, so "con .log" counts as CON.
    // Only the last component decides, which makes "con/file" an ordinary path. COM takes a single
    // digit, so COM10 is ordinary too. The prefixes of the device namespaces count whatever
    // follows them, whereas a server share does not.
    for (const Case& c : {Case{"CON", true}, Case{"nul", true}, Case{"C:/data/COM1", true}, Case{"lpt9.txt", true},
                          Case{"con .log", true}, Case{"C:\\x\\Aux.tar.gz", true}, Case{"CONIN$", true},
                          Case{"\\\\.\\PhysicalDrive0", true}, Case{"//./C:/x", true}, Case{"\\\\?\\C:\\x", true},
                          Case{"\\??\\C:\\x", true}, Case{"console", false}, Case{"COM10", false},
                          Case{"nullable.txt", false}, Case{"con/file", false}, Case{"C:/data/prn_x", false},
                          Case{"\\\\server\\share\\a", false}, Case{"", false}}) {
        EXPECT_EQ(platform::win32::names_a_device(c.path), c.device) << c.path;
    }
}

TEST(FilesWin32, DeviceNamesAreRefusedByEveryCall) {
    TempDir dir;
    auto& files = platform::system_file_system();
    // Covers bare names, names inside a real folder with and without an extension, and paths in
    // the device namespace. A folder in front does not make a reserved name ordinary.
    for (const std::string& path : {std::string("CON"), std::string("NUL"), std::string("COM1"), dir / "nul",
                                    dir / "aux.wav", std::string("\\\\.\\NUL"), std::string("\\\\.\\C:")}) {
        EXPECT_EQ(files.entry_info(path).error(), EINVAL) << path;
        EXPECT_EQ(files.open_read(path).error(), EINVAL) << path;
        EXPECT_EQ(files.create_exclusive(path).error(), EINVAL) << path;
        // The refusal arrives as Io with EINVAL, not as NotRegular: the name is turned down, not
        // the kind of the thing behind it.
        EXPECT_EQ(platform::read_regular_file(files, path, 1024).error(),
                  (ReadRegularFileError{ReadRegularFileError::Kind::Io, EINVAL}))
            << path;
    }
    EXPECT_EQ(files.list(dir.path()).value(), std::vector<std::string>{});  // nothing was made
}

TEST(FilesWin32, DirectoryLocksTakeOnlyFolders) {
    TempDir dir;
    auto& files = platform::system_file_system();
    platform_testing::write_bytes(dir / "file", {1});
    // A plain file exists but cannot be locked as a folder, which is reported differently from a
    // missing one.
    EXPECT_EQ(files.lock_directory(dir / "file", platform::DirectoryLock::SharedWait).error(), ENOTDIR);
    EXPECT_EQ(files.lock_directory("NUL", platform::DirectoryLock::ExclusiveTry).error(), EINVAL);
    // The lock goes with its handle: the folder is free again at once.
    for (int round = 0; round < 3; ++round) {
        // The handle dies at the end of each round. If the lock outlived it, the second round
        // would already fail here.
        const auto held = files.lock_directory(dir.path(), platform::DirectoryLock::ExclusiveTry);
        ASSERT_TRUE(held.has_value()) << round;
        EXPECT_EQ(files.lock_directory(dir.path(), platform::DirectoryLock::ExclusiveTry).error(), EWOULDBLOCK);
        // The lock file cannot be removed while the lock is held.
        EXPECT_EQ(files.remove_file(dir / ".lock").error(), EBUSY);
    }
    // The lock file stays behind after release and shows up in listings, so code that lists a
    // locked folder has to tell it apart from real entries.
    auto names = files.list(dir.path()).value();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".lock", "file"}));
    // The dot sorts before letters, so the lock file is the first name.
    EXPECT_TRUE(platform::is_directory_lock_entry(names[0]));
    // Only the exact name matches: a different case, a suffix or a missing dot makes it an
    // ordinary entry.
    for (const char* other : {"file", ".LOCK", ".lock.txt", "lock", ""}) {
        EXPECT_FALSE(platform::is_directory_lock_entry(other)) << other;
    }
}

TEST(FilesWin32, AbsolutePathRoots) {
    struct Case {
        const char* path;
        // Number of leading characters that form the root, with its closing separator if there is
        // one. Zero means that the path is not absolute.
        std::size_t root;
    };
    // A drive root needs letter, colon and separator: "C:dir" depends on the drive's current
    // folder and "\dir" on the current drive, so both give 0. A network root needs server and
    // share: "\\server\share\dir" counts 2 + 6 + 1 + 5 + 1 = 15, and without the last separator it
    // is 14. Device namespace paths have no root here.
    const Case cases[] = {
        {"C:\\", 3},
        {"C:\\Users\\x", 3},
        {"c:/Users/x", 3},
        {"\\\\server\\share\\dir", 15},
        {"//server/share", 14},
        {"\\\\server\\share\\", 15},
        {"C:", 0},
        {"C:dir", 0},
        {"\\dir", 0},
        {"/dir", 0},
        {"dir\\x", 0},
        {"", 0},
        {"1:\\x", 0},
        {"\\\\server", 0},
        {"\\\\server\\", 0},
        {"\\\\.\\C:\\x", 0},
        {"\\\\?\\C:\\x", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::absolute_root_length(c.path), c.root) << c.path;
    EXPECT_EQ(platform::path_separator(), '\\');
    EXPECT_TRUE(platform::is_path_separator('/'));
    EXPECT_TRUE(platform::is_path_separator('\\'));
    EXPECT_FALSE(platform::is_path_separator(':'));
}

// Whether this system makes symbolic links: Wine 8 reports success from
// CreateSymbolicLinkW and makes nothing, so the link tests only run where
// links exist.
bool makes_symbolic_links(const std::string& folder) {
    const std::wstring target = wide(folder + "/probe-target");
    const std::wstring link = wide(folder + "/probe-link");
    // CREATE_NEW fails if the probe name is already taken, so an existing file is never
    // overwritten.
    const HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // Without a probe file nothing can be learned, which counts as having no links, and the caller
    // skips its test.
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    // The attributes are those of the link itself, so this second call shows whether anything was
    // made. The flag allows creation without administrator rights where developer mode is on.
    const bool made =
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    ::DeleteFileW(link.c_str());
    ::DeleteFileW(target.c_str());
    // Both probes are deleted before this point, so the caller starts with a clean folder.
    return made;
}

// A symbolic link to a file and one to a folder.
void make_reparse_points(const TempDir& dir) {
    platform_testing::write_bytes(dir / "target", {1, 2, 3});
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper, not
    // the test that called it.
    ASSERT_TRUE(::CreateDirectoryW(wide(dir / "folder").c_str(), nullptr));
    ASSERT_TRUE(::CreateSymbolicLinkW(wide(dir / "link").c_str(), wide(dir / "target").c_str(),
                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    // Windows distinguishes file links from folder links when they are made, so this one needs the
    // directory flag.
    ASSERT_TRUE(::CreateSymbolicLinkW(wide(dir / "folder-link").c_str(), wide(dir / "folder").c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
}

TEST(FilesWin32, ReparsePointsAreNeverFollowed) {
    TempDir dir;
    if (!makes_symbolic_links(dir.path())) GTEST_SKIP() << "this system makes no symbolic links";
    make_reparse_points(dir);
    auto& files = platform::system_file_system();
    struct Case {
        const char* name;
        EntryKind kind;
    };
    // A link is reported as Other even when its target is a regular file or a folder, so a check
    // for Regular is enough to keep links out.
    for (const Case& c : {Case{"target", EntryKind::Regular}, Case{"folder", EntryKind::Directory},
                          Case{"link", EntryKind::Other}, Case{"folder-link", EntryKind::Other}}) {
        const auto info = files.entry_info(dir / c.name);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->kind, c.kind) << c.name;
    }
    for (const char* name : {"link", "folder-link"}) {
        // The same number that POSIX gives when O_NOFOLLOW meets a link.
        EXPECT_EQ(files.open_read(dir / name).error(), ELOOP) << name;
        EXPECT_EQ(platform::read_regular_file(files, dir / name, 1024).error(),
                  (ReadRegularFileError{ReadRegularFileError::Kind::Io, ELOOP}));
    }
    EXPECT_EQ(files.create_exclusive(dir / "link").error(), EEXIST);  // never through a link
    // The target's bytes are unchanged, so the refused creation did not reach through the link.
    EXPECT_EQ(platform_testing::read_bytes(dir / "target"), (Bytes{1, 2, 3}));
    // A folder opens, and is not a regular file.
    const auto folder = files.open_read(dir / "folder");
    ASSERT_TRUE(folder.has_value());
    // The kind comes from the open handle, so it describes what was really opened, even if the
    // path has changed since.
    EXPECT_EQ(files.handle_info(*folder)->kind, EntryKind::Directory);
}

TEST(FilesWin32, NamesAreUtf8) {
    TempDir dir;
    auto& files = platform::system_file_system();
    // Holds characters of two, three and four UTF-8 bytes. The last one needs a surrogate pair in
    // UTF-16, so a conversion that handles single units only would break it.
    const std::string name = "caf\xc3\xa9-\xe2\x98\x83-\xf0\x9f\x8e\xb8.wav";  // café-☃-🎸.wav
    {
        const auto file = files.create_exclusive(dir / name);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(platform::write_all(files, *file, Bytes{5, 6}).has_value());
    }
    // The name returns byte for byte as it was given, with no change of form on the way through
    // wide text.
    EXPECT_EQ(files.list(dir.path()).value(), std::vector<std::string>{name});
    EXPECT_EQ(platform::read_regular_file(files, dir / name, 16).value(), (Bytes{5, 6}));
    // A lead byte with no continuation byte after it is refused, not replaced by a substitute
    // character.
    EXPECT_EQ(files.entry_info(dir / "caf\xc3").error(), EINVAL);  // not UTF-8
    const auto real = files.real_path(dir / name);
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(real->ends_with("\\" + name)) << *real;
    // The extended prefix has to be gone, because names_a_device counts it as a device path and
    // the calls above refuse those.
    EXPECT_FALSE(real->starts_with("\\\\?\\")) << *real;
    EXPECT_EQ(files.process_id(), static_cast<std::uint32_t>(::GetCurrentProcessId()));
}

}  // namespace
