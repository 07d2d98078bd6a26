// The launcher in the applications menu: read back by the tools a desktop
// uses (desktop-file-validate, GLib's launcher), never by our own parser.
#include "tools/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "core/databank.h"
#include "platform/process/process.h"
#include "support/fixtures.h"
#include "tools/install.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runTool;
using testing::writeFile;

class Launcher : public testing::IsolatedEnvTest {
 protected:
  void TearDown() override {
    Bsql_CloseDataBank();
    IsolatedEnvTest::TearDown();
  }
  // A pelmon that writes its arguments and the program folder it was given, one a line.
  fs::path fakePelmon(const fs::path& folder) {
    const fs::path p = folder / "pelmon";
    fs::create_directories(folder);
    writeFile(p, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"${PELLARY_HOME-unset}\" > \"" + trace().string() +
                     ".tmp\"\nmv \"" + trace().string() + ".tmp\" \"" + trace().string() + "\"\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path trace() const { return root() / "launched"; }
  fs::path entry() const { return launcherData() / "applications" / "pellary-almoner.desktop"; }
  fs::path icon() const { return launcherData() / "icons" / "hicolor" / "scalable" / "apps" / "pellary-almoner.svg"; }
};

// desktop-file-validate is part of the build's packages (scripts/setup.sh).
void expectValid(const fs::path& entry) {
  ASSERT_FALSE(platform::process::findProgram("desktop-file-validate").empty())
      << "desktop-file-validate is missing: scripts/setup.sh installs desktop-file-utils";
  testing::ToolRun v = runTool("desktop-file-validate", {entry.string()});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_EQ(v.out, "") << "hints or warnings for " << entry;
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(Launcher, TheInstallationPutsAValidEntryAndItsIconInTheMenu) {
  install::Options o;
  o.pelmon = fakePelmon(root() / "bin");
  install::Result r = install::installProgramFolder(o);
  EXPECT_EQ(r.launcherRefused, "");
  ASSERT_TRUE(fs::is_regular_file(entry()));
  ASSERT_TRUE(fs::is_regular_file(icon()));
  expectValid(entry());
  const std::string text = readFile(entry());
  for (const char* line : {"Type=Application\n", "Name=Pellary Almoner\n", "Icon=pellary-almoner\n", "Terminal=false\n",
                           "Categories=Office;Calendar;\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_NE(readFile(icon()).find("<svg"), std::string::npos);

  // Installing again keeps one entry, rewritten whole.
  install::installProgramFolder(o);
  EXPECT_EQ(readFile(entry()), text);
}

// The entry runs the program it names, with an update on demand, on the
// same installation: GLib's launcher reads back exactly the path and folder,
// whatever a shell, env(1) or the entry's quoting would make of them; and
// with no folder variables set, the entry runs the program alone.
TEST_F(Launcher, TheDesktopRunsExactlyThatProgramOnThatInstallation) {
  ASSERT_FALSE(platform::process::findProgram("gio").empty())
      << "gio is missing: scripts/setup.sh installs libglib2.0-bin";
  const char* folders[] = {
      "plain",
      "with space",
      "dollar $HOME and $(id)",
      "back\\slash",
      "quote \" and 'single'",
      "back`tick`",
      "tab\there",
      "semicolon;amp&pipe|lt<gt>",
      "~tilde#hash*star?",
      "Ünïcødé",
      "key=value",
      "=lead",
      "100% %f %u %%",
      "all = % \" ' $ \\ ` Ü",
  };
  const char* carried[] = {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"};
  std::map<std::string, std::string> saved;
  for (const char* n : carried)
    if (const char* v = std::getenv(n)) saved[n] = v;
  for (bool withFolders : {true, false}) {
    for (const char* name : folders) {
      SCOPED_TRACE(std::string(name) + (withFolders ? " (with folders)" : " (no folders)"));
      fs::remove_all(root() / "bin");
      fs::remove(trace());
      const fs::path pelmon = fakePelmon(root() / "bin" / name);
      const std::string programFolder = (home() / name).string();
      if (withFolders) {
        for (const auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
        setenv("PELLARY_HOME", programFolder.c_str(), 1);
      } else {
        for (const char* n : carried) unsetenv(n);
      }
      ASSERT_EQ(install::desktopEntryRefusal(pelmon), std::nullopt);
      EXPECT_EQ(install::installLauncher(pelmon), "launcher " + entry().string());
      expectValid(entry());
      testing::ToolRun run = runTool("gio", {"launch", entry().string()});
      EXPECT_EQ(run.exitCode, 0) << run.err << "\n" << readFile(entry());
      ASSERT_TRUE(eventually([&] { return fs::exists(trace()); })) << readFile(entry());
      EXPECT_EQ(readFile(trace()),
                pelmon.string() + "\ncue_demand\n" + (withFolders ? programFolder : std::string("unset")) + "\n")
          << readFile(entry());
    }
  }
  for (const auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
  setenv("PELLARY_HOME", home().c_str(), 1);
}

// What an entry cannot carry writes nothing, says why, and leaves the entry
// an earlier run wrote as it was.
TEST_F(Launcher, WhatAnEntryCannotCarryWritesNothing) {
  const fs::path good = fakePelmon(root() / "bin");
  ASSERT_EQ(install::installLauncher(good), "launcher " + entry().string());
  const std::string before = readFile(entry());
  struct Case {
    const char* name;
    std::string pelmon;
    std::string programFolder;  // PELLARY_HOME; empty: the test's own
    const char* why;
  } cases[] = {
      {"line break", (root() / "a\nb" / "pelmon").string(), "", "line break"},
      {"carriage return", (root() / "a\rb" / "pelmon").string(), "", "line break"},
      {"control character",
       (root() /
        "a\x01"
        "b" /
        "pelmon")
           .string(),
       "", "control character"},
      {"not UTF-8", (root() / "a\xff" / "pelmon").string(), "", "UTF-8"},
      {"relative", "bin/pelmon", "", "not absolute"},
      {"folder with a line break", good.string(), (root() / "x\ny").string(), "PELLARY_HOME holds a line break"},
  };
  for (const Case& c : cases) {
    if (!c.programFolder.empty()) setenv("PELLARY_HOME", c.programFolder.c_str(), 1);
    const std::optional<std::string> why = install::desktopEntryRefusal(c.pelmon);
    ASSERT_TRUE(why.has_value()) << c.name;
    EXPECT_NE(why->find(c.why), std::string::npos) << c.name << ": " << *why;
    EXPECT_EQ(why->find('\n'), std::string::npos) << c.name;  // the path is not in the note
    EXPECT_EQ(install::installLauncher(c.pelmon), "no launcher in the applications menu: " + *why) << c.name;
    EXPECT_EQ(readFile(entry()), before) << c.name;
    setenv("PELLARY_HOME", home().c_str(), 1);
  }
  // The installation goes on without the launcher and says why.
  install::Options o;
  o.pelmon = root() / "a\nb" / "pelmon";
  install::Result r = install::installProgramFolder(o);
  EXPECT_NE(r.launcherRefused.find("line break"), std::string::npos);
  EXPECT_TRUE(fs::exists(home() / "almoner.db"));
}

TEST_F(Launcher, TheDataHomeFollowsXdgDataHome) {
  const char* keep[] = {"PELLARY_LAUNCHER_DATA_HOME", "XDG_DATA_HOME", "HOME"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* n : keep) saved[n] = std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt;
  struct Case {
    const char* override_;
    const char* xdg;
    fs::path expected;
  } cases[] = {
      {"/o/data", "/x/data", "/o/data"},
      {nullptr, "/x/data", "/x/data"},
      {nullptr, "relative/data", "/h/.local/share"},  // a relative value is ignored
      {nullptr, nullptr, "/h/.local/share"},
  };
  setenv("HOME", "/h", 1);
  for (const Case& c : cases) {
    c.override_ ? setenv("PELLARY_LAUNCHER_DATA_HOME", c.override_, 1) : unsetenv("PELLARY_LAUNCHER_DATA_HOME");
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(install::launcherDataHome(), c.expected);
    EXPECT_EQ(install::desktopEntryPath(), c.expected / "applications" / "pellary-almoner.desktop");
    EXPECT_EQ(install::launcherIconPath(), c.expected / "icons/hicolor/scalable/apps/pellary-almoner.svg");
  }
  for (const auto& [n, v] : saved) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
}

// almoner-install --remove takes the launcher and its icon away, and is
// harmless when there is none.
TEST_F(Launcher, RemovalTakesTheLauncherAway) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  ASSERT_NE(bin, nullptr);
  testing::ToolRun made = runTool(std::string(bin) + "/almoner-install", {});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_TRUE(fs::exists(entry()));
  ASSERT_TRUE(fs::exists(icon()));
  // The installed program is the pelmon beside the installer.
  EXPECT_NE(readFile(entry()).find("Exec=env \"PELLARY_HOME=" + home().string()), std::string::npos);
  EXPECT_NE(readFile(entry()).find("\"" + (fs::path(bin) / "pelmon").string() + "\" cue_demand\n"), std::string::npos)
      << readFile(entry());

  testing::ToolRun removed = runTool(std::string(bin) + "/almoner-install", {"--remove"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed the launcher " + entry().string() + "\n");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(icon()));
  EXPECT_TRUE(fs::exists(home() / "almoner.db"));  // the folders are the user's to delete

  testing::ToolRun again = runTool(std::string(bin) + "/almoner-install", {"--remove"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "no launcher to remove\n");
}

TEST_F(Launcher, ALauncherThatCannotBeRemovedFailsTheRemoval) {
  ASSERT_EQ(install::installLauncher(fakePelmon(root() / "bin")), "launcher " + entry().string());
  // A folder in the entry's place cannot be removed as a file.
  fs::remove(entry());
  writeFile(entry() / "kept", "x");
  EXPECT_THROW(install::removeLauncher(), std::runtime_error);
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  ASSERT_NE(bin, nullptr);
  testing::ToolRun removed = runTool(std::string(bin) + "/almoner-install", {"--remove"});
  EXPECT_EQ(removed.exitCode, 1);
  EXPECT_NE(removed.err.find("could not be removed"), std::string::npos) << removed.err;
}

}  // namespace
}  // namespace pellary
