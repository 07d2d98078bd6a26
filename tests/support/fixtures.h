// Shared test fixtures: a private program folder, settings folder and stand-in
// folder per test, so no test touches the user's own files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace pellary::testing {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Points PELLARY_HOME, PELLARY_SETTINGS and PELLARY_STANDINS at fresh folders,
// and the timer units and the launcher below them too; LC_ALL is the C locale.
class IsolatedEnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path home() const { return root_->path() / "program"; }
  fs::path settings() const { return root_->path() / "settings"; }
  fs::path standins() const { return root_->path() / "standins"; }
  // Stands for $XDG_DATA_HOME: the launcher and its icon.
  fs::path launcherData() const { return root_->path() / "launcher-data"; }
  fs::path userDesktopFolder() const { return root_->path() / "desktop"; }
  const fs::path& root() const { return root_->path(); }

 private:
  std::unique_ptr<TempDir> root_;
  std::string oldHome_, oldSettings_, oldStandins_, oldUnits_, oldSystemctl_, oldLocale_, oldLauncher_, oldDesktop_,
      oldGio_;
  bool hadHome_ = false, hadSettings_ = false, hadStandins_ = false, hadUnits_ = false, hadSystemctl_ = false,
       hadLocale_ = false, hadLauncher_ = false, hadDesktop_ = false, hadGio_ = false;
};

// LC_ALL set to a locale for a scope, the earlier value (or none) back after:
// the short dates follow it.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};
// Whether the machine has the locale (scripts/setup.sh installs locales-all).
bool localeInstalled(const std::string& name);

std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& content);

// Returns once a change to the folder would get other times than its last
// one: a file system that keeps coarse times gives a change in the same
// clock tick the same times.
void awaitNextFolderTime(const fs::path& folder);

}  // namespace pellary::testing

#include <functional>

namespace pellary::testing {
// The error number a call raises, 0 when it returns.
long errorOf(const std::function<void()>& f);
}  // namespace pellary::testing

#include <map>
#include <vector>

namespace pellary::testing {
// An outside tool's run: its exit code (-1 when it did not end in time or did
// not start), and what it printed.
struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};
// Runs program with args and the given variables added to the environment,
// waiting at most timeoutMs.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, int timeoutMs = 60000);

// What GLib's desktop-entry parser (GDesktopAppInfo, through python3-gi) reads
// from a desktop entry: its name and its command line; empty when it reads none.
struct GlibDesktopEntry {
  std::string name, commandLine;
};
GlibDesktopEntry readDesktopEntryByGlib(const std::filesystem::path& entry);
}  // namespace pellary::testing

namespace pellary::testing {
// A port on 127.0.0.1 that nobody listens on now.
int freePort();
// Binds the port without listening, so that no other process takes it and a
// client is refused at once: the socket, or -1.
int holdPort(int port);
// Whether something accepts connections on 127.0.0.1:port.
bool portAccepts(int port);

// The next element named localName (whatever its namespace prefix) at or
// after pos in xml: its content is [begin, end), pos moves past it.
bool xmlElement(const std::string& xml, const std::string& localName, size_t& pos, size_t& begin, size_t& end);
// An element's content as text: CDATA unwrapped, entities decoded.
std::string xmlText(const std::string& content);

// The resources of a calendar collection as a client of the test's own (curl)
// reads them with a calendar-query REPORT: path to iCalendar text. caFile,
// when given, is the certificate trusted over https.
std::map<std::string, std::string> calendarResources(const std::string& collectionURL, const std::string& user,
                                                     const std::string& password, const std::string& caFile = {},
                                                     bool digest = false);
}  // namespace pellary::testing

// RadicaleServer and the other CalDAV servers.
#include "support/dav_servers.h"
