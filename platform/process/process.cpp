/*
 * Starts other programs with posix_spawn from a program name and an argument vector; a name
 * without '/' is looked up along PATH first. locate finds the file, spawn sets signals, session,
 * working folder and redirections, and waitFor waits with or without a deadline. A child that is
 * not waited to its end goes to reapLater, so it never stays a zombie. runAndCapture routes the
 * child's output into an in-memory file that is read after the wait. Opening with the desktop
 * resolves the target, then calls a hook set by setDesktopLauncher or starts the opener program;
 * the hook and the program name are shared under desktopMutex.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/paths.h"

extern char** environ;

namespace pellary::platform::process {

namespace {

// 0 when path names a regular file this process may execute, else an errno: stat's own error for a
// missing path, EACCES for a directory or other non-regular file, and access's error when
// execution is denied.
int executableError(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

// The path to start, or the errno that tells why there is none.
int locate(const std::string& program, std::string& path) {
  if (program.empty()) return ENOENT;
  // A name holding '/' is taken as a path and never searched on PATH, so "./tool" and "bin/tool"
  // are relative to the current folder.
  if (program.find('/') != std::string::npos) {
    path = program;
    return executableError(path);
  }
  const char* env = std::getenv("PATH");
  // With PATH unset, a fixed default list is searched; a PATH that is set but empty searches only
  // the current folder, because its one entry is empty.
  std::string search = env ? env : "/usr/local/bin:/usr/bin:/bin";
  int firstError = ENOENT;
  size_t start = 0;
  while (true) {
    size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current folder: PATH "/usr/bin::/bin" tries "/usr/bin/prog", then
    // "./prog", then "/bin/prog".
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    int e = executableError(candidate);
    if (e == 0) {
      path = candidate;
      return 0;
    }
    // A file that exists but cannot be run tells more than "not found".
    if (e == EACCES && firstError == ENOENT) firstError = EACCES;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // ENOENT when nothing was found, EACCES when some candidate existed but could not be run; other
  // errors, such as ENOTDIR from a bad entry, are not reported.
  return firstError;
}

// Waits for pid on a detached thread, so the ended child is collected and does not linger as a
// zombie; its status is discarded. It retries only on EINTR.
void reapLater(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Spawns path with argv[0] = program; returns 0 or an errno.
int spawn(const std::string& path, const std::string& program, const std::vector<std::string>& args, bool detached,
          const std::string& workingFolder, pid_t& pid, int outputFd = -1) {
  // argv points into store's strings, so store must stay alive and unchanged until posix_spawn has
  // used them; argv[0] is the name as given, not the resolved path.
  std::vector<std::string> store;
  store.reserve(args.size() + 1);
  store.push_back(program);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // Each later failure must destroy what was initialised before it.
  if (int e = posix_spawnattr_init(&attr)) return e;
  if (int e = posix_spawn_file_actions_init(&actions)) {
    posix_spawnattr_destroy(&attr);
    return e;
  }
  // The child starts with no blocked signals and the usual pipe signal, whatever
  // this process has set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A detached child leads a new session, so signals sent to this process's group or terminal do
  // not reach it.
  if (detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, flags);
  // A detached child reads /dev/null rather than sharing this program's standard input.
  if (detached) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  if (outputFd >= 0) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 gives the child descriptors 1 and 2 without the close-on-exec flag, so a memfd created
    // with MFD_CLOEXEC still reaches the program as its output, while the original descriptor is
    // closed at exec.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  }

  int e = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // pid is set to 0 on failure, so callers never see a stale value.
  if (e != 0) pid = 0;
  return e;
}

// True when the process has ended (and is reaped) within timeoutMs; < 0 waits without limit.
int exitStatusOf(int status) {
  // The exit code for a normal end, 128 plus the signal number for a killed program (SIGKILL, 9,
  // gives 137), and -1 for any other status.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// True when pid has ended and been reaped within timeoutMs (negative means no limit); false when
// time ran out and the child still runs. A waitpid error other than EINTR counts as ended, with
// exitStatus left at -1. With a limit, a pidfd lets poll wake as soon as the child ends; if
// pidfd_open fails, the loop checks every 5 ms. timeoutMs 0 makes one non-blocking check.
bool waitFor(pid_t pid, int64_t timeoutMs, int* exitStatus = nullptr) {
  int status = 0;
  if (exitStatus) *exitStatus = -1;
  if (timeoutMs < 0) {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return true;  // reaped elsewhere
    }
    if (exitStatus) *exitStatus = exitStatusOf(status);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (fd >= 0) ::close(fd);
      if (r == pid && exitStatus) *exitStatus = exitStatusOf(status);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, int(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  if (fd >= 0) ::close(fd);
  return false;
}

// desktopMutex guards both values below; they are read only through desktopHooks and written only
// by the two setters.
std::mutex desktopMutex;
DesktopLauncher desktopLauncher;
std::string desktopOpener = "xdg-open";

}  // namespace

// Maps an errno from locate, spawn or memfd_create to a runtime error number: missing paths to
// FileNotFound, permission and bad-format failures to PathFileAccess, resource shortages to
// OutOfMemory, anything else to InvalidCall.
long startErrorNumber(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return err::FileNotFound;
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ETXTBSY: return err::PathFileAccess;
    case ENOMEM:
    case EAGAIN:
    case E2BIG: return err::OutOfMemory;
    default: return err::InvalidCall;
  }
}

// Empty whenever locate fails, whether nothing matched or the match is not executable.
std::string findProgram(const std::string& program) {
  std::string path;
  return locate(program, path) == 0 ? path : std::string();
}

// windowStyle is ignored. Start failures return at once with no process; on timeout the child
// keeps running and reapLater collects it.
uint32_t runAndWait(const std::string& program, const std::vector<std::string>& args, int32_t /*windowStyle*/,
                    std::optional<int32_t> timeoutMs, pid_t* startedPid, int* exitStatus) {
  if (startedPid) *startedPid = 0;
  if (exitStatus) *exitStatus = -1;
  std::string path;
  pid_t pid = 0;
  int e = locate(program, path);
  if (e == 0) e = spawn(path, program, args, false, {}, pid);
  if (e != 0) return kStartErrorBase + uint32_t(startErrorNumber(e));
  if (startedPid) *startedPid = pid;
  // An absent timeout becomes -1, which waitFor treats as no limit.
  int64_t limit = timeoutMs ? *timeoutMs : -1;
  if (waitFor(pid, limit, exitStatus)) return kWaitEnded;
  reapLater(pid);
  return kWaitTimeout;
}

uint32_t runAndCapture(const std::string& program, const std::vector<std::string>& args,
                       std::optional<int32_t> timeoutMs, std::string& output, int* exitStatus, size_t maxBytes) {
  output.clear();
  if (exitStatus) *exitStatus = -1;
  std::string path;
  int e = locate(program, path);
  if (e != 0) return kStartErrorBase + uint32_t(startErrorNumber(e));
  // A file in memory rather than a pipe: the program never waits for a reader.
  const int fd = ::memfd_create("pellary-output", MFD_CLOEXEC);
  if (fd < 0) return kStartErrorBase + uint32_t(startErrorNumber(errno));
  pid_t pid = 0;
  e = spawn(path, program, args, false, {}, pid, fd);
  if (e != 0) {
    ::close(fd);
    return kStartErrorBase + uint32_t(startErrorNumber(e));
  }
  // On timeout the child still holds its output descriptors and may go on writing; output then
  // holds what the memfd had when it was read.
  const bool ended = waitFor(pid, timeoutMs ? *timeoutMs : -1, exitStatus);
  if (!ended) reapLater(pid);
  // pread at offset 0 reads from the start, wherever the child's writes moved the shared offset;
  // output is sized to maxBytes first, then cut to what was read, or to empty on a read error.
  output.resize(maxBytes);
  const ssize_t n = ::pread(fd, output.data(), maxBytes, 0);
  output.resize(n > 0 ? size_t(n) : 0);
  ::close(fd);
  return ended ? kWaitEnded : kWaitTimeout;
}

// Returns a raw errno rather than a runtime error number; the pid is reported, and the child is
// reaped in the background.
int startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workingFolder,
                  pid_t* startedPid) {
  if (startedPid) *startedPid = 0;
  std::string path;
  pid_t pid = 0;
  int e = locate(program, path);
  if (e == 0) e = spawn(path, program, args, true, workingFolder, pid);
  if (e != 0) return e;
  if (startedPid) *startedPid = pid;
  reapLater(pid);
  return 0;
}

bool looksLikeUrl(const std::string& target) {
  size_t colon = target.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(target[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = target[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

namespace {

// What the opener gets for fileOrUrl: a URL as given, a local path resolved.
// 0, or the result that ends the call when a local path does not exist.
int32_t desktopTarget(const std::string& fileOrUrl, const std::string& workingFolder, std::string& target) {
  if (fileOrUrl.empty()) return kOpenFileNotFound;
  target = fileOrUrl;
  if (looksLikeUrl(fileOrUrl)) return 0;
  // A path starting with '/' or '\' counts as absolute; any other is joined to workingFolder when
  // one is given, and is otherwise resolved as it stands.
  bool relative = fileOrUrl[0] != '/' && fileOrUrl[0] != '\\';
  paths::fs::path resolved = (relative && !workingFolder.empty())
                                 ? paths::resolve(paths::fs::path(workingFolder), fileOrUrl)
                                 : paths::resolve(fileOrUrl);
  std::error_code ec;
  // For a missing target, an existing parent folder (or no parent) gives kOpenFileNotFound, and a
  // missing parent gives kOpenPathNotFound.
  if (!paths::fs::exists(resolved, ec)) {
    paths::fs::path parent = resolved.parent_path();
    return (parent.empty() || paths::fs::is_directory(parent, ec)) ? kOpenFileNotFound : kOpenPathNotFound;
  }
  target = resolved.string();
  return 0;
}

// Copies both values under the lock, so they are used after it is released, and a hook may call
// the setters itself without deadlocking on the non-recursive mutex.
void desktopHooks(DesktopLauncher& launcher, std::string& opener) {
  std::lock_guard lock(desktopMutex);
  launcher = desktopLauncher;
  opener = desktopOpener;
}

}  // namespace

int32_t openWithDesktop(const std::string& fileOrUrl, const std::string& workingFolder) {
  std::string target;
  if (int32_t missing = desktopTarget(fileOrUrl, workingFolder, target)) return missing;
  DesktopLauncher launcher;
  std::string opener;
  desktopHooks(launcher, opener);
  // A hook replaces the start entirely, and its result is returned unchanged.
  if (launcher) return launcher(target, workingFolder);
  std::error_code ec;
  // A working folder that is not an existing directory is dropped, and the opener starts in this
  // process's current folder.
  std::string folder = (!workingFolder.empty() && paths::fs::is_directory(workingFolder, ec)) ? workingFolder : "";
  // Success means only that the opener started; its exit status is never seen here.
  return startDetached(opener, {target}, folder) == 0 ? kOpenOk : kOpenNoAssociation;
}

// Unlike openWithDesktop, no working folder is used, and the opener's pid is kept so its exit
// status can be checked.
int32_t openWithDesktopWatched(const std::string& fileOrUrl, int32_t watchMs, const std::function<void()>& pump) {
  std::string target;
  if (int32_t missing = desktopTarget(fileOrUrl, {}, target)) return missing;
  DesktopLauncher launcher;
  std::string opener;
  desktopHooks(launcher, opener);
  if (launcher) return launcher(target, {});
  std::string path;
  pid_t pid = 0;
  if (locate(opener, path) != 0 || spawn(path, opener, {target}, true, {}, pid) != 0) return kOpenNoAssociation;
  // A negative watchMs counts as 0, which gives the opener a single non-blocking check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(watchMs, 0));
  while (true) {
    // Each turn waits at most 50 ms, or what is left: with watchMs 120 the waits are 50, 50 and
    // about 20 ms, then one last check at 0. A status of -1 (reaped elsewhere) counts as failure.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    int status = -1;
    // Short slices, so that the pump keeps the windows painted.
    if (waitFor(pid, std::clamp<int64_t>(left, 0, 50), &status)) return status == 0 ? kOpenOk : kOpenNoAssociation;
    if (left <= 0) break;
    if (pump) pump();
  }
  // Still running: an opener that keeps the browser it started in the foreground.
  reapLater(pid);
  return kOpenOk;
}

// An empty function clears the hook, since the openers test it for emptiness.
void setDesktopLauncher(DesktopLauncher launcher) {
  std::lock_guard lock(desktopMutex);
  desktopLauncher = std::move(launcher);
}

void setDesktopOpenerProgram(std::string program) {
  std::lock_guard lock(desktopMutex);
  // An empty name restores "xdg-open".
  desktopOpener = program.empty() ? std::string("xdg-open") : std::move(program);
}

}  // namespace pellary::platform::process
