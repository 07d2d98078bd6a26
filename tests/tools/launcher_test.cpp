// The launcher in the applications menu: read back by the tools a desktop
// uses (desktop-file-validate, GLib's launcher), never by our own parser.
#include "tools/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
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

// TearDown closes the databank the installs in these tests may have opened before the isolated
// environment is torn down.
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
    // The script prints $0, its arguments and PELLARY_HOME (or unset) to a .tmp file and only then
    // renames it onto the trace, so a poll that sees the trace never reads it half written.
    writeFile(p, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"${PELLARY_HOME-unset}\" > \"" + trace().string() +
                     ".tmp\"\nmv \"" + trace().string() + ".tmp\" \"" + trace().string() + "\"\n");
    // owner_all includes execute, which the launchers need to run this script directly.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path trace() const { return root() / "launched"; }
  fs::path entry() const { return launcherData() / "applications" / "pellary-almoner.desktop"; }
  fs::path icon() const { return launcherData() / "icons" / "hicolor" / "scalable" / "apps" / "pellary-almoner.svg"; }
  fs::path onDesktop() const { return userDesktopFolder() / "pellary-almoner.desktop"; }
  // A gio that writes its arguments, one a line, and ends with status.
  fs::path recordingGio(int status = 0) {
    const fs::path p = root() / "gio-bin" / "gio";
    fs::create_directories(p.parent_path());
    // Appends rather than overwrites, so the trace holds every call in order; status lets a test
    // make gio fail.
    writeFile(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + gioTrace().string() + "\"\nexit " + std::to_string(status) +
                     "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path gioTrace() const { return root() / "gio-calls"; }
};

// desktop-file-validate is part of the build's packages (scripts/setup.sh).
void expectValid(const fs::path& entry) {
  // Fails rather than skips when the validator is absent, so an entry is never passed unchecked.
  ASSERT_FALSE(platform::process::findProgram("desktop-file-validate").empty())
      << "desktop-file-validate is missing: scripts/setup.sh installs desktop-file-utils";
  testing::ToolRun v = runTool("desktop-file-validate", {entry.string()});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  // Empty output is required too: the validator can exit 0 while still printing hints, and those
  // fail the check here.
  EXPECT_EQ(v.out, "") << "hints or warnings for " << entry;
}

bool eventually(const std::function<bool()>& done) {
  // Polls up to 1000 times at 10 ms, about ten seconds, then checks once more; the launched
  // program runs apart from the launching command, so its trace can appear only after runTool
  // returns.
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
  // An empty launcherRefused means the entry was accepted.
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

// The installation puts the same launcher on the desktop, executable and
// marked trusted through gio; GLib reads it back as "Pellary Almoner", and
// runs an update on demand from it. A gio that fails or is missing leaves it
// there all the same.
TEST_F(Launcher, TheInstallationPutsTheLauncherOnTheDesktop) {
  const fs::path gio = recordingGio();
  // PELLARY_GIO makes the install call the recording script in place of the system gio.
  setenv("PELLARY_GIO", gio.c_str(), 1);
  install::Options o;
  // A space in the program's folder checks the Exec quoting through a real launch below.
  o.pelmon = fakePelmon(root() / "bin" / "with space");
  install::Result r = install::installProgramFolder(o);
  EXPECT_EQ(r.launcherRefused, "");
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(), "launcher on the desktop " + onDesktop().string()), r.notes.end())
      << ::testing::PrintToString(r.notes);
  ASSERT_TRUE(fs::is_regular_file(onDesktop()));
  EXPECT_EQ(readFile(onDesktop()), readFile(entry()));
  EXPECT_NE(fs::status(onDesktop()).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Exactly one gio call, with set, the desktop path, metadata::trusted and true as its arguments,
  // one a line.
  EXPECT_EQ(readFile(gioTrace()), "set\n" + onDesktop().string() + "\nmetadata::trusted\ntrue\n");
  expectValid(onDesktop());
  const testing::GlibDesktopEntry glib = testing::readDesktopEntryByGlib(onDesktop());
  EXPECT_EQ(glib.name, "Pellary Almoner");
  EXPECT_TRUE(glib.commandLine.ends_with(" cue_demand")) << glib.commandLine;

  // The real gio launches the desktop copy; the fake pelmon must then see cue_demand and the
  // installation's home as PELLARY_HOME.
  testing::ToolRun run = runTool("gio", {"launch", onDesktop().string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(eventually([&] { return fs::exists(trace()); }));
  EXPECT_EQ(readFile(trace()), o.pelmon.string() + "\ncue_demand\n" + home().string() + "\n");

  // A gio that exits 1 and a path with no program: the launcher is written and reported either
  // way.
  for (const fs::path& failing : {recordingGio(1), root() / "no-such-gio"}) {
    fs::remove(onDesktop());
    setenv("PELLARY_GIO", failing.c_str(), 1);
    EXPECT_EQ(install::installDesktopLauncher(o.pelmon), "launcher on the desktop " + onDesktop().string()) << failing;
    EXPECT_TRUE(fs::is_regular_file(onDesktop())) << failing;
  }
  // Leaves PELLARY_GIO naming true, a command that exits 0, instead of this test's script.
  setenv("PELLARY_GIO", "true", 1);
}

// The desktop folder is the one xdg-user-dir names for DESKTOP, whatever
// user-dirs.dirs says; PELLARY_DESKTOP_DIR stands in for it.
TEST_F(Launcher, TheDesktopFolderIsTheOneXdgUserDirNames) {
  ASSERT_FALSE(platform::process::findProgram("xdg-user-dir").empty())
      << "xdg-user-dir is missing: scripts/setup.sh installs xdg-user-dirs";
  const fs::path userHome = root() / "user home";
  const fs::path config = root() / "config";
  struct Case {
    const char* name;
    const char* dirs;  // user-dirs.dirs; nullptr: none
  } cases[] = {
      {"no file", nullptr},
      {"the usual", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"},
      {"another name",
       "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"},
      {"a space and a trailing slash", "XDG_DESKTOP_DIR=\"$HOME/My Desktop/\"\n"},
      {"absolute", "XDG_DESKTOP_DIR=\"/srv/desks/ann\"\n"},
      {"the last line counts", "XDG_DESKTOP_DIR=\"$HOME/First\"\nXDG_DESKTOP_DIR=\"$HOME/Second\"\n"},
      {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/Old\"\n"},
      {"the home folder", "XDG_DESKTOP_DIR=\"$HOME\"\n"},
      {"escaped", "XDG_DESKTOP_DIR=\"$HOME/a \\\"quoted\\\" \\$dollar\"\n"},
      {"only the desktop's line", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"},
  };
  // Saves the three variables, then points HOME and XDG_CONFIG_HOME at test folders shared with
  // the xdg-user-dir run below, and unsets the override so it cannot mask the lookup.
  const char* keep[] = {"PELLARY_DESKTOP_DIR", "XDG_CONFIG_HOME", "HOME"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* n : keep) saved[n] = std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt;
  unsetenv("PELLARY_DESKTOP_DIR");
  setenv("HOME", userHome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  for (const Case& c : cases) {
    fs::remove_all(config);
    // With no dirs text the config folder stays empty, which is the no-file case.
    if (c.dirs) writeFile(config / "user-dirs.dirs", c.dirs);
    testing::ToolRun expected =
        runTool("xdg-user-dir", {"DESKTOP"}, {{"HOME", userHome.string()}, {"XDG_CONFIG_HOME", config.string()}});
    ASSERT_EQ(expected.exitCode, 0) << c.name << ": " << expected.err;
    // The tool's first output line, with trailing slashes stripped but a lone / kept: $HOME/My
    // Desktop/ becomes the same path without the slash.
    std::string want = expected.out.substr(0, expected.out.find('\n'));
    while (want.size() > 1 && want.back() == '/') want.pop_back();
    EXPECT_EQ(install::launcherDesktopFolder().string(), want) << c.name;
    EXPECT_EQ(install::desktopLauncherPath(), fs::path(want) / "pellary-almoner.desktop") << c.name;
  }
  // The override wins over whatever xdg-user-dir would name.
  setenv("PELLARY_DESKTOP_DIR", "/d/desk", 1);
  EXPECT_EQ(install::launcherDesktopFolder(), fs::path("/d/desk"));
  // Restores each saved variable, unsetting those that were unset before.
  for (const auto& [n, v] : saved) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
}

// The entry runs the program it names, with an update on demand, on the
// same installation: GLib's launcher reads back exactly the path and folder,
// whatever a shell, env(1) or the entry's quoting would make of them; and
// with no folder variables set, the entry runs the program alone.
TEST_F(Launcher, TheDesktopRunsExactlyThatProgramOnThatInstallation) {
  ASSERT_FALSE(platform::process::findProgram("gio").empty())
      << "gio is missing: scripts/setup.sh installs libglib2.0-bin";
  // Folder names mixing shell metacharacters, quoting, a tab, non-ASCII text, = signs and %
  // sequences, which a desktop entry's Exec line treats as field codes unless escaped.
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
  // Keeps only the variables that were set, to put back at the start of each with-folders pass.
  for (const char* n : carried)
    if (const char* v = std::getenv(n)) saved[n] = v;
  // Without folders all three variables are unset and the script must report PELLARY_HOME as
  // unset, so the entry may not carry a value of its own.
  for (bool withFolders : {true, false}) {
    for (const char* name : folders) {
      SCOPED_TRACE(std::string(name) + (withFolders ? " (with folders)" : " (no folders)"));
      // The old program and trace are removed first so eventually below waits for this launch's
      // trace, not a previous one.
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
      // Each of these names must be accepted; refusals are covered by the next test.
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
  // The loop left PELLARY_HOME at the last case's folder, so it is put back to the fixture's home.
  setenv("PELLARY_HOME", home().c_str(), 1);
}

// What an entry cannot carry writes nothing, says why, and leaves the entry
// an earlier run wrote as it was.
TEST_F(Launcher, WhatAnEntryCannotCarryWritesNothing) {
  const fs::path good = fakePelmon(root() / "bin");
  // A valid entry is written first so each refused case can be shown to leave it unchanged.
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
    // Cases with a programFolder set PELLARY_HOME to it for this pass only; it is reset to home()
    // at the end of the pass.
    if (!c.programFolder.empty()) setenv("PELLARY_HOME", c.programFolder.c_str(), 1);
    const std::optional<std::string> why = install::desktopEntryRefusal(c.pelmon);
    ASSERT_TRUE(why.has_value()) << c.name;
    // The reason names the problem, and the same words serve both a line feed and a carriage
    // return.
    EXPECT_NE(why->find(c.why), std::string::npos) << c.name << ": " << *why;
    EXPECT_EQ(why->find('\n'), std::string::npos) << c.name;  // the path is not in the note
    // installLauncher returns that reason behind a fixed prefix and writes nothing.
    EXPECT_EQ(install::installLauncher(c.pelmon), "no launcher in the applications menu: " + *why) << c.name;
    EXPECT_EQ(readFile(entry()), before) << c.name;
    setenv("PELLARY_HOME", home().c_str(), 1);
  }
  // The installation goes on without the launcher and says why.
  install::Options o;
  o.pelmon = root() / "a\nb" / "pelmon";
  // The refused launcher does not stop the install: the databank is still made and the reason
  // lands in launcherRefused.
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
  // HOME is fixed at /h, so the fallback folder is /h/.local/share.
  setenv("HOME", "/h", 1);
  for (const Case& c : cases) {
    // Precedence is PELLARY_LAUNCHER_DATA_HOME, then an absolute XDG_DATA_HOME, then
    // HOME/.local/share; the entry and icon paths hang off whichever folder is chosen.
    c.override_ ? setenv("PELLARY_LAUNCHER_DATA_HOME", c.override_, 1) : unsetenv("PELLARY_LAUNCHER_DATA_HOME");
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(install::launcherDataHome(), c.expected);
    EXPECT_EQ(install::desktopEntryPath(), c.expected / "applications" / "pellary-almoner.desktop");
    EXPECT_EQ(install::launcherIconPath(), c.expected / "icons/hicolor/scalable/apps/pellary-almoner.svg");
  }
  for (const auto& [n, v] : saved) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
}

// almoner-install --remove takes the launcher, its icon and the desktop's launcher away, and is
// harmless when there is none.
TEST_F(Launcher, RemovalTakesTheLauncherAway) {
  // These use the built almoner-install; without PELLARY_TEST_BIN the test fails rather than
  // skips.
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

  ASSERT_TRUE(fs::exists(onDesktop()));

  testing::ToolRun removed = runTool(std::string(bin) + "/almoner-install", {"--remove"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  // Removal names both the menu entry and the desktop copy on one line.
  EXPECT_EQ(removed.out, "removed the launcher " + entry().string() + " and " + onDesktop().string() + "\n");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(icon()));
  EXPECT_FALSE(fs::exists(onDesktop()));
  EXPECT_TRUE(fs::exists(home() / "almoner.db"));  // the folders are the user's to delete

  // Removing again is no error: it exits 0 and says there was nothing to remove.
  testing::ToolRun again = runTool(std::string(bin) + "/almoner-install", {"--remove"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "no launcher to remove\n");
}

TEST_F(Launcher, ALauncherThatCannotBeRemovedFailsTheRemoval) {
  ASSERT_EQ(install::installLauncher(fakePelmon(root() / "bin")), "launcher " + entry().string());
  // A folder in the entry's place cannot be removed as a file.
  fs::remove(entry());
  writeFile(entry() / "kept", "x");
  // removeLauncher reports this by throwing std::runtime_error, and the command line turns it into
  // exit code 1 with could not be removed on stderr.
  EXPECT_THROW(install::removeLauncher(), std::runtime_error);
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  ASSERT_NE(bin, nullptr);
  testing::ToolRun removed = runTool(std::string(bin) + "/almoner-install", {"--remove"});
  EXPECT_EQ(removed.exitCode, 1);
  EXPECT_NE(removed.err.find("could not be removed"), std::string::npos) << removed.err;
}

}  // namespace
}  // namespace pellary
