/*
 * Tests the shell wrapper functions in a temporary home folder. The desktop launcher is replaced
 * by a recorder, so the targets and working folders it is given can be checked and nothing is
 * really opened. Backslash paths under paths::appPath() are expected to resolve to files under
 * home(), matched without regard to case. Help commands are checked three ways: through a hook
 * that records each request, through the recording launcher, and through HelpWithoutBrowser. That
 * subclass restores the real launcher and narrows PATH to a private bin folder, so each case can
 * stage a failing, succeeding or absent xdg-open.
 */
#include "core/shellwrap.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/help/help.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/process/process.h"
#include "support/fixtures.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
namespace help = platform::help;
using pellary::testing::readFile;
using pellary::testing::writeFile;

// Creates missing parent folders first. Setting owner_all replaces any earlier permissions so the
// owner can run the file, which the tests need because they start these scripts as programs or as
// a fake xdg-open.
void makeScript(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  writeFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

// Polls every 10 ms for up to 1000 tries, about ten seconds, then checks once more. It is used
// where a program started without waiting writes its result some time after the call returns.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class ShellWrap : public pellary::testing::IsolatedEnvTest {
 protected:
  // The INI tool state is reset on entry and exit, so a file name set by one test cannot leak into
  // the next.
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    resetIniFileToolState();
    // Records each target and folder in call order and reports success, so tests can compare
    // opened and folders while nothing is started.
    process::setDesktopLauncher([this](const std::string& target, const std::string& folder) {
      opened.push_back(target);
      folders.push_back(folder);
      return process::kOpenOk;
    });
  }
  void TearDown() override {
    // Empty functions put back the default launcher and help hook before the base environment is
    // torn down.
    process::setDesktopLauncher({});
    help::setHelpHook({});
    resetIniFileToolState();
    IsolatedEnvTest::TearDown();
  }
  std::vector<std::string> opened, folders;
};

TEST_F(ShellWrap, ShellAndWaitStyleAndTimeout) {
  fs::path trace = root() / "trace";
  // Styles outside 0..6 are taken as 6; every style starts and waits.
  for (std::optional<int32_t> style :
       {std::optional<int32_t>{}, std::optional<int32_t>{0}, std::optional<int32_t>{3}, std::optional<int32_t>{9}}) {
    // The trace is removed before each call, so its existence afterwards proves that this call ran
    // touch to the end before returning.
    fs::remove(trace);
    EXPECT_EQ(Bshl_ShellAndWait("touch", {trace.string()}, style), 0u);
    EXPECT_TRUE(fs::exists(trace));
  }
  // With a 10000 ms limit, true finishes and 0 comes back. Against a 20 ms limit, a 0.3 s sleep
  // makes the call stop waiting and return 0x102.
  EXPECT_EQ(Bshl_ShellAndWait("true", {}, 6, 10000), 0u);
  EXPECT_EQ(Bshl_ShellAndWait("sleep", {"0.3"}, 6, 20), 0x102u);
}

TEST_F(ShellWrap, ShellAndWaitOnAMissingProgramReturnsTheErrorCode) {
  // A program that cannot be found yields 0x80040000 plus 53, whether it is named bare or by a
  // backslash path under the program folder.
  uint32_t r = Bshl_ShellAndWait("command.com", {"/c", "x.bat"});
  EXPECT_GE(r, 0x80040000u);
  EXPECT_EQ(r, 0x80040000u + 53);
  EXPECT_EQ(Bshl_ShellAndWait(paths::appPath() + "\\Tools\\absent.exe", {}, 3), 0x80040000u + 53);
}

TEST_F(ShellWrap, ShellAndWaitResolvesBackslashPaths) {
  // The script is created as Tools/Build.sh but called as tools\build.sh. The call must therefore
  // turn backslashes into separators and match names without regard to case.
  makeScript(home() / "Tools" / "Build.sh", "touch \"$1\"\n");
  fs::path trace = root() / "built";
  EXPECT_EQ(Bshl_ShellAndWait(paths::appPath() + "\\tools\\build.sh", {trace.string()}, 6), 0u);
  EXPECT_TRUE(fs::exists(trace));
}

TEST_F(ShellWrap, ShellExecuteOpensUrlsAndPagesFromTheProgramFolder) {
  writeFile(home() / "Start.htm", "x");
  // Only the URL and the existing page reach the launcher. The missing page returns 2 and the
  // print verb returns 31 without calling it, which is why opened ends with exactly two entries.
  EXPECT_GT(Bshl_ShellExecute(7, "http://www.example.org/support", "open", "", 1), 32);
  // Given an empty verb, start.htm is found as Start.htm in the program folder and is opened by
  // its full home path.
  EXPECT_GT(Bshl_ShellExecute(7, "start.htm", "", "", 1), 32);
  EXPECT_EQ(Bshl_ShellExecute(7, "missing.htm", "open", "", 1), 2);
  EXPECT_EQ(Bshl_ShellExecute(7, "http://www.example.org/", "print", "", 1), 31);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "http://www.example.org/support");
  EXPECT_EQ(opened[1], (home() / "Start.htm").string());
  // The launcher's working folder is the program folder in its backslash form.
  EXPECT_EQ(folders[0], paths::appPath());
}

TEST_F(ShellWrap, ShellExecuteStartsAProgramWithItsParameters) {
  fs::path trace = root() / "args";
  // The script writes each argument on its own line, then its working folder, into a temporary
  // file and renames it. The poll below therefore never reads a half-written result.
  makeScript(home() / "Palm" / "condreg.exe", "printf '%s\\n' \"$@\" > \"" + trace.string() + ".tmp\"\npwd >> \"" +
                                                  trace.string() + ".tmp\"\nmv \"" + trace.string() + ".tmp\" \"" +
                                                  trace.string() + "\"\n");
  std::string p = paths::appPath();
  // The parameters are split as a Windows command line with quotes removed. $(x);y must arrive as
  // literal text, so no shell interprets them.
  int32_t r = Bshl_ShellExecute(0, p + "\\Palm\\condreg.exe", "open",
                                p + "\\Palm -AppName \"Mappa\" -Directory \"Brackwater\\Mappa\" $(x);y", 0);
  EXPECT_GT(r, 32);
  ASSERT_TRUE(eventually([&] { return fs::exists(trace); }));
  // The first argument keeps its backslash form, while the working folder is the canonical home,
  // which is what pwd prints.
  EXPECT_EQ(readFile(trace), p + "\\Palm\n-AppName\nMappa\n-Directory\nBrackwater\\Mappa\n$(x);y\n" +
                                 fs::canonical(home()).string() + "\n");
  // A program is started directly, never through the desktop launcher.
  EXPECT_TRUE(opened.empty());
}

// Whitespace separates arguments and quotes group them, even mid-word. A backslash is literal
// unless it comes before a quote: a pair of backslashes then gives one backslash, and an escaped
// quote gives a quote. Inside quotes, a doubled quote gives one quote, and an empty line gives no
// arguments.
TEST(SplitWindowsArguments, AsACommandLineIsSplit) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
      {"\\\"q\\\"", {"\"q\""}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"\"", {""}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitWindowsArguments(c.line), c.args) << c.line;
}

// The answer comes from the system, not a fixed text: its folder holds the
// standard programs (the shell among them).
TEST_F(ShellWrap, SystemDirectoryHoldsTheSystemsStandardPrograms) {
  std::string dir = Bshl_GetSystemDirectory();
  EXPECT_FALSE(dir.empty());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::exists(fs::path(dir) / "sh")) << dir;
}

TEST_F(ShellWrap, GetFromIniReadsTheNamedFile) {
  EXPECT_EQ(Bin().Bin_INIFileName, "");
  EXPECT_EQ(Bin_GetFromINI("LastPaths", "Path0"), "");  // no file name yet
  // The file has CRLF line ends, spaces around the equals sign and an upper-case name, while the
  // program asks for dtw.ini. The lookup must ignore case in the file name, section and key, and
  // trim the value.
  writeFile(home() / "DTW.INI", "[LastPaths]\r\nPath0 = C:\\DT\\Data\r\nLong=" + std::string(300, 'x') + "\r\n");
  Bin().Bin_INIFileName = paths::appPath() + "\\dtw.ini";
  EXPECT_EQ(Bin_GetFromINI("lastpaths", "PATH0"), "C:\\DT\\Data");
  // A 300-character value comes back cut to 254 characters.
  EXPECT_EQ(Bin_GetFromINI("LastPaths", "Long"), std::string(254, 'x'));
  // A missing key and a missing section both give an empty string.
  EXPECT_EQ(Bin_GetFromINI("LastPaths", "Path9"), "");
  EXPECT_EQ(Bin_GetFromINI("Other", "Path0"), "");
}

TEST_F(ShellWrap, ShortPathIsThePathItselfWhenItExists) {
  fs::create_directories(home() / "Data");
  writeFile(home() / "Data" / "File.txt", "x");
  const std::string p = paths::appPath();
  // Both functions get the same cases. An existing file or folder comes back exactly as given,
  // keeping the caller's case and any trailing backslash. A file followed by a backslash, a
  // missing path or an empty string gives an empty string.
  for (auto* f : {Bin_ReturnShortPathName, Bin_GetShortPath}) {
    EXPECT_EQ(f(p + "\\data\\file.txt"), p + "\\data\\file.txt");
    EXPECT_EQ(f(p + "\\Data\\"), p + "\\Data\\");
    EXPECT_EQ(f(p + "\\Data\\File.txt\\"), "");
    EXPECT_EQ(f(p + "\\absent.txt"), "");
    EXPECT_EQ(f(""), "");
  }
}

TEST_F(ShellWrap, HelpCommandsAskForTheirTopics) {
  std::vector<help::Request> asked;
  // With a hook set, each command only records its request, and the final check shows the launcher
  // is never called. Bhp_HelpIndex asks for Command::Contents and Bhp_DisplayContents asks for
  // Command::Finder.
  help::setHelpHook([&](const help::Request& r) { asked.push_back(r); });
  Bhp_HelpIndex();
  Bhp_DisplayContents();
  Bhp_HelpSearch();
  Bhp_HelpME(69);
  Bhp_PopUpHelpME(1234, 70);
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].command, help::Command::Contents);
  EXPECT_EQ(asked[1].command, help::Command::Finder);
  EXPECT_EQ(asked[2].command, help::Command::Search);
  EXPECT_EQ(asked[3].command, help::Command::Topic);
  EXPECT_EQ(asked[3].topic, 69);
  EXPECT_EQ(asked[4].command, help::Command::Popup);
  EXPECT_EQ(asked[4].topic, 70);
  EXPECT_EQ(asked[4].window, 1234);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShellWrap, HelpOpensTheTopicsPageOrTheIndex) {
  fs::create_directories(home() / "help");
  writeFile(home() / "help" / "Index.htm", "i");
  writeFile(home() / "help" / "topic69.htm", "t");
  Bhp_HelpME(69);
  Bhp_HelpME(70);
  Bhp_HelpSearch();
  Bhp_HelpIndex();
  writeFile(home() / "help" / "SEARCH.HTM", "s");
  Bhp_HelpSearch();
  const std::string index = (home() / "help" / "Index.htm").string();
  const std::string topic = (home() / "help" / "topic69.htm").string();
  EXPECT_EQ(opened, (std::vector<std::string>{topic, index, index, index, (home() / "help" / "SEARCH.HTM").string()}));
}

// A tip is the topic's text shown inside the program; the browser never starts.
TEST_F(ShellWrap, PopupTopicsGoToThePresenterNeverTheBrowser) {
  fs::create_directories(home() / "Help");
  writeFile(home() / "Help" / "topic93.htm",
            "<html><head><title>Adding</title><style>p {}</style></head><body>\n<h1>Adding a category</h1>\n"
            "<p>Click the   green arrow &amp; go.</p><p>Second.</p></body></html>");
  Bhp_PopUpHelpME(5, 93);  // no presenter: nothing at all
  std::vector<std::pair<int32_t, std::string>> shown;
  // The presenter receives the page text with markup, title and style dropped, entities decoded,
  // runs of spaces collapsed and each block on its own line.
  help::setPopupPresenter([&](const help::Request& r, const std::string& text) { shown.emplace_back(r.topic, text); });
  Bhp_PopUpHelpME(5, 93);
  Bhp_PopUpHelpME(5, 94);  // no page: empty text
  // Cleared here because the presenter refers to the local shown, and TearDown does not reset it.
  help::setPopupPresenter(nullptr);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(shown, (std::vector<std::pair<int32_t, std::string>>{
                       {93, "Adding a category\nClick the green arrow & go.\nSecond."}, {94, ""}}));
}

// F1 where no browser opens: xdg-open ends with 3 when it finds no handler,
// and may be missing altogether. The user is told where the page is.
class HelpWithoutBrowser : public ShellWrap {
 protected:
  void SetUp() override {
    ShellWrap::SetUp();
    // The base's recording launcher is dropped so that the real opener runs.
    process::setDesktopLauncher({});
    if (const char* p = std::getenv("PATH")) oldPath_ = p;
    fs::create_directories(bin());
    // With PATH narrowed to bin, the only xdg-open found is the one a case writes there.
    setenv("PATH", bin().c_str(), 1);
    // The presenter that is replaced is kept and put back in TearDown.
    oldPresenter_ = setMessagePresenter([this](const MessageRequest& r) {
      messages.push_back(r);
      return mb::OK;
    });
  }
  void TearDown() override {
    setMessagePresenter(oldPresenter_);
    setenv("PATH", oldPath_.c_str(), 1);
    ShellWrap::TearDown();
  }
  fs::path bin() const { return root() / "bin"; }
  std::vector<MessageRequest> messages;

 private:
  std::string oldPath_;
  MessagePresenter oldPresenter_;
};

TEST_F(HelpWithoutBrowser, NamesThePageWhenTheOpenerFails) {
  writeFile(home() / "Help" / "index.htm", "i");
  writeFile(home() / "Help" / "topic69.htm", "t");
  const fs::path trace = root() / "opened";
  struct Case {
    const char* name;
    std::optional<std::string> opener;  // the fake xdg-open's body; none: no xdg-open at all
    bool told;
  } cases[] = {
      {"no handler", "printf '%s' \"$1\" > \"" + trace.string() + "\"\nexit 3\n", true},
      {"no xdg-open", std::nullopt, true},
      {"opened", "printf '%s' \"$1\" > \"" + trace.string() + "\"\nexit 0\n", false},
  };
  for (const Case& c : cases) {
    messages.clear();
    fs::remove(trace);
    // The previous case's script is removed first, so the missing-opener case really finds none.
    fs::remove(bin() / "xdg-open");
    if (c.opener) makeScript(bin() / "xdg-open", *c.opener);
    Bhp_HelpME(69);
    // The opener was asked for the page itself.
    if (c.opener) {
      EXPECT_EQ(readFile(trace), (home() / "Help" / "topic69.htm").string()) << c.name;
    }
    if (!c.told) {
      EXPECT_TRUE(messages.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].text, "No web browser could open the help. The help page is " +
                                    (home() / "Help" / "topic69.htm").string() + ".")
        << c.name;
    // Only the icon bits of the style are compared, so button flags do not affect the check.
    EXPECT_EQ(messages[0].style & mb::IconMask, mb::Exclamation) << c.name;
  }
  // The contents say so the same way.
  fs::remove(bin() / "xdg-open");
  messages.clear();
  Bhp_DisplayContents();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find((home() / "Help" / "index.htm").string()), std::string::npos);
}

TEST_F(HelpWithoutBrowser, SaysSoWhenTheHelpIsNotInstalled) {
  // The opener succeeds, yet with no index page the user is told the help is missing. The message
  // names the page where help::pageFor looks.
  makeScript(bin() / "xdg-open", "exit 0\n");
  Bhp_HelpIndex();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "The help is not installed: the page " + (home() / "Help" / "index.htm").string() + " is missing.");
  // A tip with nowhere to show says nothing.
  messages.clear();
  Bhp_PopUpHelpME(5, 93);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ShellWrap, HelpWithoutPagesOpensNothing) {
  Bhp_HelpME(69);
  Bhp_HelpIndex();
  EXPECT_TRUE(opened.empty());
  // With no pages present, help::pageFor still names Help/index.htm for a topic.
  EXPECT_EQ(help::pageFor(help::Command::Topic, 69), home() / "Help" / "index.htm");
}

}  // namespace
}  // namespace pellary
