// Only a regular file is opened as one: a FIFO, a socket, a device or a
// folder is refused at once, by every way in (descriptor, bounded read,
// stream, whole-file read, copy). A way in that waited on a FIFO would block
// for good, so the table runs under an alarm that ends the test program
// instead of hanging the suite.
#include "platform/files/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/files/whole_file.h"
#include "support/fixtures.h"

namespace pellary::platform::files {
namespace {

namespace fs = std::filesystem;
using pellary::testing::TempDir;
using pellary::testing::writeFile;

constexpr unsigned kGuardSeconds = 20;

struct KindCase {
  const char* name;
  // Makes the thing to open in dir and gives its path.
  std::function<fs::path(const fs::path& dir)> make;
  int refusedWith;  // 0: a regular file, read
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

fs::path fifoIn(const fs::path& dir) {
  const fs::path p = dir / "pipe";
  EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
  return p;
}

fs::path socketIn(const fs::path& dir) {
  const fs::path p = dir / "sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::listen(fd, 1);  // left listening: a connect would succeed and wait
  return p;
}

const KindCase kKinds[] = {
    {"RegularFile",
     [](const fs::path& dir) {
       writeFile(dir / "plain", "hello");
       return dir / "plain";
     },
     0},
    {"LinkToRegularFile",
     [](const fs::path& dir) {
       writeFile(dir / "plain", "hello");
       fs::create_symlink(dir / "plain", dir / "link");
       return dir / "link";
     },
     0},
    {"Fifo", fifoIn, EINVAL},
    {"LinkToFifo",
     [](const fs::path& dir) {
       fs::create_symlink(fifoIn(dir), dir / "link");
       return dir / "link";
     },
     EINVAL},
    {"Socket", socketIn, ENXIO},
    {"Device", [](const fs::path&) { return fs::path("/dev/zero"); }, EINVAL},
    {"Terminal", [](const fs::path&) { return fs::path("/dev/tty"); }, -1},
    {"Folder",
     [](const fs::path& dir) {
       fs::create_directory(dir / "folder");
       return dir / "folder";
     },
     EISDIR},
};

class FileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FileKinds, OnlyARegularFileIsOpenedAndNothingWaits) {
  const KindCase& c = GetParam();
  TempDir dir;
  const fs::path p = c.make(dir.path());
  if (c.refusedWith == -1 && ::access(p.c_str(), F_OK) != 0) GTEST_SKIP() << p << " is not there";
  const bool regular = c.refusedWith == 0;

  ::alarm(kGuardSeconds);
  errno = 0;
  const int fd = openRegular(p);
  const int openError = errno;
  if (fd >= 0) ::close(fd);
  std::string read;
  const int readResult = readRegularFile(p, 1024, read);
  RegularFileStream stream(p);
  std::string line;
  const bool streamed = static_cast<bool>(std::getline(stream, line));
  const bool wholeRead = readWholeFile(p).has_value();
  const int copiedFrom = copyRegularFile(p, dir.path() / "copy");
  writeFile(dir.path() / "source", "text");
  const int copiedTo = copyRegularFile(dir.path() / "source", p);
  ::alarm(0);

  EXPECT_EQ(fd >= 0, regular);
  EXPECT_EQ(readResult == 0, regular) << readResult;
  EXPECT_EQ(streamed, regular);
  EXPECT_EQ(wholeRead, regular);
  EXPECT_EQ(copiedFrom == 0, regular) << copiedFrom;
  EXPECT_EQ(copiedTo == 0, regular) << copiedTo;
  if (regular) {
    EXPECT_EQ(read, "hello");
    EXPECT_EQ(line, "hello");
  } else {
    if (c.refusedWith > 0) {
      EXPECT_EQ(openError, c.refusedWith) << std::strerror(openError);
      EXPECT_EQ(readResult, c.refusedWith);
      EXPECT_EQ(stream.error(), c.refusedWith);
    }
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "copy")) << "nothing copied from it";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The cap bounds what is read, and says whether the file holds more.
TEST(ReadRegularFile, StopsAtItsCap) {
  TempDir dir;
  writeFile(dir.path() / "f", "0123456789");
  struct Case {
    size_t cap;
    int result;
    const char* read;
  };
  for (const Case& c : {Case{0, EFBIG, ""}, Case{4, EFBIG, "0123"}, Case{9, EFBIG, "012345678"},
                        Case{10, 0, "0123456789"}, Case{11, 0, "0123456789"}}) {
    std::string out = "old";
    EXPECT_EQ(readRegularFile(dir.path() / "f", c.cap, out), c.result) << c.cap;
    EXPECT_EQ(out, c.read) << c.cap;
  }
  std::string out = "old";
  EXPECT_EQ(readRegularFile(dir.path() / "missing", 10, out), ENOENT);
  EXPECT_EQ(out, "");
}

// A descriptor for writing is blocking again, so a large write goes out whole.
TEST(OpenRegular, HandsOutABlockingDescriptor) {
  TempDir dir;
  const int fd = openRegular(dir.path() / "new", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  EXPECT_EQ(fs::status(dir.path() / "new").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace pellary::platform::files
