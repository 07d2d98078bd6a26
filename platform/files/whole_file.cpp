/*
 * Rewrites whole files by way of a temporary file and a rename, reads files whole, copies regular
 * files, and removes temporaries that killed writers left behind. replaceWholeFile names each
 * temporary prefix + pid + "." + counter. removeReplaceLeftovers parses the pid back out of that
 * name and asks processGone whether its writer still runs. writeAll is the write loop used for the
 * new text. readWholeFile and copyRegularFile open through openRegular, so neither reads a file
 * that is not regular.
 */
#include "platform/files/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files/regular_file.h"

namespace pellary::platform::files {

namespace fs = std::filesystem;

// The base message is built from step before step is moved into step_, because the base is
// initialised first.
ReplaceFailed::ReplaceFailed(std::string step, int error)
    : std::runtime_error(step + ": " + std::strerror(error)), step_(std::move(step)), error_(error) {}

void removeReplaceLeftovers(const fs::path& file) {
  const std::string prefix = "." + file.filename().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "a.ini" the prefix is ".a.ini.", and ".a.ini.1234.7" leaves "1234.7". A name equal to
    // the prefix alone is skipped.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>.<number>": the process that made it, if it is gone.
    const std::string rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    // Only digits with a single inner dot pass: "1234.7" does, while ".7", "1234." and "12.3.4" do
    // not.
    if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789.") != std::string::npos || rest.find('.', dot + 1) != std::string::npos)
      continue;
    long pid = 0;
    // A pid too large for a long fails from_chars and is skipped.
    if (std::from_chars(rest.data(), rest.data() + dot, pid).ec != std::errc() || !processGone(pid)) continue;
    // A regular file only: a link of that name is not a replace's.
    std::error_code gone;
    if (it->symlink_status(gone).type() == fs::file_type::regular) fs::remove(it->path(), gone);
  }
}

bool processGone(long pid) {
  // Signal 0 sends nothing and only checks that the pid exists. Only ESRCH counts as gone; EPERM
  // means the process lives under another user. Values above INT32_MAX are refused before the cast
  // to pid_t.
  return pid > 0 && pid != long(::getpid()) && pid <= long(INT32_MAX) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A short write moves on by what was written. With 10 bytes and 6 written, the loop goes on
    // with the last 4.
    done += size_t(n);
  }
  return true;
}

void replaceWholeFile(const fs::path& file, std::string_view text, const ReplaceOptions& options) {
  // A bare file name is replaced in the working folder, which keeps the temporary on the same file
  // system as the target for the rename.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string prefix = options.tempPrefix.empty() ? "." + file.filename().string() + "." : options.tempPrefix;
  // A name no other writer picks: this process, a counter and a retry on a clash.
  static std::atomic<uint64_t> counter{0};
  fs::path temp;
  int fd = -1;
  // O_EXCL fails with EEXIST when the name is taken, and the counter then yields a new name.
  // Attempts 0 to 100 allow 101 opens before the error is thrown.
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder / (prefix + std::to_string(::getpid()) + "." + std::to_string(++counter));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.ownerOnly ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) throw ReplaceFailed("creating the new file", errno);
  }
  // Every later failure unlinks the temporary before throwing, so the old file stays and no
  // temporary is left.
  auto fail = [&](const char* step, int error) {
    ::unlink(temp.c_str());
    throw ReplaceFailed(step, error);
  };
  if (!writeAll(fd, text)) {
    // errno is saved first because close may overwrite it. fail throws, so the descriptor must be
    // closed before it is called.
    const int e = errno;
    ::close(fd);
    fail("writing the new file", e);
  }
  // The data must reach the disk before the rename makes it the file, or a crash could leave the
  // new name with a partial file.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    fail("flushing the new file", e);
  }
  // close can report a write error that was deferred until then.
  if (::close(fd) != 0) fail("closing the new file", errno);
  if (options.beforeRename) {
    // An exception from the callback removes the temporary and passes through unchanged, not as
    // ReplaceFailed.
    try {
      options.beforeRename(temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) fail("replacing the old file", errno);
  // Flushing the folder makes the rename itself durable. Failure here goes unreported because the
  // replace has already happened.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

std::optional<std::string> readWholeFile(const fs::path& file) {
  std::string text;
  // Any nonzero result, whatever its errno, yields nothing.
  if (readRegularFile(file, text.max_size(), text) != 0) return std::nullopt;
  return text;
}

int copyRegularFile(const fs::path& from, const fs::path& to, bool* madeFolder) {
  if (madeFolder) *madeFolder = false;
  const int in = openRegular(from);
  // A folder maps to EINVAL, the code this function uses for a from that is not a regular file.
  if (in < 0) return errno == EISDIR ? EINVAL : errno;
  struct stat source {};
  if (::fstat(in, &source) != 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  // Not truncated on opening: to may be from under another name.
  // A FIFO or a device at to is refused (EINVAL), never waited on.
  int out = openRegular(to, O_WRONLY | O_CREAT, source.st_mode & 0777);
  std::error_code ec;
  // The folder is made only when madeFolder is given and the open found no such path. The open is
  // then tried once more.
  if (out < 0 && errno == ENOENT && madeFolder && fs::create_directories(to.parent_path(), ec)) {
    *madeFolder = true;
    out = openRegular(to, O_WRONLY | O_CREAT, source.st_mode & 0777);
  }
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int e = 0;
  struct stat target {};
  // Comparing device and inode catches a to that is from under another name or through a link.
  // This is why to is not opened with O_TRUNC, which would have emptied the source before this
  // check.
  if (::fstat(out, &target) != 0)
    e = errno;
  else if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
    e = EINVAL;
  else if (target.st_size > 0 && ::ftruncate(out, 0) != 0)
    e = errno;
  // The size read on opening bounds the copy; a file still growing is copied up to it.
  off_t left = source.st_size;
  while (e == 0 && left > 0) {
    // Each call copies at most 1 GiB, so a 3 GiB file takes three calls. A result of 0 means the
    // source ended early, and the copy stops without an error.
    const ssize_t n = ::sendfile(out, in, nullptr, size_t(std::min<off_t>(left, off_t(1) << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    left -= n;
  }
  ::close(in);
  // A close error on to is reported only when nothing failed before it.
  if (::close(out) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace pellary::platform::files
