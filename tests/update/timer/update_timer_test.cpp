// The timer that starts the timed update runs: the unit files for every
// interval the update-settings page offers, checked with systemd's own
// verifier where it is installed; manual updates remove them; a machine
// without a user service manager keeps the files and says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QComboBox>
#include <QRadioButton>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/registry.h"
#include "core/wizard/page_engine.h"
#include "core/wizard/update_interval.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/process/process.h"
#include "support/fixtures.h"
#include "tools/install.h"
#include "update/pages/frmUpdateSetup.h"
#include "update/update_timer.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;

struct IntervalCase {
  const char* text;
  int32_t code;
  const char* onCalendar;
};
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.text; }

const IntervalCase kIntervals[] = {
    {"EveryHour", 2001, "hourly"}, {"Every2Hours", 2002, "*-*-* 00/2:00:00"}, {"Every4Hours", 2004, "*-*-* 00/4:00:00"},
    {"EveryDay", 3001, "daily"},   {"Every2Days", 3002, "*-*-01/2 00:00:00"}, {"Every4Days", 3004, "*-*-01/4 00:00:00"},
    {"EveryWeek", 4001, "weekly"}, {"EveryMonth", 4004, "monthly"},
};

class UpdateTimer : public testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    // A systemctl that records its argument vectors and succeeds.
    calls = root() / "systemctl-calls";
    const fs::path recorder = root() / "systemctl";
    // The script appends "$*", so each call's arguments land joined by spaces as one line, which
    // is why recorded() can be compared with strings such as "--user daemon-reload\n".
    testing::writeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls.string() + "'\nexit 0\n");
    ::chmod(recorder.c_str(), 0755);
    setenv("PELLARY_SYSTEMCTL", recorder.c_str(), 1);
    const char* bin = std::getenv("PELLARY_TEST_BIN");
    // pelmon only has to exist for the systemd-analyze checks; the install checks just compare its
    // path with what the service file says.
    pelmon = bin ? fs::path(bin) / "pelmon" : fs::path("/usr/bin/pelmon");
  }
  // The tests expect applyUpdateTimer to write both units into this folder under the isolated
  // root.
  fs::path units() const { return root() / "systemd-user"; }
  fs::path timerFile() const { return units() / timer::kTimerUnit; }
  fs::path serviceFile() const { return units() / timer::kServiceUnit; }
  // Empty when no systemctl call happened, since the recorder creates the file on its first
  // append; tests remove calls to start a fresh record.
  std::string recorded() const { return fs::exists(calls) ? testing::readFile(calls) : std::string(); }

  fs::path calls, pelmon;
};

// Runs the same checks once for each row of kIntervals.
class UpdateTimerInterval : public UpdateTimer, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(UpdateTimerInterval, UnitsStartTheTimedRunAtThatInterval) {
  const IntervalCase& c = GetParam();
  timer::Outcome o = timer::applyUpdateTimer(c.code, pelmon);
  ASSERT_TRUE(o.installed) << o.notice;
  EXPECT_TRUE(o.managerTook);
  EXPECT_EQ(o.notice, "");
  const std::string t = testing::readFile(timerFile()), s = testing::readFile(serviceFile());
  // Searching with a newline on both sides matches only a whole line, so an expected value cannot
  // match inside a longer one.
  EXPECT_NE(t.find("\nOnCalendar=" + std::string(c.onCalendar) + "\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nPersistent=true\n"), std::string::npos) << "a run missed while off is made up";
  EXPECT_NE(t.find("\nUnit=pellary-almoner-update.service\n"), std::string::npos);
  EXPECT_NE(t.find("\nWantedBy=graphical-session.target\n"), std::string::npos) << "the portal needs the session";
  // The program path is written double-quoted after ExecStart; the UpdateTimerSpecial tests check
  // how odd characters in that path read back.
  EXPECT_NE(s.find("\nExecStart=\"" + pelmon.string() + "\" cue_timed\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\nEnvironment=\"PELLARY_HOME=" + home().string() + "\"\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\nPartOf=graphical-session.target\n"), std::string::npos);
  // daemon-reload comes first so the manager has read the new files before the timer is enabled.
  EXPECT_EQ(recorded(), "--user daemon-reload\n--user enable --now pellary-almoner-update.timer\n");

  // These checks are skipped, not failed, on hosts without systemd-analyze or a built pelmon,
  // since verify looks for the ExecStart program.
  if (platform::process::findProgram("systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze not installed";
  if (!fs::exists(pelmon)) GTEST_SKIP() << "pelmon not built";
  int status = -1;
  uint32_t r = platform::process::runAndWait(
      "systemd-analyze", {"verify", timerFile().string(), serviceFile().string()}, 0, 60000, nullptr, &status);
  // The wait must report kWaitEnded before the exit status is trusted; status 0 means verify
  // accepted both units.
  ASSERT_EQ(r, platform::process::kWaitEnded);
  EXPECT_EQ(status, 0) << "systemd-analyze verify refused the units:\n" << t << "\n" << s;
  status = -1;
  // Checks the table's calendar expression on its own; exit status 0 means systemd parses it.
  platform::process::runAndWait("systemd-analyze", {"calendar", c.onCalendar}, 0, 60000, nullptr, &status);
  EXPECT_EQ(status, 0) << c.onCalendar;
}

INSTANTIATE_TEST_SUITE_P(Intervals, UpdateTimerInterval, ::testing::ValuesIn(kIntervals),
                         [](const auto& info) { return std::string(info.param.text); });

// Installs with 3001, the EveryDay code from kIntervals, then code 0 must delete both files,
// disabling the timer before the manager re-reads the emptied folder.
TEST_F(UpdateTimer, ManualUpdatesRemoveTheUnits) {
  ASSERT_TRUE(timer::applyUpdateTimer(3001, pelmon).installed);
  fs::remove(calls);
  timer::Outcome o = timer::applyUpdateTimer(0, pelmon);
  EXPECT_TRUE(o.removed);
  EXPECT_FALSE(fs::exists(timerFile()));
  EXPECT_FALSE(fs::exists(serviceFile()));
  EXPECT_EQ(recorded(), "--user disable --now pellary-almoner-update.timer\n--user daemon-reload\n");
  // Nothing installed: nothing to ask.
  fs::remove(calls);
  EXPECT_TRUE(timer::applyUpdateTimer(0, pelmon).removed);
  EXPECT_EQ(recorded(), "");
}

TEST_F(UpdateTimer, WithoutAUserManagerTheFilesStayAndTheRunSaysSo) {
  // "false" runs and fails, standing for a session with no user manager: the files are still
  // written and installed is true, but managerTook is false and the notice names the unit folder.
  setenv("PELLARY_SYSTEMCTL", "false", 1);
  timer::Outcome o = timer::applyUpdateTimer(4001, pelmon);
  EXPECT_TRUE(o.installed);
  EXPECT_FALSE(o.managerTook);
  EXPECT_TRUE(fs::exists(timerFile()));
  EXPECT_NE(o.notice.find("could not be enabled"), std::string::npos) << o.notice;
  EXPECT_NE(o.notice.find(units().string()), std::string::npos) << o.notice;
  // A program that cannot be started at all gives the same managerTook false.
  setenv("PELLARY_SYSTEMCTL", (root() / "no-such-systemctl").c_str(), 1);
  EXPECT_FALSE(timer::applyUpdateTimer(4001, pelmon).managerTook);
}

// Where no user manager answers, systemctl prints its own error: it reaches
// the user inside a line of the program's that says what was not done and
// how to do it later, never bare.
TEST_F(UpdateTimer, SystemctlsOwnErrorComesWithALineOfOurs) {
  // Stands in for systemctl when no session bus is reachable: the error on stderr and exit status
  // 1.
  const fs::path noBus = root() / "no-bus" / "systemctl";
  testing::writeFile(noBus, "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
  ::chmod(noBus.c_str(), 0755);
  setenv("PELLARY_SYSTEMCTL", noBus.c_str(), 1);

  ::testing::internal::CaptureStderr();
  timer::Bint_ApplyUpdateTimer(3001);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(timerFile())) << "the files stay for a later start";
  EXPECT_EQ(said, "pelmon: The update timer is written to " + units().string() +
                      " but could not be enabled: no user service manager answers (systemctl --user); systemctl "
                      "said: Failed to connect to bus: No medium found. Start it later in your desktop session "
                      "with: systemctl --user enable --now pellary-almoner-update.timer\n");

  // Taking the timer away says so too, once the files are gone.
  timer::Outcome o = timer::applyUpdateTimer(0, pelmon);
  EXPECT_TRUE(o.removed);
  EXPECT_FALSE(o.managerTook);
  EXPECT_EQ(o.notice, "The update timer is removed from " + units().string() +
                          " but was not stopped: no user service manager answers (systemctl --user); systemctl said: "
                          "Failed to connect to bus: No medium found. If a session still runs it, stop it with: "
                          "systemctl --user stop pellary-almoner-update.timer");

  // Another refusal is named as it is, in one bounded line of plain text.
  testing::writeFile(noBus,
                     "#!/bin/sh\nprintf '\\n  Unit file is masked.\\033[0m %s\\nsecond line\\n' \"$(printf "
                     "'x%.0s' $(seq 1 300))\" >&2\nexit 1\n");
  o = timer::applyUpdateTimer(4001, pelmon);
  EXPECT_TRUE(o.installed);
  EXPECT_NE(o.notice.find("the user service manager (systemctl --user) did not take it; systemctl said: Unit file "
                          "is masked. [0m xxx"),
            std::string::npos)
      << o.notice;
  // The notice must stay one line, free of control bytes and of the second line, and under 600
  // characters.
  EXPECT_EQ(o.notice.find('\n'), std::string::npos);
  EXPECT_EQ(o.notice.find('\033'), std::string::npos);
  EXPECT_EQ(o.notice.find("second line"), std::string::npos);
  EXPECT_LT(o.notice.size(), 600u);
}

// 4003 lies between the table's 4001 and 4004, 0 is the manual setting and 2024 is past 2004; none
// has a calendar expression, and such a code writes no unit.
TEST_F(UpdateTimer, ACodeNoCalendarEventExpressesInstallsNothing) {
  EXPECT_FALSE(timer::onCalendarFor(4003));
  EXPECT_FALSE(timer::onCalendarFor(0));
  EXPECT_FALSE(timer::onCalendarFor(2024));
  EXPECT_FALSE(timer::applyUpdateTimer(4003, pelmon).installed);
  EXPECT_FALSE(fs::exists(serviceFile()));
}

// --- what systemd reads back from the service file ------------------------------

// One word of a unit file value as systemd unquotes it: a whole word in
// double or single quotes, C escapes; nothing for a syntax it refuses.
std::optional<std::string> unitWord(std::string_view v, size_t& pos) {
  while (pos < v.size() && (v[pos] == ' ' || v[pos] == '\t')) ++pos;
  // After skipping blanks, an exhausted value means no word is left, which ends the argument loop
  // in readServiceBack.
  if (pos >= v.size()) return std::nullopt;
  // quote holds the opening quote character, or 0 for a bare word.
  const char quote = v[pos] == '"' || v[pos] == '\'' ? v[pos++] : 0;
  std::string out;
  for (;;) {
    // The end of input closes a bare word but leaves a quoted word unclosed, which is refused.
    if (pos >= v.size()) return quote ? std::nullopt : std::optional(out);
    const char c = v[pos++];
    if (quote && c == quote) break;
    // A bare word ends at the first blank, and pos stays just past that blank.
    if (!quote && (c == ' ' || c == '\t')) return out;
    // A quote inside a bare word is refused, e.g. a"b.
    if (!quote && (c == '"' || c == '\'')) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character has nothing to escape and is refused.
    if (pos >= v.size()) return std::nullopt;
    // Each known escape yields one character, e.g. \s gives a space and \n a newline.
    switch (const char e = v[pos++]) {
      case '\\':
      case '"':
      case '\'': out += e; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 's': out += ' '; break;
      default: return std::nullopt;  // systemd ignores the line
    }
  }
  // A closing quote must be followed by a blank or the end, so "a"b is refused.
  if (pos < v.size() && v[pos] != ' ' && v[pos] != '\t') return std::nullopt;
  return out;
}

// "%%" gives "%"; any other specifier would put something else in.
std::optional<std::string> unitSpecifiers(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // A lone "%" or "%" before any other character is refused: "100%%" gives "100%", but "%h"
    // gives nothing.
    if (i + 1 >= v.size() || v[i + 1] != '%') return std::nullopt;
    out += '%';
    ++i;
  }
  return out;
}

struct ServiceReadBack {
  std::optional<std::string> program;              // ExecStart's path
  std::vector<std::string> arguments;              // the words after it
  std::map<std::string, std::string> environment;  // Environment= assignments
  std::string faults;                              // what systemd would refuse or ignore
};

// Reads only ExecStart and Environment lines, skipping empty lines, comments and section headers;
// any refusal is added to faults rather than stopping the read.
ServiceReadBack readServiceBack(const std::string& text) {
  ServiceReadBack r;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    // systemd would join a line ending in a backslash with the next one, so it counts as a fault
    // though the line is still parsed.
    if (line.back() == '\\') r.faults += "continued line: " + line + "\n";
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "ExecStart") {
      // Specifiers are expanded in the whole line first; "$" is not read in
      // the program's path.
      std::optional<std::string> expanded = unitSpecifiers(value);
      // A bad specifier makes the whole ExecStart line a fault, leaving program unset.
      if (!expanded) {
        r.faults += "specifier: " + line + "\n";
        continue;
      }
      size_t pos = 0;
      r.program = unitWord(*expanded, pos);
      if (!r.program) r.faults += "ExecStart: " + line + "\n";
      while (std::optional<std::string> w = unitWord(*expanded, pos)) r.arguments.push_back(*w);
    } else if (key == "Environment") {
      size_t pos = 0;
      std::optional<std::string> word = unitWord(value, pos);
      std::optional<std::string> assignment = word ? unitSpecifiers(*word) : std::nullopt;
      // The assignment must be a single word filling the whole value and containing "="; e.g. "A=1
      // B=2" leaves pos short of the end and is a fault.
      if (!assignment || assignment->find('=') == std::string::npos || pos != value.size()) {
        r.faults += "Environment: " + line + "\n";
        continue;
      }
      const size_t split = assignment->find('=');
      // A name assigned twice keeps its last value, as std::map's operator[] overwrites.
      r.environment[assignment->substr(0, split)] = assignment->substr(split + 1);
    }
  }
  return r;
}

// A character or sequence placed into a folder name, with whether the timer writer is expected to
// accept it there.
struct SpecialCase {
  const char* name;
  const char* text;
  bool inProgramPath;  // systemd takes it in ExecStart's path
  bool inFolder;       // and in an Environment= value
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

// E.g. a double quote is refused in the program's path but accepted in a folder variable; line
// breaks, carriage returns and invalid UTF-8 are refused in both, and "All" combines many cases at
// once.
const SpecialCase kSpecials[] = {
    {"Space", "a b", true, true},
    {"DoubleQuote", "a\"b", false, true},
    {"SingleQuote", "a'b", false, true},
    {"Backslash", "a\\b", false, true},
    {"BackslashN", "a\\nb", false, true},
    {"Percent", "100%", true, true},
    {"Specifier", "%h%%", true, true},
    {"Dollar", "$x", true, true},
    {"TwoDollars", "a$$b", true, true},
    {"BracedVariable", "${X}", true, true},
    {"Tab", "a\tb", false, true},
    {"NonAscii", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", true, true},
    {"All", "a \"b\" 'c' \\d %e $f ${g} $$", false, true},
    {"LineBreak", "a\nb", false, false},
    {"CarriageReturn", "a\rb", false, false},
    {"InvalidUtf8", "a\xFF", false, false},
};

class UpdateTimerSpecial : public UpdateTimer, public ::testing::WithParamInterface<SpecialCase> {
 protected:
  // systemd's own verifier over the written units, when it is installed:
  // nothing refused, nothing ignored, and the program found under its path.
  void verifyWithSystemd(const fs::path& program) {
    if (platform::process::findProgram("systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze not installed";
    // A symlink to true gives verify an executable at the odd path, so it finds the program.
    fs::create_directories(program.parent_path());
    fs::create_symlink(platform::process::findProgram("true"), program);
    const fs::path said = root() / "verify-said";
    int status = -1;
    // The paths go to sh as positional parameters, so spaces and quotes in them reach
    // systemd-analyze unchanged, and all its output goes to one file.
    const uint32_t r =
        platform::process::runAndWait("/bin/sh",
                                      {"-c", "exec systemd-analyze verify \"$1\" \"$2\" >\"$3\" 2>&1", "sh",
                                       timerFile().string(), serviceFile().string(), said.string()},
                                      0, 60000, nullptr, &status);
    ASSERT_EQ(r, platform::process::kWaitEnded);
    EXPECT_EQ(status, 0);
    // Empty output means verify printed not even a warning.
    EXPECT_EQ(testing::readFile(said), "") << testing::readFile(serviceFile());
  }
};

TEST_P(UpdateTimerSpecial, TheProgramPathReadsBackExactlyOrIsRefused) {
  const SpecialCase& c = GetParam();
  // The odd text sits in a folder of the program's path, e.g. "bin a b/pelmon".
  const fs::path program = root() / (std::string("bin ") + c.text) / "pelmon";
  timer::Outcome o = timer::applyUpdateTimer(3001, program);
  // A refused path must leave no unit, no systemctl call and a notice naming the program's path.
  if (!c.inProgramPath) {
    EXPECT_FALSE(o.installed);
    EXPECT_FALSE(fs::exists(serviceFile()));
    EXPECT_FALSE(fs::exists(timerFile()));
    EXPECT_NE(o.notice.find("not written"), std::string::npos) << o.notice;
    EXPECT_NE(o.notice.find("program's path"), std::string::npos) << o.notice;
    EXPECT_EQ(recorded(), "") << "nothing to enable";
    return;
  }
  ASSERT_TRUE(o.installed) << o.notice;
  const ServiceReadBack back = readServiceBack(testing::readFile(serviceFile()));
  EXPECT_EQ(back.faults, "");
  // Equality with the original path shows the quoting written by the timer code reads back exactly
  // as systemd would parse it.
  EXPECT_EQ(back.program, program.string());
  EXPECT_EQ(back.arguments, std::vector<std::string>{"cue_timed"});
  verifyWithSystemd(program);
}

TEST_P(UpdateTimerSpecial, EachFolderVariableReadsBackExactlyOrRefusesTheTimer) {
  const SpecialCase& c = GetParam();
  const fs::path program = root() / "bin" / "pelmon";
  // Each variable is set to the odd folder alone, the run checked, then the kept value put back.
  for (const char* name : {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"}) {
    SCOPED_TRACE(name);
    const std::string folder = (root() / (std::string("folder ") + c.text)).string();
    const std::string kept = std::getenv(name);
    setenv(name, folder.c_str(), 1);
    // Removing the previous round's units and record makes each variable's result stand alone.
    fs::remove(serviceFile());
    fs::remove(timerFile());
    fs::remove(calls);
    timer::Outcome o = timer::applyUpdateTimer(3001, program);
    const std::string service = fs::exists(serviceFile()) ? testing::readFile(serviceFile()) : std::string();
    setenv(name, kept.c_str(), 1);
    if (!c.inFolder) {
      EXPECT_FALSE(o.installed);
      EXPECT_EQ(service, "") << "no unit without the folder: the timed run would update another installation";
      EXPECT_NE(o.notice.find(name), std::string::npos) << o.notice;
      EXPECT_EQ(o.notice.find('\n'), std::string::npos) << "the notice is one line";
      EXPECT_EQ(recorded(), "");
      continue;
    }
    ASSERT_TRUE(o.installed) << o.notice;
    const ServiceReadBack back = readServiceBack(service);
    EXPECT_EQ(back.faults, "");
    // Exactly three assignments: the three folder variables, each written to the service.
    EXPECT_EQ(back.environment.size(), 3u) << service;
    ASSERT_TRUE(back.environment.count(name)) << service;
    EXPECT_EQ(back.environment.at(name), folder) << service;
    EXPECT_EQ(back.program, program.string());
  }
  // Finally all three variables hold odd folders at once, and systemd verifies the result.
  if (c.inFolder) {
    // All three odd at once, checked by systemd as well.
    for (const char* name : {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"})
      setenv(name, (root() / (std::string(name) + " " + c.text)).c_str(), 1);
    ASSERT_TRUE(timer::applyUpdateTimer(3001, program).installed);
    verifyWithSystemd(program);
  }
}

INSTANTIATE_TEST_SUITE_P(Characters, UpdateTimerSpecial, ::testing::ValuesIn(kSpecials),
                         [](const auto& info) { return std::string(info.param.name); });

// The page that saves the interval is what installs the timer, not the
// installation's recommendation.
TEST_F(UpdateTimer, FinishOnTheUpdatePageInstallsOrRemovesIt) {
  install::Options options;
  // Installing with default options writes no timer; only the update page does.
  install::installProgramFolder(options);
  EXPECT_FALSE(fs::exists(timerFile())) << "the recommended interval alone installs nothing";

  // Any message box is answered OK so nothing waits on a dialog; the old presenter is restored at
  // the end.
  auto saved = setMessagePresenter([](const MessageRequest&) { return mb::OK; });
  resetWizardState();
  Bmm_CurrentPage() = page::UpdateSetup;
  {
    frmUpdateSetup page;
    auto* box = page.findChild<QComboBox*>("cboUpdateTime");
    box->setCurrentIndex(box->findText("Every 2 days"));
    // Next ends the program with ProgramEnded once the setting is saved and the timer applied.
    EXPECT_THROW(page.cmdNext_Click(), ProgramEnded);
  }
  EXPECT_EQ(Breg_GetRegSetting("AutoCUE", "TimerUnits"), "3");
  ASSERT_TRUE(fs::exists(timerFile()));
  // The expression matches the Every2Days row of kIntervals, and the description carries the
  // page's own text.
  EXPECT_NE(testing::readFile(timerFile()).find("OnCalendar=*-*-01/2 00:00:00\n"), std::string::npos);
  EXPECT_NE(testing::readFile(timerFile()).find("Description=Pellary Almoner updates: Every 2 days\n"),
            std::string::npos);
  {
    Breg_WriteRegSettings("CUE", "CustomerID", "C77");
    frmUpdateSetup page;
    // With this option chosen, Next takes the timer away, as checked below.
    page.optAuto_Click(1);
    EXPECT_THROW(page.cmdNext_Click(), ProgramEnded);
  }
  EXPECT_FALSE(fs::exists(timerFile())) << "manual updates take the timer away";
  setMessagePresenter(saved);
  resetWizardState();
}

}  // namespace
}  // namespace pellary
