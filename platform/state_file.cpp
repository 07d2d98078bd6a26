#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/errors.h"
#include "platform/files/whole_file.h"
#include "platform/paths.h"

namespace pellary::platform::standins {

void appendEscaped(std::string& out, std::string_view s) {
  size_t run = 0;  // where the text not yet taken starts
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* with = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : nullptr;
    if (with == nullptr) continue;
    out.append(s.data() + run, i - run);
    out.append(with, 2);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s);
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> parts(1);
  for (char c : line) {
    if (c == '\t')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

namespace {
std::function<void(const Change&)>& watcher() {
  static std::function<void(const Change&)> w;
  return w;
}
std::map<std::string, std::function<std::string(const std::string&)>>& markReaders() {
  static std::map<std::string, std::function<std::string(const std::string&)>> readers;
  return readers;
}
}  // namespace

void watchNextChange(std::function<void(const Change& change)> watch) { watcher() = std::move(watch); }
void stopWatching() { watcher() = nullptr; }

void aboutToChange(const Change& change) {
  if (!watcher()) return;
  auto w = std::move(watcher());
  watcher() = nullptr;
  w(change);
}

void aboutToChange(const std::filesystem::path& file) {
  if (watcher()) aboutToChange(Change{file, {}, {}});
}

void aboutToChange(const std::filesystem::path& folder, std::string_view name, std::string_view newEntryID) {
  if (watcher()) aboutToChange(Change{folder / name, {}, std::string(newEntryID)});
}

void setMarkReader(const std::string& prefix, std::function<std::string(const std::string& target)> reader) {
  markReaders()[prefix] = std::move(reader);
}

std::string markOf(const std::filesystem::path& target) {
  const std::string& text = target.native();
  if (text.find("://") != std::string::npos) {
    for (const auto& [prefix, reader] : markReaders())
      if (text.rfind(prefix, 0) == 0) return reader(text);
    return "unknown";
  }
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return "absent";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size);
}

void replaceFile(const std::filesystem::path& file, const std::string& content, const std::string& what) {
  aboutToChange(file);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  try {
    files::replaceWholeFile(file, content);
  } catch (const files::ReplaceFailed&) {
    raise(57, "Cannot write " + what + " " + file.string());
  }
}

void readStateFile(const std::filesystem::path& file, std::string_view header, const std::string& what,
                   const std::function<bool(const std::vector<std::string>& fields)>& take) {
  constexpr long kBadFileFormat = 321;
  std::ifstream in(file, std::ios::binary);
  if (!in) raise(err::FileNotFound, what + " not found: " + file.string());
  std::string line;
  if (!std::getline(in, line) || line != header) {
    const bool vowel = !what.empty() && std::string_view("AEIOU").find(what[0]) != std::string_view::npos;
    raise(kBadFileFormat, std::string(vowel ? "Not an " : "Not a ") + what);
  }
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!take(split(line))) raise(kBadFileFormat, "Damaged " + what + ": " + file.string());
  }
}

bool AppendFile::open(const std::filesystem::path& file, const std::string& what) {
  close();
  fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  file_ = file;
  what_ = what;
  return fd_ >= 0;
}

void AppendFile::append(const std::string& text) {
  if (fd_ < 0) raise(57, "Cannot write " + what_ + " " + file_.string());
  aboutToChange(file_);
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  if (!files::writeAll(fd_, text)) {
    const int e = errno;
    // Half a record would leave the file unreadable: back to where it ended.
    if (before >= 0) {
      while (::ftruncate(fd_, before) != 0 && errno == EINTR) {
      }
    }
    raise(57, "Cannot write " + what_ + " " + file_.string() + ": " + std::strerror(e));
  }
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void appendToFile(const std::filesystem::path& file, const std::string& text, const std::string& what) {
  AppendFile f;
  if (!f.open(file, what)) raise(57, "Cannot write " + what + " " + file.string());
  f.append(text);
}

namespace {
std::vector<std::function<void()>>& flushes() {
  static std::vector<std::function<void()>> f;
  return f;
}
}  // namespace

void onSyncSaved(std::function<void()> flush) { flushes().push_back(std::move(flush)); }

void syncSaved() {
  for (const auto& f : flushes()) f();
}

std::filesystem::path drivePath(const std::string& standin, std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    const std::string drive(1, char(std::toupper(static_cast<unsigned char>(path[0]))));
    return paths::resolve(paths::standinsFolder() / standin / drive, path.substr(2));
  }
  return paths::resolve(path);
}

}  // namespace pellary::platform::standins
