#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/errors.h"
#include "platform/files/regular_file.h"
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

namespace {
std::optional<MadeBefore>& triedBefore() {
  static std::optional<MadeBefore> tried;
  return tried;
}
}  // namespace

void watchNextChange(std::function<void(const Change& change)> watch) {
  watcher() = std::move(watch);
  triedBefore().reset();
}
void stopWatching() {
  watcher() = nullptr;
  triedBefore().reset();
}
bool watching() { return bool(watcher()); }

void madeBefore(MadeBefore tried) { triedBefore() = std::move(tried); }

std::string takeEntryIDMadeBefore(const std::function<std::filesystem::path(const std::string& entryID)>& targetOf) {
  std::optional<MadeBefore> tried = std::move(triedBefore());
  triedBefore().reset();
  if (!tried || tried->entryID.empty() || !watching() || targetOf(tried->entryID) != tried->target) return {};
  return tried->entryID;
}

namespace {

// At most this many changes wait for one sync, and none waits longer than this.
constexpr long kHeldAtMost = 4096;
constexpr auto kHeldLongest = std::chrono::milliseconds(250);

struct Held {
  std::vector<std::function<void()>> changes;
  long count = 0;  // changes held, those a stand-in batches itself included
  std::chrono::steady_clock::time_point since;
  std::function<void()> sync;
  std::exception_ptr failure;  // of a quiet make, for the next syncSaved
};
Held& held() {
  static Held h;
  return h;
}

// Tells the watch, once.
void note(const Change& change) {
  auto w = std::move(watcher());
  watcher() = nullptr;
  w(change);
}

}  // namespace

void setRecordSync(std::function<void()> sync) { held().sync = std::move(sync); }

namespace {
std::function<void(const Change&)>& markingAgain() {
  static std::function<void(const Change&)> m;
  return m;
}
}  // namespace

void setMarkingAgain(std::function<void(const Change& change)> mark) { markingAgain() = std::move(mark); }

void markAgain(const Change& change) {
  // A change told to a watch has a record of its own.
  if (change.mark != "refused" && watcher()) return;
  if (markingAgain()) markingAgain()(change);
}

void makeHeldChanges() {
  Held& h = held();
  std::vector<std::function<void()>> batch;
  batch.swap(h.changes);
  h.count = 0;
  // Even with nothing held: a record written since the last sync goes first.
  // A failure drops the rest of the batch: what was not made stays unmade.
  if (h.sync) h.sync();
  for (auto& make : batch) make();
}

namespace {
std::vector<std::string>& kept() {
  static std::vector<std::string> ids;
  return ids;
}
}  // namespace

void keptEntry(const std::string& entryID) { kept().push_back(entryID); }

std::vector<std::string> takeKeptEntries() {
  std::vector<std::string> out;
  out.swap(kept());
  return out;
}

bool changesHeld() { return held().count > 0; }

void makeHeldChangesQuietly() noexcept {
  try {
    makeHeldChanges();
  } catch (...) {
    if (!held().failure) held().failure = std::current_exception();
  }
}

// Lives as long as the queued make of one batch: a batch dropped unmade is
// forgotten by its owner.
struct HeldBatch::Token {
  HeldBatch* owner;
  bool made = false;
  explicit Token(HeldBatch* o) : owner(o) {}
  ~Token() {
    if (!owner) return;
    owner->token_ = nullptr;
    if (!made) owner->drop_();
  }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
};

HeldBatch::~HeldBatch() {
  if (token_) makeHeldChangesQuietly();
  if (token_) token_->owner = nullptr;  // still queued after a failure: forgotten here
}

void HeldBatch::hold(const Change& change) {
  if (token_) {
    aboutToChangeLater(change, nullptr);
    return;
  }
  auto token = std::make_shared<Token>(this);
  token_ = token.get();
  aboutToChangeLater(change, [token] {
    HeldBatch* owner = token->owner;
    token->made = true;
    if (!owner) return;
    owner->token_ = nullptr;
    token->owner = nullptr;
    owner->make_();
  });
}

void aboutToChange(const Change& change) {
  if (watcher()) note(change);
  makeHeldChanges();
}

void aboutToChangeLater(const Change& change, std::function<void()> make) {
  if (!watcher()) {
    makeHeldChanges();
    if (make) make();
    return;
  }
  note(change);
  Held& h = held();
  const auto now = std::chrono::steady_clock::now();
  if (h.count++ == 0) h.since = now;
  if (make) h.changes.push_back(std::move(make));
  if (h.count >= kHeldAtMost || now - h.since >= kHeldLongest) makeHeldChanges();
}

void aboutToChange(const std::filesystem::path& file) {
  if (watcher()) note(Change{file, {}, {}});
  makeHeldChanges();
}

void aboutToChange(const std::filesystem::path& folder, std::string_view name, std::string_view newEntryID) {
  if (watcher()) note(Change{folder / name, {}, std::string(newEntryID)});
  makeHeldChanges();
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
  // What a replace of the file left in a run that was ended goes with this one.
  files::removeReplaceLeftovers(file);
  try {
    files::replaceWholeFile(file, content);
  } catch (const files::ReplaceFailed&) {
    raise(57, "Cannot write " + what + " " + file.string());
  }
}

std::optional<int32_t> wholeNumberField(std::string_view field) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<double> dayNumberField(std::string_view field) {
  double value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool dateField(std::string_view field, int& year, int& month, int& day) {
  const char* at = field.data();
  const char* const end = field.data() + field.size();
  int* parts[] = {&year, &month, &day};
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0 && (at == end || *at++ != '-')) return false;
    const auto [next, ec] = std::from_chars(at, end, *parts[i]);
    if (ec != std::errc()) return false;
    at = next;
  }
  return at == end;
}

void readStateFile(const std::filesystem::path& file, std::string_view header, const std::string& what,
                   const std::function<bool(const std::vector<std::string>& fields)>& take) {
  constexpr long kBadFileFormat = 321;
  files::RegularFileStream in(file);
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
  fd_ = files::openRegular(file, O_WRONLY | O_APPEND);
  file_ = file;
  what_ = what;
  return fd_ >= 0;
}

AppendFile::~AppendFile() {
  if (batch_.waiting()) makeHeldChangesQuietly();
  if (fd_ >= 0) ::close(fd_);
}

void AppendFile::append(const std::string& text) {
  if (fd_ < 0) raise(57, "Cannot write " + what_ + " " + file_.string());
  // The state a record notes is the file's once the appends before this one
  // are written, held back or not.
  if (!batch_.waiting()) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) raise(57, "Cannot write " + what_ + " " + file_.string() + ": " + std::strerror(errno));
    identity_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":";
    size_ = st.st_size;
  }
  const std::string mark = identity_ + std::to_string(size_);
  held_ += text;
  size_ += static_cast<long long>(text.size());
  try {
    batch_.hold(Change{file_, mark, {}});
  } catch (...) {
    held_.clear();
    throw;
  }
}

void AppendFile::writeHeld() {
  std::string text;
  text.swap(held_);
  if (fd_ < 0) raise(57, "Cannot write " + what_ + " " + file_.string());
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
  // Flushed before the profile records what was appended.
  syncLater(file_);
}

void AppendFile::close() {
  if (batch_.waiting()) makeHeldChanges();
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

// The files and folders changed since the last syncSaved, each named once.
struct PendingSyncs {
  std::set<std::string> files, folders;
};
PendingSyncs& pendingSyncs() {
  static PendingSyncs p;
  return p;
}

// From this many files on, each file system they are on is flushed whole
// once: a reference section's copy leaves thousands, and an fsync each costs
// ten times the copy itself.
constexpr size_t kFilesFlushedWhole = 64;

// Flushes every file system holding a pending file or folder with one syncfs
// each (data and names alike) and drops what it covered; what cannot be
// looked at is left to the fsyncs.
void flushFileSystems(PendingSyncs& p) {
  std::set<dev_t> flushed;
  for (const std::string& folder : p.folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || flushed.count(st.st_dev)) continue;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    const bool done = ::syncfs(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!done) raise(57, "Cannot write " + folder + ": " + std::strerror(e));
    flushed.insert(st.st_dev);
  }
  for (std::set<std::string>* set : {&p.files, &p.folders})
    std::erase_if(*set, [&](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 && flushed.count(st.st_dev) != 0;
    });
}

void flushPending() {
  PendingSyncs& p = pendingSyncs();
  if (p.files.size() >= kFilesFlushedWhole) flushFileSystems(p);
  // Data first, then the names that point at it.
  for (std::set<std::string>* set : {&p.files, &p.folders}) {
    const bool folder = set == &p.folders;
    while (!set->empty()) {
      const std::string path = *set->begin();
      if (!syncPath(path, folder) && errno != ENOENT) raise(57, "Cannot write " + path + ": " + std::strerror(errno));
      set->erase(set->begin());
    }
  }
}
}  // namespace

void onSyncSaved(std::function<void()> flush) { flushes().push_back(std::move(flush)); }

void syncLater(const std::filesystem::path& file) {
  pendingSyncs().files.insert(file.string());
  syncFolderLater(file.parent_path());  // a file made this pass has its name there
}

void syncFolderLater(const std::filesystem::path& folder) {
  pendingSyncs().folders.insert(folder.empty() ? std::string(".") : folder.string());
}

bool syncPath(const std::filesystem::path& path, bool folder) {
  const int fd = folder ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : files::openRegular(path);
  if (fd < 0) return false;
  int r = 0;
  while ((r = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const int e = errno;
  ::close(fd);
  errno = e;
  return r == 0;
}

void syncSaved() {
  makeHeldChanges();
  if (std::exception_ptr failed = std::exchange(held().failure, nullptr)) std::rethrow_exception(failed);
  flushPending();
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
