// Whole-file reads and replaces, the one way this program writes a file it
// rewrites in full. A replace writes the new text to a temporary file in the
// target's own folder, flushes it to disk, renames it over the target and
// flushes the folder: after a crash the file is the old one or the new one,
// never a part, and a failed replace leaves the old file and no temporary.
// Serialising writers (a lock over read-change-write) is the caller's job.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellary::platform::files {

// Why a replace failed: the step ("creating the new file", "writing the new
// file", ...) and the errno it met. Callers turn it into their own error.
class ReplaceFailed : public std::runtime_error {
 public:
  ReplaceFailed(std::string step, int error);
  const std::string& step() const { return step_; }
  int error() const { return error_; }

 private:
  std::string step_;
  int error_;
};

struct ReplaceOptions {
  // The temporary file's name starts with this ("." + the file's name + "." when empty).
  std::string tempPrefix;
  // Runs with the whole, flushed temporary file just before the rename.
  std::function<void(const std::filesystem::path& temp)> beforeRename;
  // Readable by the owner alone (settings); otherwise the usual rights under the umask.
  bool ownerOnly = false;
};

// Replaces file with text; the folder must exist. Throws ReplaceFailed.
void replaceWholeFile(const std::filesystem::path& file, std::string_view text, const ReplaceOptions& options = {});

// Removes the temporary files that replaces of file (with the usual prefix)
// left when their process was killed: those named for a process that is gone.
void removeReplaceLeftovers(const std::filesystem::path& file);

// Whether the process pid is gone, so that a temporary file named for it is
// a leftover: never this process, nor one that lives (or may, unseen).
bool processGone(long pid);

// Writes all of text to fd, going on after interrupted writes; false with errno set on failure.
bool writeAll(int fd, std::string_view text);

// The whole of a regular file; nothing when it cannot be opened or read, or
// is no regular file (see openRegular).
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

// Copies the regular file from over to; a to made here gets from's
// permission bits under the umask, an existing one keeps its own. 0, or the
// errno that stopped it: ENOENT for a missing from (or to's folder), EINVAL
// when from is no regular file or to is from itself (left untouched); a
// FIFO or a device at to is not waited on (EINVAL, or ENXIO). With
// madeFolder given, a missing folder of to is made first and *madeFolder
// says whether it was. A failed copy may leave to in part.
int copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to, bool* madeFolder = nullptr);

}  // namespace pellary::platform::files
