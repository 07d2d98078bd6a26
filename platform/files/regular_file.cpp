/*
 * Opens files only when fstat shows a regular file, so a FIFO, socket or device is never waited on
 * or read. openRegular opens without blocking, checks the descriptor, turns blocking back on
 * unless the caller asked for O_NONBLOCK, and closes any refused descriptor with errno set to the
 * reason. readRegularFile and RegularFileStream both open through it. The first reads into a
 * string under a byte cap. The second feeds an istream from a streambuf whose underflow reads up
 * to 64 KiB at a time.
 */
#include "platform/files/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pellary::platform::files {

int openRegular(const std::filesystem::path& file, int flags, mode_t mode) {
  // Non-blocking only for the open (a FIFO or a device answers at once), and
  // no controlling terminal from a tty met on the way.
  const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    refused = errno;
  if (refused != 0) {
    ::close(fd);
    // close may change errno, so the reason is stored only after it.
    errno = refused;
    return -1;
  }
  return fd;
}

int readRegularFile(const std::filesystem::path& file, size_t cap, std::string& out) {
  out.clear();
  const int fd = openRegular(file);
  if (fd < 0) return errno;
  int result = 0;
  char buf[65536];
  for (;;) {
    // One byte past the cap tells a file of exactly cap bytes from a longer one.
    const size_t want = std::min(sizeof buf, cap - out.size() + 1);
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = errno;
      break;
    }
    if (n == 0) break;
    // A read that goes past the cap keeps only what fits. With cap 10, 8 bytes held and 3 read, 2
    // bytes are appended and EFBIG is returned.
    if (size_t(n) > cap - out.size()) {
      out.append(buf, cap - out.size());
      result = EFBIG;
      break;
    }
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return result;
}

RegularFileStream::RegularFileStream(const std::filesystem::path& file) : std::istream(nullptr) {
  // rdbuf clears the state left by the null buffer, so failbit has to be set after it.
  rdbuf(&buffer_);
  buffer_.fd = openRegular(file);
  if (buffer_.fd < 0) {
    error_ = errno;
    setstate(std::ios::failbit);
  }
}

RegularFileStream::~RegularFileStream() { close(); }

void RegularFileStream::close() {
  if (buffer_.fd >= 0) ::close(buffer_.fd);
  buffer_.fd = -1;
}

RegularFileStream::Buffer::int_type RegularFileStream::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd < 0) return traits_type::eof();
  ssize_t n;
  do n = ::read(fd, data_, sizeof data_);
  while (n < 0 && errno == EINTR);
  // A read error ends the stream just as end of file does.
  if (n <= 0) return traits_type::eof();
  setg(data_, data_, data_ + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace pellary::platform::files
