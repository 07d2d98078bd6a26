// Preloaded into a child test process: counts the calls that change a file
// below PELLARY_CRASH_UNDER (writes, creates, renames, links, removals,
// truncations, copies) and kills the process with SIGKILL just before the call
// numbered PELLARY_CRASH_AT. With PELLARY_CRASH_TRACE set, each counted call
// appends "<number>\t<file>" to that file (a dry run names the points). With
// PELLARY_CRASH_SHARED naming a counter file, the programs the process starts
// keep the shim and count on with it, so a kill point may fall in a child.
// With PELLARY_ORDER_TRACE set, every change below PELLARY_CRASH_UNDER and
// every sync is appended there as "<call>\t<file>", in the order made (a
// rename also names its source, as "from"): the order the disk may see.
// With PELLARY_POWER_LOG and PELLARY_POWER_STASH (a folder on the same file
// system, outside PELLARY_CRASH_UNDER) set, it also keeps what a power cut
// needs to be replayed (tests/system/power_cut.h): each file's text before
// this process first changes it and after each sync, the name changes with
// what a rename or an unlink took away (kept alive as a link in the stash),
// and the syncs of folders and of the file system.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char under[PATH_MAX];
static size_t underLength;
static long crashAt;
static int traceFd = -1;
static int orderFd = -1;
static int powerFd = -1;
static char stash[PATH_MAX];
static atomic_long ownCount;
static atomic_long* counted = &ownCount;

__attribute__((constructor)) static void setUp(void) {
  const char* u = getenv("PELLARY_CRASH_UNDER");
  if (u && strlen(u) < sizeof under) {
    strcpy(under, u);
    underLength = strlen(under);
  }
  const char* at = getenv("PELLARY_CRASH_AT");
  crashAt = at ? atol(at) : 0;
  const char* trace = getenv("PELLARY_CRASH_TRACE");
  if (trace) traceFd = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* order = getenv("PELLARY_ORDER_TRACE");
  if (order) orderFd = (int)syscall(SYS_openat, AT_FDCWD, order, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* power = getenv("PELLARY_POWER_LOG");
  const char* keep = getenv("PELLARY_POWER_STASH");
  if (power && keep && strlen(keep) < sizeof stash - 64) {
    powerFd = (int)syscall(SYS_openat, AT_FDCWD, power, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    strcpy(stash, keep);
  }
  const char* shared = getenv("PELLARY_CRASH_SHARED");
  if (shared) {
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, shared, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && syscall(SYS_ftruncate, fd, (off_t)sizeof(atomic_long)) == 0) {
      void* m = mmap(NULL, sizeof(atomic_long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) counted = (atomic_long*)m;
    }
    if (fd >= 0) syscall(SYS_close, fd);
    return;  // the programs it starts count on
  }
  // Programs this one starts run without the shim.
  unsetenv("LD_PRELOAD");
}

static int isWatched(const char* path) { return underLength > 0 && path && strncmp(path, under, underLength) == 0; }

static void fdPath(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = 0;
}

// The path of (dirfd, name) as far as it can be told.
static void atPath(int dirfd, const char* name, char* out, size_t size) {
  if (!name) {
    out[0] = 0;
  } else if (name[0] == '/' || dirfd == AT_FDCWD) {
    if (name[0] == '/' || !getcwd(out, size)) {
      snprintf(out, size, "%s", name);
    } else {
      size_t n = strlen(out);
      snprintf(out + n, size - n, "/%s", name);
    }
  } else {
    fdPath(dirfd, out, size);
    size_t n = strlen(out);
    snprintf(out + n, size - n, "/%s", name);
  }
}

static void ordered(const char* call, const char* path) {
  if (orderFd < 0 || !isWatched(path)) return;
  char line[PATH_MAX + 32];
  int len = snprintf(line, sizeof line, "%s\t%s\n", call, path);
  if (len > 0) syscall(SYS_write, orderFd, line, (size_t)len);
}

static void changing(const char* call, const char* path) {
  if (!isWatched(path)) return;
  ordered(call, path);
  const long n = atomic_fetch_add(counted, 1) + 1;
  if (traceFd >= 0) {
    char line[PATH_MAX + 32];
    int len = snprintf(line, sizeof line, "%ld\t%s\n", n, path);
    if (len > 0) syscall(SYS_write, traceFd, line, (size_t)len);
  }
  if (crashAt > 0 && n == crashAt) kill(getpid(), SIGKILL);
}

static void changingFd(const char* call, int fd) {
  if (underLength == 0) return;
  char p[PATH_MAX];
  fdPath(fd, p, sizeof p);
  changing(call, p);
}

static void changingAt(const char* call, int dirfd, const char* name) {
  if (underLength == 0) return;
  char p[PATH_MAX];
  atPath(dirfd, name, p, sizeof p);
  changing(call, p);
}

// Noted in the order trace only: a rename's source, a sync.
static void orderedAt(const char* call, int dirfd, const char* name) {
  if (orderFd < 0 || underLength == 0) return;
  char p[PATH_MAX];
  atPath(dirfd, name, p, sizeof p);
  ordered(call, p);
}
static void orderedFd(const char* call, int fd) {
  if (orderFd < 0 || underLength == 0) return;
  char p[PATH_MAX];
  fdPath(fd, p, sizeof p);
  ordered(call, p);
}

// --- what a power cut needs ----------------------------------------------------

static atomic_long stashCount;

static void powerLine(const char* text) {
  if (powerFd >= 0) syscall(SYS_write, powerFd, text, strlen(text));
}

// A new name in the stash for a copy or a link: "<pid>-<n>".
static void stashName(char* out, size_t size) {
  const int n = snprintf(out, size, "%s/%ld-%ld", stash, (long)getpid(), atomic_fetch_add(&stashCount, 1) + 1);
  if (n < 0 || (size_t)n >= size) out[0] = 0;
}

// Copies the regular file open as fd (read through /proc, which also reaches
// a file without a name) into the stash; its inode in *ino. 0 on failure.
static int copyToStash(int fd, char* out, size_t size, unsigned long* ino) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  *ino = (unsigned long)st.st_ino;
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int in = (int)syscall(SYS_openat, AT_FDCWD, self, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  stashName(out, size);
  int outFd = (int)syscall(SYS_openat, AT_FDCWD, out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (outFd < 0) {
    syscall(SYS_close, in);
    return 0;
  }
  static char buf[65536];
  for (;;) {
    ssize_t n = syscall(SYS_read, in, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = syscall(SYS_write, outFd, buf + done, (size_t)(n - done));
      if (w <= 0) break;
      done += w;
    }
  }
  syscall(SYS_close, in);
  syscall(SYS_close, outFd);
  return 1;
}

static void copyLine(const char* kind, int fd) {
  char copy[PATH_MAX], line[PATH_MAX + 64];
  unsigned long ino = 0;
  if (!copyToStash(fd, copy, sizeof copy, &ino)) return;
  snprintf(line, sizeof line, "%s\t%lu\t%s\n", kind, ino, copy);
  powerLine(line);
}

// The inodes whose first text this process has kept.
#define BASED_MOST 65536
static unsigned long based[BASED_MOST];
static int wasBased(unsigned long ino) {
  for (size_t i = ino % BASED_MOST, n = 0; n < BASED_MOST; i = (i + 1) % BASED_MOST, ++n) {
    if (based[i] == ino) return 1;
    if (based[i] == 0) {
      based[i] = ino;
      return 0;
    }
  }
  return 1;
}

// Before fd's file first changes: "base\t<inode>\t<copy>".
static void beforeChangeFd(int fd) {
  if (powerFd < 0) return;
  char p[PATH_MAX];
  fdPath(fd, p, sizeof p);
  struct stat st;
  if (!isWatched(p) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || wasBased((unsigned long)st.st_ino)) return;
  copyLine("base", fd);
}

// The same for a file about to be opened with O_TRUNC.
static void beforeTruncate(int dirfd, const char* name, int flags) {
  if (powerFd < 0 || !(flags & O_TRUNC)) return;
  int fd = (int)syscall(SYS_openat, dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  beforeChangeFd(fd);
  syscall(SYS_close, fd);
}

// After a sync of fd: "sync\t<inode>\t<copy>" for a file, "dsync\t<path>" for a folder.
static void afterSyncFd(int fd) {
  if (powerFd < 0) return;
  char p[PATH_MAX], line[PATH_MAX + 64];
  fdPath(fd, p, sizeof p);
  struct stat st;
  if (!isWatched(p) || fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    snprintf(line, sizeof line, "dsync\t%s\n", p);
    powerLine(line);
  } else {
    copyLine("sync", fd);
  }
}

static int syncTreeEntry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)ftw;
  char line[PATH_MAX + 64];
  if (type == FTW_D) {
    snprintf(line, sizeof line, "dsync\t%s\n", path);
    powerLine(line);
  } else if (type == FTW_F && S_ISREG(st->st_mode)) {
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    copyLine("sync", fd);
    syscall(SYS_close, fd);
  }
  return 0;
}

// A sync of the whole file system: every file and folder below the watched
// folder, and the files this process holds open without a name.
static void afterSyncAll(void) {
  if (powerFd < 0) return;
  nftw(under, syncTreeEntry, 16, FTW_PHYS);
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = atoi(e->d_name);
    if (fd == dirfd(d)) continue;
    char p[PATH_MAX];
    fdPath(fd, p, sizeof p);
    if (isWatched(p) && strstr(p, " (deleted)")) copyLine("sync", fd);
  }
  closedir(d);
}

// What a rename or an unlink is about to take away from path, kept alive as
// a link in the stash; "-" when nothing is there.
static void keepVictim(int dirfd, const char* name, char* out, size_t size) {
  struct stat st;
  snprintf(out, size, "-");
  if (powerFd < 0 || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  char kept[PATH_MAX];
  stashName(kept, sizeof kept);
  if (syscall(SYS_linkat, dirfd, name, AT_FDCWD, kept, 0) == 0) snprintf(out, size, "%s", kept);
}

// "<kind>\t<path>\t<source or ->\t<victim or ->" after a name changed.
static void nameLine(const char* kind, int dirfd, const char* name, int fromDir, const char* from, const char* victim) {
  if (powerFd < 0) return;
  char p[PATH_MAX], f[PATH_MAX], line[3 * PATH_MAX + 64];
  atPath(dirfd, name, p, sizeof p);
  if (!isWatched(p)) return;
  if (from)
    atPath(fromDir, from, f, sizeof f);
  else
    snprintf(f, sizeof f, "-");
  snprintf(line, sizeof line, "%s\t%s\t%s\t%s\n", kind, p, f, victim ? victim : "-");
  powerLine(line);
}

static int exists(int dirfd, const char* name) {
  struct stat st;
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

#define REAL(fn)                      \
  static __typeof__(fn)* real = NULL; \
  if (!real) real = (__typeof__(fn)*)dlsym(RTLD_NEXT, #fn)

ssize_t write(int fd, const void* b, size_t n) {
  REAL(write);
  changingFd("write", fd);
  beforeChangeFd(fd);
  return real(fd, b, n);
}
ssize_t pwrite(int fd, const void* b, size_t n, off_t o) {
  REAL(pwrite);
  changingFd("write", fd);
  beforeChangeFd(fd);
  return real(fd, b, n, o);
}
ssize_t pwrite64(int fd, const void* b, size_t n, off_t o) {
  REAL(pwrite64);
  changingFd("write", fd);
  beforeChangeFd(fd);
  return real(fd, b, n, o);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
  REAL(writev);
  changingFd("write", fd);
  beforeChangeFd(fd);
  return real(fd, v, n);
}
int ftruncate(int fd, off_t l) {
  REAL(ftruncate);
  changingFd("truncate", fd);
  beforeChangeFd(fd);
  return real(fd, l);
}
int ftruncate64(int fd, off_t l) {
  REAL(ftruncate64);
  changingFd("truncate", fd);
  beforeChangeFd(fd);
  return real(fd, l);
}
int rename(const char* a, const char* b) {
  REAL(rename);
  orderedAt("from", AT_FDCWD, a);
  changingAt("rename", AT_FDCWD, b);
  char victim[PATH_MAX];
  keepVictim(AT_FDCWD, b, victim, sizeof victim);
  int r = real(a, b);
  if (r == 0) nameLine("rename", AT_FDCWD, b, AT_FDCWD, a, victim);
  return r;
}
int renameat(int da, const char* a, int db, const char* b) {
  REAL(renameat);
  orderedAt("from", da, a);
  changingAt("rename", db, b);
  char victim[PATH_MAX];
  keepVictim(db, b, victim, sizeof victim);
  int r = real(da, a, db, b);
  if (r == 0) nameLine("rename", db, b, da, a, victim);
  return r;
}
int renameat2(int da, const char* a, int db, const char* b, unsigned f) {
  REAL(renameat2);
  orderedAt("from", da, a);
  changingAt("rename", db, b);
  char victim[PATH_MAX];
  keepVictim(db, b, victim, sizeof victim);
  int r = real(da, a, db, b, f);
  if (r == 0) nameLine("rename", db, b, da, a, victim);
  return r;
}
int link(const char* a, const char* b) {
  REAL(link);
  changingAt("link", AT_FDCWD, b);
  int r = real(a, b);
  if (r == 0) nameLine("link", AT_FDCWD, b, 0, NULL, NULL);
  return r;
}
int linkat(int da, const char* a, int db, const char* b, int f) {
  REAL(linkat);
  changingAt("link", db, b);
  int r = real(da, a, db, b, f);
  if (r == 0) nameLine("link", db, b, 0, NULL, NULL);
  return r;
}
int remove(const char* p) {
  REAL(remove);
  changingAt("unlink", AT_FDCWD, p);
  char victim[PATH_MAX];
  keepVictim(AT_FDCWD, p, victim, sizeof victim);
  int r = real(p);
  if (r == 0 && strcmp(victim, "-") != 0) nameLine("unlink", AT_FDCWD, p, 0, NULL, victim);
  return r;
}
ssize_t sendfile(int out, int in, off_t* o, size_t n) {
  REAL(sendfile);
  changingFd("write", out);
  beforeChangeFd(out);
  return real(out, in, o, n);
}
ssize_t copy_file_range(int in, loff_t* oi, int out, loff_t* oo, size_t n, unsigned f) {
  REAL(copy_file_range);
  changingFd("write", out);
  beforeChangeFd(out);
  return real(in, oi, out, oo, n, f);
}
int unlink(const char* p) {
  REAL(unlink);
  changingAt("unlink", AT_FDCWD, p);
  char victim[PATH_MAX];
  keepVictim(AT_FDCWD, p, victim, sizeof victim);
  int r = real(p);
  if (r == 0 && strcmp(victim, "-") != 0) nameLine("unlink", AT_FDCWD, p, 0, NULL, victim);
  return r;
}
int unlinkat(int d, const char* p, int f) {
  REAL(unlinkat);
  changingAt("unlink", d, p);
  char victim[PATH_MAX];
  keepVictim(d, p, victim, sizeof victim);
  int r = real(d, p, f);
  if (r == 0 && strcmp(victim, "-") != 0) nameLine("unlink", d, p, 0, NULL, victim);
  return r;
}

// An open that can create or truncate changes the file.
static void opening(int dir, const char* p, int flags) {
  if (flags & (O_CREAT | O_TRUNC)) changingAt("open", dir, p);
  beforeTruncate(dir, p, flags);
}

// Whether an open is about to make the file; noted once it has.
static int making(int dir, const char* p, int flags) { return powerFd >= 0 && (flags & O_CREAT) && !exists(dir, p); }
static int opened(int fd, int made, int dir, const char* p) {
  if (fd >= 0 && made) nameLine("create", dir, p, 0, NULL, NULL);
  return fd;
}

// The mode argument is passed only when the flags can create a file; it has to
// be read in the variadic wrapper itself. Declares mode.
#define TAKE_MODE(flags)                 \
  mode_t mode = 0;                       \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list modeArg;                     \
    va_start(modeArg, flags);            \
    mode = va_arg(modeArg, mode_t);      \
    va_end(modeArg);                     \
  }

int open(const char* p, int flags, ...) {
  REAL(open);
  TAKE_MODE(flags);
  opening(AT_FDCWD, p, flags);
  const int made = making(AT_FDCWD, p, flags);
  return opened(real(p, flags, mode), made, AT_FDCWD, p);
}
int open64(const char* p, int flags, ...) {
  REAL(open64);
  TAKE_MODE(flags);
  opening(AT_FDCWD, p, flags);
  const int made = making(AT_FDCWD, p, flags);
  return opened(real(p, flags, mode), made, AT_FDCWD, p);
}
int openat(int d, const char* p, int flags, ...) {
  REAL(openat);
  TAKE_MODE(flags);
  opening(d, p, flags);
  const int made = making(d, p, flags);
  return opened(real(d, p, flags, mode), made, d, p);
}
int openat64(int d, const char* p, int flags, ...) {
  REAL(openat64);
  TAKE_MODE(flags);
  opening(d, p, flags);
  const int made = making(d, p, flags);
  return opened(real(d, p, flags, mode), made, d, p);
}

int fsync(int fd) {
  REAL(fsync);
  int r = real(fd);
  orderedFd("sync", fd);
  if (r == 0) afterSyncFd(fd);
  return r;
}
int fdatasync(int fd) {
  REAL(fdatasync);
  int r = real(fd);
  orderedFd("sync", fd);
  if (r == 0) afterSyncFd(fd);
  return r;
}
int syncfs(int fd) {
  REAL(syncfs);
  int r = real(fd);
  orderedFd("syncfs", fd);
  if (r == 0) afterSyncAll();
  return r;
}
