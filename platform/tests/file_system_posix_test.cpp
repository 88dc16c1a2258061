// POSIX: links, FIFOs, sockets and devices are never followed or read as files.

#include "platform/absolute_path.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.hpp"

namespace {

using platform::EntryKind;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using platform_testing::TempDir;

void write_file(const std::string& path, const Bytes& bytes) { platform_testing::write_bytes(path, bytes); }
Bytes read_file(const std::string& path) { return platform_testing::read_bytes(path); }

// Special entries: a link, a FIFO, a socket.
void make_specials(const TempDir& dir) {
    // The link needs a regular file behind it: code that followed the link would then see a
    // regular file of three bytes and give itself away.
    write_file(dir / "target", {1, 2, 3});
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero,
    // which the copy below includes through size() + 1.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding creates the socket's entry in the folder, and the entry stays there after the
    // descriptor is closed.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
}

TEST(Files, EntryKindsNeverFollowLinks) {
    TempDir dir;
    make_specials(dir);
    ::mkdir((dir / "sub").c_str(), 0755);
    auto& posix = platform::system_file_system();
    struct Case {
        const char* name;
        EntryKind kind;
    };
    // The link reports Other although its target is Regular, so the answer describes the entry
    // itself and not what it points to.
    for (const Case& c :
         {Case{"target", EntryKind::Regular}, Case{"sub", EntryKind::Directory}, Case{"link", EntryKind::Other},
          Case{"fifo", EntryKind::Other}, Case{"socket", EntryKind::Other}}) {
        const auto info = posix.entry_info(dir / c.name);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->kind, c.kind) << c.name;
    }
    EXPECT_EQ(posix.entry_info(dir / "target")->size, 3u);
    EXPECT_EQ(posix.entry_info(dir / "absent").error(), ENOENT);
}

TEST(Files, OpeningSpecialEntriesNeitherFollowsNorBlocks) {
    TempDir dir;
    make_specials(dir);
    auto& posix = platform::system_file_system();
    ::alarm(10);  // watchdog: a blocked open ends the test binary
    // ELOOP is the error POSIX gives when an open that must not follow links meets one.
    EXPECT_EQ(posix.open_read(dir / "link").error(), ELOOP);
    // A plain read-only open of a FIFO waits for a writer, and there is none here. The open has to
    // succeed at once, and the kind is then read from the handle.
    const auto fifo = posix.open_read(dir / "fifo");
    ASSERT_TRUE(fifo.has_value());
    EXPECT_EQ(posix.handle_info(*fifo)->kind, EntryKind::Other);
    const auto refused = platform::read_regular_file(posix, dir / "fifo", 1024);
    EXPECT_EQ(refused.error().kind, platform::ReadRegularFileError::Kind::NotRegular);
    // A socket entry cannot be opened as a file at all, so the failure comes from the open and is
    // reported as Io, not NotRegular.
    EXPECT_EQ(platform::read_regular_file(posix, dir / "socket", 1024).error().kind,
              platform::ReadRegularFileError::Kind::Io);
    ::alarm(0);
}

TEST(Files, CreationNeverGoesThroughALinkAndHonoursTheMask) {
    TempDir dir;
    make_specials(dir);
    auto& posix = platform::system_file_system();
    EXPECT_EQ(posix.create_exclusive(dir / "link").error(), EEXIST);  // never through a link
    // The target's bytes must be untouched, which shows that the refused creation did not truncate
    // it through the link.
    EXPECT_EQ(read_file(dir / "target"), (Bytes{1, 2, 3}));

    // umask can only be read by setting it, so a temporary value goes in and the old one is put
    // back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(posix.create_exclusive(dir / "new").has_value());
    struct stat st;
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    // The mask removes bits from 0644: 022 leaves 0644, while 077 would leave 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(Files, NamesAreBytesAndDevicesAreNotRegular) {
    TempDir dir;
    auto& posix = platform::system_file_system();
    write_file(dir / "b\xff", {});
    // The byte 0xff is never valid UTF-8, so the name must come back unconverted. Equality with a
    // single entry also shows that "." and ".." are left out.
    EXPECT_EQ(posix.list(dir.path()).value(), (std::vector<std::string>{"b\xff"}));
    EXPECT_EQ(posix.process_id(), static_cast<std::uint32_t>(::getpid()));
    // Reading would not reveal these as devices: /dev/null looks like an empty file and /dev/zero
    // never ends. The kind has to decide.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        EXPECT_EQ(platform::read_regular_file(posix, device, 1024).error().kind,
                  platform::ReadRegularFileError::Kind::NotRegular);
    }
}

TEST(Files, AbsolutePathRootsAndLockEntries) {
    struct Case {
        const char* path;
        std::size_t root;
    };
    // The root is one leading slash, even for "//x". Relative, empty and drive-letter paths have
    // no root here and give 0.
    const Case cases[] = {{"/", 1}, {"/home/x", 1}, {"//x", 1}, {"x/y", 0}, {"", 0}, {"C:\\x", 0}};
    for (const Case& c : cases) EXPECT_EQ(platform::absolute_root_length(c.path), c.root) << c.path;
    EXPECT_EQ(platform::path_separator(), '/');
    // On POSIX a backslash is an ordinary character in a name.
    EXPECT_FALSE(platform::is_path_separator('\\'));
    // flock locks the folder itself: no entry of a folder is a lock file.
    EXPECT_FALSE(platform::is_directory_lock_entry(".lock"));
}

}  // namespace
