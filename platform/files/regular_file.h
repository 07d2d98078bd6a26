// Opening a file that comes from outside the program's own writes — a device
// folder, a stand-in's store, the installation — as a file. Only a regular
// file is opened: the open never waits (a FIFO without a writer, a device),
// the descriptor is checked with fstat and anything else is closed again
// unread. Links are followed unless the caller adds O_NOFOLLOW.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <istream>
#include <streambuf>
#include <string>

namespace pellary::platform::files {

// Opens file with flags (O_RDONLY, O_WRONLY | O_APPEND, O_RDWR, ... and
// O_CREAT with mode) when it is a regular file, close-on-exec and blocking.
// -1 with errno otherwise: EISDIR for a folder, EINVAL for a FIFO, socket or
// device, or the open's own errno.
int openRegular(const std::filesystem::path& file, int flags = O_RDONLY, mode_t mode = 0666);

// At most cap bytes of a regular file into out (replacing what it held): 0
// when that is the whole file, EFBIG when it holds more (out then holds its
// first cap bytes), or the errno that stopped it (those of openRegular too).
int readRegularFile(const std::filesystem::path& file, size_t cap, std::string& out);

// An input stream over a regular file, read as it goes: for readers that go
// line by line through files of any size. A file that cannot be opened (or is
// no regular file) leaves the stream failed, as an ifstream that could not
// open, with the reason in error().
class RegularFileStream : public std::istream {
 public:
  explicit RegularFileStream(const std::filesystem::path& file);
  ~RegularFileStream() override;
  RegularFileStream(const RegularFileStream&) = delete;
  RegularFileStream& operator=(const RegularFileStream&) = delete;
  int error() const { return error_; }
  // Lets go of the file; the stream then reads as at its end.
  void close();

 private:
  class Buffer : public std::streambuf {
   public:
    int fd = -1;

   protected:
    int_type underflow() override;

   private:
    char data_[65536];
  };
  Buffer buffer_;
  int error_ = 0;
};

}  // namespace pellary::platform::files
