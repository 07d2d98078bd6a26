/*
 * Tests the process helpers. runAndWait and runAndCapture start a program with a literal argument
 * list and return kWaitEnded, kWaitTimeout or a start error code. findProgram searches PATH, and
 * the desktop opener resolves local paths before handing targets to a launcher. The DesktopOpener
 * fixture swaps in a recording launcher, so most opener tests see only the target and folder
 * passed on. Tests that clear the launcher run a real script instead, set through
 * setDesktopOpenerProgram or placed as xdg-open on a private PATH, and they poll for its trace
 * with eventually.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/fixtures.h"

namespace pellary::platform::process {
namespace {

namespace fs = std::filesystem;
using pellary::testing::readFile;
using pellary::testing::TempDir;
using pellary::testing::writeFile;

// Creates the folder, then writes the script with owner read, write and execute only, since a file
// without the execute bit fails to start.
void makeScript(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  writeFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

// Waits for a detached program's trace; the limit only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& done) {
  // Polls every 10 ms for about ten seconds, then gives done one last check.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(RunAndWait, ArgumentsReachTheProgramLiterally) {
  TempDir dir;
  // The name holds spaces, a semicolon, substitutions and a redirection; if it passed through a
  // shell, touch would get other words and make other files, which the count of 1 below catches.
  const std::string odd = "a b; $(echo x) `y` * > z";
  EXPECT_EQ(runAndWait("touch", {(dir.path() / odd).string()}, kNormalFocus, std::nullopt), kWaitEnded);
  EXPECT_TRUE(fs::exists(dir.path() / odd));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunAndWait, WaitsForTheEndAndDoesNotReportTheExitCode) {
  TempDir dir;
  fs::path script = dir.path() / "late.sh";
  makeScript(script, "sleep 0.2\necho done > \"$1\"\nexit 3\n");
  fs::path trace = dir.path() / "trace";
  // Every show style, including -1, still runs the program and waits for it, and the script's exit
  // 3 leaves the result at kWaitEnded.
  for (int32_t style : {0, 3, 6, 9, -1}) {
    fs::remove(trace);
    EXPECT_EQ(runAndWait(script.string(), {trace.string()}, style, std::nullopt), kWaitEnded);
    EXPECT_EQ(readFile(trace), "done\n") << style;
  }
  // A program that exits nonzero within the 10000 ms limit still gives kWaitEnded.
  EXPECT_EQ(runAndWait("false", {}, kHide, 10000), kWaitEnded);
}

TEST(RunAndWait, TimeoutLeavesTheProgramRunning) {
  pid_t pid = 0;
  // The 50 ms limit ends the wait with pid filled in; kill with signal 0 only tests that the
  // process exists, and SIGTERM then ends it.
  EXPECT_EQ(runAndWait("sleep", {"30"}, kMinimizedNoFocus, 50, &pid), kWaitTimeout);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);  // still there
  ::kill(pid, SIGTERM);
}

TEST(RunAndWait, StartFailuresComeBackAsErrorCodesWithoutWaiting) {
  TempDir dir;
  fs::path plain = dir.path() / "not-executable";
  writeFile(plain, "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    uint32_t expected;
  } cases[] = {
      {"pellary-no-such-program", kStartErrorBase + 53},
      {(dir.path() / "missing" / "prog").string(), kStartErrorBase + 53},
      {"", kStartErrorBase + 53},
      {plain.string(), kStartErrorBase + 75},
      {dir.path().string(), kStartErrorBase + 75},  // a folder
  };
  // A missing program, a missing folder and an empty name share one code, and a file without
  // execute rights and a folder share another.
  for (const Case& c : cases) {
    pid_t pid = -1;
    // A failed start returns at once and sets pid to 0, replacing the -1 it started with.
    EXPECT_EQ(runAndWait(c.program, {}, kNormalFocus, std::nullopt, &pid), c.expected) << c.program;
    EXPECT_EQ(pid, 0);
  }
  EXPECT_GE(cases[0].expected, 0x80040000u);
}

// What a program prints is taken, never passed on to this program's own
// output, and only up to the bound.
TEST(RunAndCapture, TakesTheOutputUpToItsBound) {
  TempDir dir;
  const fs::path script = dir.path() / "talk.sh";
  makeScript(script, "echo out\necho err >&2\nhead -c 100000 /dev/zero | tr '\\0' x\nexit 4\n");
  std::string output;
  int status = -1;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // With a bound of 10 bytes the output is out\n, err\n and the first two x characters, stdout and
  // stderr merged in the order printed; status gets the exit code 4.
  EXPECT_EQ(runAndCapture(script.string(), {}, 30000, output, &status, 10), kWaitEnded);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, 4);
  EXPECT_EQ(output, "out\nerr\nxx");
  // A failed start leaves output empty, clearing the text from the call before.
  EXPECT_EQ(runAndCapture("pellary-no-such-program", {}, 30000, output, &status), kStartErrorBase + 53);
  EXPECT_EQ(output, "");
}

TEST(RunAndWait, FindsProgramsOnPath) {
  EXPECT_FALSE(findProgram("sh").empty());
  EXPECT_TRUE(findProgram("pellary-no-such-program").empty());
  // An absolute path is returned as given.
  EXPECT_EQ(findProgram("/bin/sh"), "/bin/sh");
}

TEST(DesktopTargets, RecognisesUrls) {
  // A URL here is a scheme followed by a colon; a drive letter, a path whose colon comes later, a
  // bare file name and a scheme starting with a digit are all rejected.
  EXPECT_TRUE(looksLikeUrl("http://example.org/a"));
  EXPECT_TRUE(looksLikeUrl("mailto:someone@example.org"));
  EXPECT_TRUE(looksLikeUrl("file:///tmp/x"));
  EXPECT_FALSE(looksLikeUrl("C:\\Program Files\\x.htm"));
  EXPECT_FALSE(looksLikeUrl("/tmp/a:b"));
  EXPECT_FALSE(looksLikeUrl("index.htm"));
  EXPECT_FALSE(looksLikeUrl("1http://x"));
}

class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each target and folder and reports kOpenOk without starting anything.
    setDesktopLauncher([this](const std::string& target, const std::string& folder) {
      opened.push_back(target);
      folders.push_back(folder);
      return kOpenOk;
    });
  }
  void TearDown() override {
    // Empty values undo this fixture's settings for the tests that follow.
    setDesktopLauncher({});
    setDesktopOpenerProgram({});
  }
  TempDir dir;
  std::vector<std::string> opened, folders;
};

TEST_F(DesktopOpener, UrlsPassAsGivenAndLocalPathsAreResolved) {
  fs::create_directories(dir.path() / "Help");
  writeFile(dir.path() / "Help" / "Index.htm", "x");
  EXPECT_EQ(openWithDesktop("https://example.org/?q=a b"), kOpenOk);
  // Backslash paths are matched against the real folder without regard to case, giving
  // Help/Index.htm; a relative path is resolved against the folder given, and that folder is
  // passed to the launcher too.
  EXPECT_EQ(openWithDesktop(dir.path().string() + "\\HELP\\index.HTM"), kOpenOk);
  EXPECT_EQ(openWithDesktop("help\\index.htm", dir.path().string()), kOpenOk);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "https://example.org/?q=a b");
  EXPECT_EQ(opened[1], (dir.path() / "Help" / "Index.htm").string());
  EXPECT_EQ(opened[2], (dir.path() / "Help" / "Index.htm").string());
  EXPECT_EQ(folders[2], dir.path().string());
}

TEST_F(DesktopOpener, MissingFilesAreNotHandedToTheOpener) {
  EXPECT_EQ(openWithDesktop((dir.path() / "absent.htm").string()), kOpenFileNotFound);
  EXPECT_EQ(openWithDesktop((dir.path() / "no" / "absent.htm").string()), kOpenPathNotFound);
  // An empty target counts as a missing file, while a missing folder gives kOpenPathNotFound
  // instead.
  EXPECT_EQ(openWithDesktop(""), kOpenFileNotFound);
  EXPECT_TRUE(opened.empty());
}

TEST_F(DesktopOpener, RealLaunchRunsTheOpenerDetached) {
  setDesktopLauncher({});
  fs::path opener = dir.path() / "opener.sh";
  fs::path trace = dir.path() / "trace";
  // The opener writes to a .tmp file and renames it, so eventually never sees a half-written
  // trace.
  makeScript(opener, "printf '%s' \"$1\" > \"" + trace.string() + ".tmp\"\nmv \"" + trace.string() + ".tmp\" \"" +
                         trace.string() + "\"\n");
  setDesktopOpenerProgram(opener.string());
  EXPECT_GT(openWithDesktop("http://example.org/page"), 32);
  ASSERT_TRUE(eventually([&] { return fs::exists(trace); }));
  EXPECT_EQ(readFile(trace), "http://example.org/page");

  // A program that cannot be found gives kOpenNoAssociation.
  setDesktopOpenerProgram("pellary-no-such-opener");
  EXPECT_EQ(openWithDesktop("http://example.org/page"), kOpenNoAssociation);
}

// The detached start never learns whether anything opened; the watched one
// reads the opener's exit status, and takes an opener still running when the
// time is up (the browser in its foreground) as having opened.
TEST_F(DesktopOpener, WatchedOpenTellsWhetherTheOpenerOpened) {
  setDesktopLauncher({});
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH holds only bin, so the xdg-open written there, or its absence, decides each case; the old
  // PATH is put back at the end.
  setenv("PATH", bin.c_str(), 1);
  struct Case {
    const char* name;
    std::optional<std::string> body;  // xdg-open on PATH; none: no xdg-open at all
    int32_t expected;
    int32_t watchMs;  // long for an opener that ends, so that a slow start still ends within it
  } cases[] = {
      {"no handler", "exit 3\n", kOpenNoAssociation, 30000},
      {"killed", "kill -TERM $$\n", kOpenNoAssociation, 30000},
      {"no xdg-open", std::nullopt, kOpenNoAssociation, 30000},
      {"opened", "exit 0\n", kOpenOk, 30000},
      {"browser in front", "exec /bin/sleep 3\n", kOpenOk, 300},
  };
  for (const Case& c : cases) {
    fs::remove(bin / "xdg-open");
    if (c.body) makeScript(bin / "xdg-open", *c.body);
    int pumped = 0;
    // The callback is the pump run while waiting; the count shows that it ran.
    EXPECT_EQ(openWithDesktopWatched("http://example.org/", c.watchMs, [&] { ++pumped; }), c.expected) << c.name;
    if (std::string(c.name) == "browser in front") {
      EXPECT_GT(pumped, 0);  // the windows were kept painted while it waited
    }
  }
  // A missing page never reaches the opener.
  EXPECT_EQ(openWithDesktopWatched((dir.path() / "absent.htm").string(), 400), kOpenFileNotFound);
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace pellary::platform::process
