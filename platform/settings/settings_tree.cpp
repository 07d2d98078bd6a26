/*
 * Keeps the three settings roots, each as a text file in the settings folder, and caches each
 * root's parsed key tree in this process. Every read and write takes the process-wide mutex and
 * goes through current, which compares the file's identity with the last read and rereads and
 * reparses only on a change. Writes also take an flock on a per-root lock file and apply the
 * change to the freshly loaded tree. Only when the change reports one is the file replaced whole
 * through a temporary file; the new identity is then recorded so the next read can skip reading
 * it. A damaged file raises on every access until its bytes change.
 */
#include "platform/settings/settings_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/files/whole_file.h"
#include "platform/paths.h"
#include "platform/settings/settings_file.h"

namespace pellary::platform::settings {

namespace {

// Pairs each root with its full name, short name and numeric handle; the three lookups below scan
// this table.
struct RootNames {
  Root root;
  std::string_view full;
  std::string_view brief;
  int32_t handle;
};
constexpr RootNames kRootNames[] = {
    {Root::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {Root::CurrentUser, "HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {Root::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
};

[[noreturn]] void writeFailed(const fs::path& file, std::string_view what, int error) {
  raise(err::SettingsWriteFailed, "The settings file " + file.string() + " could not be written (" + std::string(what) +
                                      (error ? ": " + std::string(std::strerror(error)) : std::string()) + ")");
}

// What tells one version of a file from another without reading it.
struct FileIdentity {
  // Two missing files compare equal, whatever their other fields hold.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileIdentity of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileIdentity& o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The last version of one root's file that this process read.
struct CachedRoot {
  fs::path file;
  bool loaded = false;
  FileIdentity identity;
  std::optional<std::string> bytes;  // nothing while the file is missing
  // parseInto sets top, or damage when parsing raised.
  std::unique_ptr<Key> top;
  std::optional<AppError> damage;
};

// There is one Store per process; mutex guards roots and beforeReplace.
struct Store {
  std::mutex mutex;
  CachedRoot roots[3];
  BeforeReplaceHook beforeReplace;
};

Store& store() {
  static Store s;
  return s;
}

// Indexes roots by the enum's value, so each Root must convert to 0, 1 or 2.
CachedRoot& cached(Root root) { return store().roots[int(root)]; }

// For example "HKEY_CURRENT_USER.reg", and "HKEY_CURRENT_USER.reg.tmp." as the prefix of its
// temporary files.
std::string fileName(Root root) { return std::string(rootName(root)) + ".reg"; }
std::string tempPrefix(Root root) { return fileName(root) + ".tmp."; }

// Timestamps come from a coarse clock, and a freed inode number may be given to
// the next file, so a file changed within the last moments may look unchanged
// by its identity alone; such a file is read again and compared.
bool recentlyChanged(const FileIdentity& id) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A change less than 3 seconds ago by the wall clock: a file whose ctime is at 100 s, checked at
  // 102 s, is reread and compared byte for byte.
  return id.exists && (now.tv_sec - id.ctime.tv_sec) < 3;
}

// Reads from the current offset to end of file in 64 KiB chunks, retrying on EINTR; returns false
// on any other read error, with errno left as set.
bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, size_t(n));
  }
}

// Clears both results first, so after a call top holds the tree or damage holds the parse error.
void parseInto(CachedRoot& c, Root root) {
  c.damage.reset();
  c.top.reset();
  try {
    c.top = parseSettings(*c.bytes, root, c.file);
  } catch (const AppError& e) {
    c.damage = e;
  }
}

// Brings the cached root up to the file as it is now; raises when it is damaged.
Key& current(Root root) {
  CachedRoot& c = cached(root);
  fs::path file = rootFile(root);
  // When rootFile names a different path from the cached one, the cache is cleared before anything
  // is read.
  if (c.file != file) {
    c = CachedRoot{};
    c.file = file;
  }

  // A FIFO or a device there is a settings file that cannot be read, never waited on.
  int fd = files::openRegular(file);
  if (fd < 0) {
    // ENOENT or ENOTDIR means there is no file; any other open error raises.
    if (errno != ENOENT && errno != ENOTDIR) {
      int e = errno;
      c.loaded = false;
      raise(err::SettingsDamaged, "The settings file " + file.string() + " cannot be read: " + std::strerror(e));
    }
    // A missing file is an empty root.
    c.identity = FileIdentity{};
    // bytes stays empty, so the first read after the file appears never counts as fresh.
    c.bytes.reset();
    c.damage.reset();
    c.top = std::make_unique<Key>();
    c.loaded = true;
    return *c.top;
  }

  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0;
  FileIdentity now = ok ? FileIdentity::of(st) : FileIdentity{};
  // The cache is used without reading only when it holds bytes, its identity matches exactly, and
  // the file has not changed within the last 3 seconds.
  bool fresh = ok && c.loaded && c.bytes && c.identity == now && !recentlyChanged(now);
  if (ok && !fresh) ok = readAll(fd, bytes);
  // errno is saved before close can change it; it matters only when fstat or the read failed.
  int readError = errno;
  ::close(fd);
  if (!ok) {
    c.loaded = false;
    raise(err::SettingsDamaged, "The settings file " + file.string() + " cannot be read: " + std::strerror(readError));
  }
  if (!fresh) {
    c.identity = now;
    // Equal bytes keep the existing tree, or its damage, without parsing again; a tree that is
    // neither parsed nor damaged forces a parse even when the bytes match.
    if (!c.loaded || !c.bytes || bytes != *c.bytes || (!c.top && !c.damage)) {
      c.bytes = std::move(bytes);
      parseInto(c, root);
    }
    c.loaded = true;
  }
  // Throws a copy of the stored error on every call until the file's bytes change.
  if (c.damage) throw *c.damage;
  return *c.top;
}

// Follows path part by part from top; returns null as soon as one part is missing.
Key* findKey(Key& top, std::string_view path) {
  Key* k = &top;
  for (const std::string& part : splitKeyPath(path)) {
    k = k->subkey(part);
    if (!k) return nullptr;
  }
  return k;
}

// Checks every name before creating any key, so a bad name raises with the tree unchanged;
// existing keys along the path are reused.
Key& makeKey(Key& top, std::string_view path, const fs::path& file) {
  std::vector<std::string> parts = splitKeyPath(path);
  for (const std::string& part : parts)
    if (!validKeyName(part)) writeFailed(file, "a key name holds a control character", 0);
  Key* k = &top;
  for (const std::string& part : parts) k = &k->ensureSubkey(part);
  return *k;
}

// Holds an exclusive flock on a separate lock file for its lifetime, blocking until other holders
// release it. The settings file itself is replaced through a new file, so a lock on it would cover
// only the old one. Closing the descriptor in the destructor releases the lock.
class FileLock {
 public:
  explicit FileLock(const fs::path& lockFile, const fs::path& file) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) writeFailed(file, "the lock file cannot be opened", errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd_);
      writeFailed(file, "the lock cannot be taken", e);
    }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Deletes every file in folder whose name starts with the root's temporary prefix, left by a write
// that did not finish; it runs under the file lock, and errors are ignored.
void removeLeftovers(const fs::path& folder, Root root) {
  std::error_code ec;
  std::string prefix = tempPrefix(root);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Writes the cached tree of root as the new file, replacing the old at once.
void replaceFile(Root root, CachedRoot& c) {
  const fs::path& file = c.file;
  fs::path folder = file.parent_path();
  // The text is formatted from the cached tree, which already holds the applied change.
  std::string text = formatSettings(*c.top, root);

  removeLeftovers(folder, root);
  files::ReplaceOptions options;
  options.tempPrefix = tempPrefix(root);
  // The hook runs inside replaceWholeFile before its rename; setBeforeReplaceHook sets it.
  options.beforeRename = store().beforeReplace;
  options.ownerOnly = true;
  try {
    files::replaceWholeFile(file, text, options);
  } catch (const files::ReplaceFailed& f) {
    writeFailed(file, f.step(), f.error());
  }

  // Records the new file's identity and bytes, so the next current call uses the cache without
  // reading, or within 3 seconds rereads and finds equal bytes without parsing. If stat fails,
  // loaded is cleared and the next read parses again.
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    c.identity = FileIdentity::of(st);
    c.bytes = std::move(text);
    c.loaded = true;
  } else {
    c.loaded = false;
  }
}

// Runs change on the root's keys under the lock; when it reports a change, the
// file is replaced. On any failure the cache is dropped, so the next call reads
// the file as it stands.
template <class F>
auto changeRoot(Root root, F&& change) {
  // The process mutex is taken before the file lock, so threads of this process queue on the mutex
  // and only one at a time waits on flock.
  std::lock_guard guard(store().mutex);
  fs::path file = rootFile(root);
  std::error_code ec;
  // The folder must exist before the lock file can be created in it.
  fs::create_directories(file.parent_path(), ec);
  if (ec) writeFailed(file, "creating the settings folder", ec.value());
  FileLock lock(file.parent_path() / (std::string(rootName(root)) + ".lock"), file);
  CachedRoot& c = cached(root);
  try {
    // The tree is loaded under the lock, so the change applies to whatever another process last
    // wrote.
    Key& top = current(root);
    auto result = change(top);
    // A result that converts to false leaves the file untouched.
    if (result) replaceFile(root, c);
    return result;
  } catch (...) {
    // The change may have left the tree partly altered, so both the tree and the loaded flag are
    // dropped.
    c.loaded = false;
    c.top.reset();
    throw;
  }
}

template <class F>
auto readRoot(Root root, F&& look) {
  // Only the process mutex is held; reads do not take the file lock.
  std::lock_guard guard(store().mutex);
  return look(current(root));
}

}  // namespace

std::optional<Root> rootFromHandle(int32_t handle) {
  for (const auto& r : kRootNames)
    if (r.handle == handle) return r.root;
  return std::nullopt;
}

// Accepts either name of a root, such as "HKCU" or "HKEY_CURRENT_USER"; returns nullopt for
// anything else.
std::optional<Root> rootFromName(std::string_view name) {
  for (const auto& r : kRootNames)
    if (paths::equalsIgnoreCase(name, r.full) || paths::equalsIgnoreCase(name, r.brief)) return r.root;
  return std::nullopt;
}

std::string_view rootName(Root root) {
  for (const auto& r : kRootNames)
    if (r.root == root) return r.full;
  return "HKEY_UNKNOWN";
}

// Leading backslashes are skipped: \HKCU\Software\X gives CurrentUser and Software\X; HKLM alone
// gives LocalMachine and an empty key; an unknown root gives nullopt.
std::optional<std::pair<Root, std::string>> splitRootedKey(std::string_view fullKey) {
  while (!fullKey.empty() && fullKey.front() == '\\') fullKey.remove_prefix(1);
  size_t sep = fullKey.find('\\');
  std::optional<Root> root = rootFromName(fullKey.substr(0, sep));
  if (!root) return std::nullopt;
  return std::make_pair(*root, sep == std::string_view::npos ? std::string() : std::string(fullKey.substr(sep + 1)));
}

fs::path rootFile(Root root) { return paths::settingsFolder() / fileName(root); }

std::optional<std::string> readValue(Root root, std::string_view key, std::string_view name) {
  // The value is copied out while the lock is held, since the tree may be reparsed or changed once
  // the lock is released.
  return readRoot(root, [&](Key& top) -> std::optional<std::string> {
    Key* k = findKey(top, key);
    const std::string* v = k ? k->value(name) : nullptr;
    if (!v) return std::nullopt;
    return *v;
  });
}

void writeValue(Root root, std::string_view key, std::string_view name, std::string_view data) {
  // The file is rewritten only when the key path was new or the value was absent or different;
  // writing the same data again leaves the file alone.
  changeRoot(root, [&](Key& top) {
    bool keyExisted = findKey(top, key) != nullptr;
    Key& k = makeKey(top, key, cached(root).file);
    const std::string* old = k.value(name);
    bool changed = !keyExisted || !old || *old != data;
    k.setValue(name, data);
    return changed;
  });
}

bool deleteValue(Root root, std::string_view key, std::string_view name) {
  // True only when the key exists and the value was removed, which is also the only case in which
  // the file is rewritten.
  return changeRoot(root, [&](Key& top) {
    Key* k = findKey(top, key);
    return k != nullptr && k->removeValue(name);
  });
}

bool keyExists(Root root, std::string_view key) {
  return readRoot(root, [&](Key& top) { return findKey(top, key) != nullptr; });
}

void createKey(Root root, std::string_view key) {
  changeRoot(root, [&](Key& top) {
    bool existed = findKey(top, key) != nullptr;
    makeKey(top, key, cached(root).file);
    return !existed;
  });
}

bool deleteKey(Root root, std::string_view key) {
  std::vector<std::string> parts = splitKeyPath(key);
  // An empty path returns false without taking the lock or touching the file.
  if (parts.empty()) return false;
  return changeRoot(root, [&](Key& top) {
    Key* parent = &top;
    // Walks to the parent of the last part: for A\B\C it follows A, then B, and removes C from B;
    // false when any part is missing.
    for (size_t i = 0; i + 1 < parts.size() && parent; ++i) parent = parent->subkey(parts[i]);
    return parent != nullptr && parent->removeSubkey(parts.back());
  });
}

// Empty when the key does not exist.
std::vector<std::string> listSubkeys(Root root, std::string_view key) {
  return readRoot(root, [&](Key& top) {
    std::vector<std::string> names;
    if (Key* k = findKey(top, key))
      for (const Key* sub : k->subkeys()) names.push_back(sub->name());
    return names;
  });
}

std::vector<Value> listValues(Root root, std::string_view key) {
  return readRoot(root, [&](Key& top) {
    Key* k = findKey(top, key);
    return k ? k->values() : std::vector<Value>{};
  });
}

// Waits for any write in progress, which keeps the hook it started with.
void setBeforeReplaceHook(BeforeReplaceHook hook) {
  std::lock_guard guard(store().mutex);
  store().beforeReplace = std::move(hook);
}

}  // namespace pellary::platform::settings
