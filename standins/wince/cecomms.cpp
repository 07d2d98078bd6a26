/*
 * Simulates a handheld's file-transfer link on the desktop file system. The device is a folder
 * under the standins folder, and each storage card is a sub-folder whose name is also listed in a
 * text file. One process-wide Link records whether a connection is up and caches the device folder
 * names read, and the desktop folders resolved, during that connection. EstablishConnection and
 * CloseConnection, and the bulk delete and copy calls, clear those caches. The transfer calls fail
 * while there is no connection or no device folder, and device paths must pass safeRelative before
 * they are resolved under the device root.
 */
#include "standins/wince/cecomms.h"

#include <cerrno>
#include <fstream>

#include "platform/files/regular_file.h"
#include "platform/files/whole_file.h"
#include "platform/paths.h"

namespace pellary::standins::wince {

namespace fs = std::filesystem;

namespace {

struct Link {
  // Set only by EstablishConnection, which needs the device folder to exist; CloseConnection and
  // resetConnection clear it.
  bool connected = false;
  // The device's folders as read during this connection, and what it made
  // there: a copy costs the same however many files came before.
  paths::FolderNames names;
  // The desktop folders this connection's copies came from, resolved once.
  paths::ResolvedFolders desktop;
};
Link& link() {
  // A function-local static, so every caller in the process shares one state, built on first use.
  static Link state;
  return state;
}

fs::path folder() { return paths::standinsFolder() / "wince"; }
fs::path cardsFile() { return folder() / "storage_cards.txt"; }

// Both the flag and the folder are needed, so renaming or removing the device folder makes the
// calls fail even though the connection was never closed.
bool usable() { return link().connected && fs::is_directory(deviceRoot()); }

// Splits on both slash kinds and rejects any ".." part, then any colon. The loop runs to i == size
// so the last part is also checked: "\\Docs\\..\\x" fails, "C:\\x" fails on the colon, and
// "\\Windows\\Desktop\\" passes.
bool safeRelative(const std::string& p) {
  std::string part;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '\\' || p[i] == '/') {
      if (part == "..") return false;
      part.clear();
    } else {
      part += p[i];
    }
  }
  return p.find(':') == std::string::npos;
}

}  // namespace

fs::path deviceRoot() { return folder() / "device"; }

void setDeviceAttached(bool attached) {
  std::error_code ec;
  if (attached)
    fs::create_directories(deviceRoot(), ec);
  else
    fs::remove_all(deviceRoot(), ec);
}

void setStorageCards(const std::vector<std::string>& names) {
  // Unlike the calls below, this one has no error_code, so a failure to make the folder throws.
  fs::create_directories(folder());
  std::ofstream out(cardsFile(), std::ios::binary | std::ios::trunc);
  for (const std::string& n : names) {
    out << n << "\n";
    std::error_code ec;
    fs::create_directories(deviceRoot() / n, ec);
  }
}

std::vector<std::string> storageCards() {
  std::vector<std::string> names;
  platform::files::RegularFileStream in(cardsFile());
  for (std::string line; std::getline(in, line);) {
    // Dropping a trailing CR lets a file with CRLF line ends give the same names; blank lines are
    // skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

fs::path onDevice(const std::string& devicePath) {
  // An unsafe path yields an empty path, which every caller treats as failure.
  if (!safeRelative(devicePath)) return {};
  if (link().connected) return link().names.resolve(deviceRoot(), devicePath);
  return paths::resolve(deviceRoot(), devicePath);
}

namespace {
// The file and the folders above it, up to the device's root, were made now.
void madeOnDevice(const fs::path& file) {
  const fs::path root = deviceRoot();
  // Records the file and then each parent, stopping at the device root, at an empty path, or where
  // a path is its own parent. For root/C/Docs/a.txt it records a.txt, Docs and C, but not the
  // root.
  for (fs::path p = file; !p.empty() && p != root && p != p.parent_path(); p = p.parent_path()) link().names.made(p);
}
}  // namespace

bool connected() { return link().connected; }
void resetConnection() { link() = Link{}; }

int32_t EstablishConnection() {
  // The caches are cleared before the check, so a new connection never reuses names read during an
  // earlier one.
  link().names.clear();
  link().desktop.clear();
  link().connected = fs::is_directory(deviceRoot());
  return link().connected ? 0 : 1;
}

int32_t CloseConnection() {
  link().connected = false;
  link().names.clear();
  link().desktop.clear();
  return 0;
}

int32_t GetDirectoryInfo(std::string& buffer, int32_t what, const std::string& devicePath) {
  // Only the root "\\" is answered, and only when what is 3; every other request fails with 1.
  if (!usable() || what != 3 || devicePath != "\\") return 1;
  std::string names;
  for (const std::string& n : storageCards()) names += n + kCardSeparator;
  // A fixed-size buffer: what does not fit is cut off.
  buffer.replace(0, std::min(names.size(), buffer.size()), names.substr(0, buffer.size()));
  return 0;
}

int32_t DeleteDirectory(const std::string& deviceFolder) {
  if (!usable()) return 1;
  fs::path p = onDevice(deviceFolder);
  std::error_code ec;
  // Refuses an unsafe path and the device root itself. equivalent() with an error_code returns
  // false for a missing path, so removal is then attempted and succeeds as a no-op.
  if (p.empty() || fs::equivalent(p, deviceRoot(), ec)) return 1;
  fs::remove_all(p, ec);
  // A whole tree may have gone, so the cache is dropped rather than patched.
  link().names.clear();
  return ec ? 1 : 0;
}

int32_t CopyDirectoryFromDesktopToCE(const std::string& desktopFolder, const std::string& deviceFolder) {
  if (!usable()) return 1;
  // The source is resolved directly, not through the connection's desktop cache that
  // CopyFileFromDesktopToCE uses.
  fs::path from = paths::resolve(desktopFolder), to = onDevice(deviceFolder);
  if (to.empty() || !fs::is_directory(from)) return 1;
  std::error_code ec;
  fs::create_directories(to, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  link().names.clear();
  return ec ? 1 : 0;
}

int16_t CopyFileFromDesktopToCE(const std::string& desktopFile, const std::string& deviceFile) {
  if (!usable()) return 1;
  fs::path from = link().desktop.resolve(desktopFile), to = onDevice(deviceFile);
  if (to.empty()) return 1;
  bool madeFolder = false;
  const int failed = platform::files::copyRegularFile(from, to, &madeFolder);
  // Nothing written: no regular file to copy.
  if (failed == EINVAL || (failed == ENOENT && !madeFolder)) return 1;
  madeOnDevice(to);
  return failed != 0 ? 1 : 0;
}

int16_t CreateShortcut(const std::string& title, const std::string& target) {
  // Here 0 means failure and 1 success, the reverse of the other calls. A title holding a
  // separator or colon, or equal to "..", is refused.
  if (!usable() || title.empty() || title.find_first_of("\\/:") != std::string::npos || title == "..") return 0;
  fs::path desk = onDevice("\\Windows\\Desktop\\");
  std::error_code ec;
  fs::create_directories(desk, ec);
  // The shortcut file holds the target text as-is, with nothing added.
  std::ofstream out(desk / (title + ".lnk"), std::ios::binary | std::ios::trunc);
  out << target;
  out.close();
  madeOnDevice(desk / (title + ".lnk"));
  // The stream is tested after close, so a failed write or close gives 0, although the file was
  // already recorded as made.
  return out ? 1 : 0;
}

}  // namespace pellary::standins::wince
