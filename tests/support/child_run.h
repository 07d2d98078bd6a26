// A part of a test run in a forked child: a crash there (a signal) is told to
// the test instead of ending the test program, and the memory the part takes
// is bounded and measured in the child, never timed.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace pellary::testing {

struct ChildRun {
  bool exited = false;  // the body returned and the child ended on its own
  int signal = 0;       // the signal that ended it, 0 when none did
  std::string output;   // what the body returned
  long grewKiB = 0;     // its peak resident memory past what the test process held at the fork
  long grewMb() const { return grewKiB / 1024; }
};

// The most a hostile input may make a child grow: what the input holds at
// most, a small multiple of it, and the sanitizers' own bookkeeping.
inline long mostGrowthMb() {
#if defined(__SANITIZE_ADDRESS__)
  return 700;  // freed memory waits in the sanitizer's quarantine (256 MiB) before it is reused
#else
  return 200;
#endif
}

// A line of /proc/self/status ("VmSize:", "VmRSS:") in KiB; 0 when not found.
inline long selfStatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// AddressSanitizer reserves terabytes of address space for its shadow: a cap
// on the address space would only stop it. Its builds are bounded by the peak
// resident memory alone.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceCapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSpaceCapped = false;
#else
inline constexpr bool kAddressSpaceCapped = true;
#endif
#else
inline constexpr bool kAddressSpaceCapped = true;
#endif

// Runs body in a child that lives at most seconds and whose address space may
// grow by at most mostBytes past the test process's own (where it can be
// capped; 0 leaves it uncapped).
inline ChildRun runInChild(const std::function<std::string()>& body, long long mostBytes = 0, int seconds = 120) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const long heldKiB = selfStatusKiB("VmRSS:");
  const long long spaceBytes = selfStatusKiB("VmSize:") * 1024ll + mostBytes;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The peak counts from here: the test process's own peak is not the child's.
    std::ofstream("/proc/self/clear_refs") << "5";
    ::alarm(unsigned(seconds));
    if (kAddressSpaceCapped && mostBytes > 0) {
      const rlimit cap{rlim_t(spaceBytes), rlim_t(spaceBytes)};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    } catch (...) {
      out = "exception";
    }
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.grewKiB = std::max(0L, usage.ru_maxrss - heldKiB);
  return run;
}

}  // namespace pellary::testing
