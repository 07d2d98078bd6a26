// Every calendar target over several runs, as a user runs them: categories
// added and removed, a new version of an event, a target that fails part way
// and the retry. After every run the target holds exactly the entries that
// the profile says are written, and none stands for a category no longer
// chosen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>

#include <sys/resource.h>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>

#include "platform/automation/class_registry.h"
#include "platform/oledate.h"
#include "platform/refusal.h"
#include "platform/settings/settings_tree.h"
#include "power_cut.h"
#include "standins/daytimer/daytimer_db.h"
#include "standins/notes/notes_control.h"
#include "standins/organizer/organizer_control.h"
#include "standins/outlook/local_files.h"
#include "standins/outlook/outlook_automation.h"
#include "support/stored_profile.h"
#include "system_walk.h"
#include "writers/pages/frmDayTimersSelect.h"
#include "writers/pages/frmLotusSelect.h"
#include "writers/pages/frmOrgDetails.h"
#include "writers/pages/frmPsion5.h"

namespace pellary {
namespace {

namespace psi = standins::psiwin;
namespace org = standins::organizer;
namespace nt = standins::notes;
namespace dt = standins::daytimer;

// The two categories of the walk and the event they share.
constexpr const char* kCup = "Cup rounds";
constexpr int32_t kCupID = 2102;
constexpr const char* kChampions = "Champions Cup";
constexpr int32_t kChampionsID = 2111;
constexpr const char* kSharedTitle = "Champions Cup final";
constexpr const char* kOwnEntry = "Own entry";

// The passes a campaign ends part way: a first run's; a returning run's,
// three categories out (a holiday country among them) and one in; an
// update's, events changed, cancelled and postponed, one entry changed by
// another program first where the target keeps such an entry.
enum class Pass { First, Returning, Update };
constexpr const char* kRemovedThen[] = {"Grands Prix", "Ireland", kCup};
constexpr const char* kAddedThen = "Arena tours";

Pass campaignPass() {
  const char* p = std::getenv("PELLARY_CRASH_PASS");
  const std::string name = p ? p : "";
  return name == "returning" ? Pass::Returning : name == "update" ? Pass::Update : Pass::First;
}
const char* passName(Pass p) { return p == Pass::Returning ? "returning" : p == Pass::Update ? "update" : "first"; }

constexpr const char* kOrganizerFile = "C:\\Organize\\Diary.or5";
constexpr const char* kNotesFile = "mail\\ann.nsf";
constexpr const char* kDayTimerDb = "C:\\DT\\Home";
constexpr const char* kSeries3Agenda = "C:\\Agenda\\Diary.agn";

std::string day(double oleDate) {
  const platform::CivilDateTime c = platform::civilFromOle(oleDate);
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
}
std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

class CalendarTargets;

// One calendar target: what the user has before the first run, how the
// calendar page is driven, and the target's entries as "title|date" texts.
struct Target {
  const char* name;
  int16_t datesPlat;
  // Entries on the target after a pass whose third entry was refused: two
  // where entries land one by one, none where the target's file is put in
  // place only after the pass.
  long afterRefusal;
  std::function<void(CalendarTargets&)> prepare;
  std::function<void(CalendarTargets&)> write;
  std::function<std::vector<std::string>(CalendarTargets&)> entries;
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class CalendarTargets : public SystemWalk, public ::testing::WithParamInterface<Target> {
 protected:
  void TearDown() override {
    platform::standins::refuseEntry(0);
    SystemWalk::TearDown();
  }

  bool installed = false;
  // A fresh demo installation whose two categories share one event.
  void installWithSharedEvent() {
    installed = true;
    installDemo(GetParam().datesPlat);
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset("SELECT EventID FROM Event WHERE Title = '" + std::string(kSharedTitle) + "'");
    ASSERT_FALSE(rs.eof());
    shared = rs["EventID"].value().toLong();
    db.execute("INSERT INTO EventCat (CatID, EventID, Status) VALUES (" + std::to_string(kCupID) + ", " +
               std::to_string(shared) + ", 1)");
    dao::Recordset n = db.openRecordset("SELECT DISTINCT EventID FROM EventCat WHERE CatID IN (" +
                                        std::to_string(kCupID) + ", " + std::to_string(kChampionsID) + ")");
    for (; !n.eof(); n.moveNext()) ++bothCategories;
    GetParam().prepare(*this);
  }

  // The run's choices, then the calendar page, driven to its end; beforeWrite
  // runs just before the page's Next.
  void run(const std::function<void()>& choose, const std::function<void()>& beforeWrite = {}) {
    start();
    toSelection();
    choose();
    selectionScreen().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
    ASSERT_GT(current<frmManager2>().datesList().rowCount(), 0);
    current<frmManager2>().cmdNext_Click();
    if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(GetParam().datesPlat));
    messages.clear();
    if (beforeWrite) beforeWrite();
    GetParam().write(*this);
  }

  // The written entries of the profile by event, and the chosen categories.
  struct Profile {
    std::map<int32_t, int32_t> categoryOf;  // EventID -> CatID of the written entries
    long written = 0;
    std::set<int32_t> chosen;
  };
  static Profile profile() {
    Profile p;
    dao::Database db = openBank();
    for (const auto& [event, row] : testing::storedProfileEvents(db, 1)) {
      const long st = row.status;
      p.written += ((st & 0x0004) ? 1 : 0) + ((st & 0x0040) ? 1 : 0);
      if (st & 0x0004) p.categoryOf[int32_t(event)] = int32_t(row.catID);
    }
    for (auto [cat, status] : testing::storedProfileCategories(db, 1))
      if ((status & 0x000F) == 4) p.chosen.insert(cat);
    return p;
  }

  // The target's entries that the program wrote (the user's own left out).
  std::vector<std::string> written() {
    std::vector<std::string> out = GetParam().entries(*this);
    std::erase_if(out, [](const std::string& e) { return e.rfind(kOwnEntry, 0) == 0; });
    return out;
  }
  long ownEntries() {
    const std::vector<std::string> all = GetParam().entries(*this);
    return long(std::count_if(all.begin(), all.end(), [](const std::string& e) { return e.rfind(kOwnEntry, 0) == 0; }));
  }

  // The target and the profile agree, entry for entry.
  void expectInStep(const char* when) {
    const std::vector<std::string> held = written();
    const Profile p = profile();
    EXPECT_EQ(long(held.size()), p.written) << when;
    std::set<std::string> once(held.begin(), held.end());
    EXPECT_EQ(once.size(), held.size()) << when << ": an entry stands twice";
    for (auto [event, cat] : p.categoryOf)
      EXPECT_TRUE(cat == 0 || p.chosen.count(cat)) << when << ": event " << event << " stands for category " << cat;
  }
  long held() { return long(written().size()); }
  // Gives the target many entries of the user's own, so that its file is
  // larger than any other the run grows; false where that cannot be done.
  bool padWithOwnEntries(int n);
  long own = 0;

  // The run before a returning or an update pass, and the update's changes.
  // changedFirst: the update's cancelled entry changed by another program
  // before the run (else its event is left to the test, unchanged).
  void prepareBase(Pass pass, bool changedFirst = true);
  std::vector<int32_t> updated;  // the events the update brings anew, in the order above
  // Gives the written entry of eventID another program's change, in the
  // stand-ins' folder given; false where the target keeps no such entry
  // or (mustExist false) its item is gone.
  bool changeAsAnotherProgram(int32_t eventID, const fs::path& standinsDir, bool mustExist = true);

  // What a pass leaves: every entry of the target (the user's own included),
  // the profile's rows and chosen categories, and the hidden files of the
  // stand-ins' folders (a replace's or a rename's temporary copies).
  struct Outcome {
    std::vector<std::string> entries;
    std::map<long, std::pair<long, long>> events;  // EventID -> CatID, Status
    std::map<long, long> categories;               // CatID -> Status
    std::set<std::string> hidden;
  };
  Outcome outcome(const fs::path& standinsDir) {
    Outcome o;
    o.entries = GetParam().entries(*this);
    std::sort(o.entries.begin(), o.entries.end());
    dao::Database db = openBank();
    for (const auto& [event, row] : testing::storedProfileEvents(db, 1)) o.events[event] = {row.catID, row.status};
    o.categories = testing::storedProfileCategories(db, 1);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(standinsDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.empty() && (name[0] == '.' || name[0] == '#') && it->is_regular_file())
        o.hidden.insert(fs::relative(it->path(), standinsDir).string());
    }
    return o;
  }
  void campaignOf(Pass pass);

  // The order trace of a complete run (when asked for), and the trial's
  // stand-ins folder its target's changes lie in.
  struct Order {
    std::string trace;
    fs::path standins;
  };
  long prepareTrials(const class Trials& trials, std::vector<std::string>* calls, Order* order = nullptr,
                     Outcome* complete = nullptr);
  bool retryConverges(const class Trials& trials, const struct Trial& t, const std::string& when, long expected,
                      const Outcome* complete = nullptr);
  // What the uninterrupted pass left, when a campaign compares each trial with it entry for entry.
  struct Uninterrupted {
    std::vector<std::string> entries;  // sorted
    std::map<int32_t, int32_t> categoryOf;
  };
  std::optional<Uninterrupted> uninterrupted;
  std::vector<std::string> sortedWritten() {
    std::vector<std::string> out = written();
    std::sort(out.begin(), out.end());
    return out;
  }

 public:
  int32_t shared = 0;
  long bothCategories = 0;
  using SystemWalk::current;
  using SystemWalk::messages;
  using SystemWalk::answer;
  using SystemWalk::keepTheCalendarWhenOutlookOpens;
  using SystemWalk::home;
  using SystemWalk::standins;
};

// Four runs: both categories; the one that wrote the shared event goes; a
// new version of the shared event; the other one goes.
TEST_P(CalendarTargets, FourRunsKeepTheTargetInStepWithTheProfile) {
  installWithSharedEvent();

  run([&] {
    addCategory(kCup);
    addCategory(kChampions);
  });
  finishedRun("run 1");
  expectInStep("run 1");
  EXPECT_EQ(held(), bothCategories);
  const int32_t writer = profile().categoryOf.at(shared);
  ASSERT_TRUE(writer == kCupID || writer == kChampionsID) << writer;
  const char* first = writer == kCupID ? kCup : kChampions;
  const char* other = writer == kCupID ? kChampions : kCup;

  run([&] { removeCategory(first); });
  finishedRun("run 2");
  expectInStep("run 2");
  EXPECT_EQ(profile().categoryOf.at(shared), writer == kCupID ? kChampionsID : kCupID);

  // An update brings version 2 of the shared event, with its details changed.
  bringVersion2(shared, 3, "Memo || ' (new kick-off)'");
  run([] {});
  finishedRun("run 3");
  expectInStep("run 3");
  const std::vector<std::string> after = GetParam().entries(*this);
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& e) { return e.find(kSharedTitle) != std::string::npos; }),
            1);
  EXPECT_NE(std::find_if(after.begin(), after.end(),
                         [](const std::string& e) { return e.rfind(std::string("Updated: ") + kSharedTitle, 0) == 0; }),
            after.end());

  run([&] { removeCategory(other); });
  finishedRun("run 4");
  expectInStep("run 4");
  EXPECT_EQ(held(), 0);
}

// The target refuses the third entry of the pass; the run ends with the
// error, and the retry after the cause is gone writes every entry once.
TEST_P(CalendarTargets, ARetryAfterARefusedEntryWritesEachEntryOnce) {
  installWithSharedEvent();

  platform::standins::refuseEntry(3);
  EXPECT_THROW(run([&] {
                 addCategory(kCup);
                 addCategory(kChampions);
               }),
               ProgramEnded);
  bool told = false;
  for (const MessageRequest& m : messages) told = told || m.text.rfind("An error has occurred", 0) == 0;
  EXPECT_TRUE(told) << "the failure is reported";
  messages.clear();
  endRun();
  expectInStep("failed run");
  EXPECT_EQ(held(), GetParam().afterRefusal);

  platform::standins::refuseEntry(0);
  run([&] {
    addIfMissing(kCup);
    addIfMissing(kChampions);
  });
  finishedRun("retry");
  expectInStep("retry");
  EXPECT_EQ(held(), bothCategories);
}

// --- a run ended at any call ---------------------------------------------------

// Folders of one trial: a copy of the installation the campaign starts from.
struct Trial {
  testing::TempDir dir;
  fs::path home() const { return dir.path() / "program"; }
  fs::path settings() const { return dir.path() / "settings"; }
  fs::path standins() const { return dir.path() / "standins"; }
};

void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Points the program's folders at a trial's, for as long as it lives.
struct FoldersOf {
  explicit FoldersOf(const Trial& t) {
    for (const char* n : {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"}) was.emplace_back(std::getenv(n));
    setenv("PELLARY_HOME", t.home().c_str(), 1);
    setenv("PELLARY_SETTINGS", t.settings().c_str(), 1);
    setenv("PELLARY_STANDINS", t.standins().c_str(), 1);
  }
  ~FoldersOf() {
    const char* names[] = {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"};
    for (size_t i = 0; i < 3; ++i) setenv(names[i], was[i].c_str(), 1);
  }
  std::vector<std::string> was;
};

// The calls a run makes, from a trace: "<number>\t<file>" per line.
std::vector<std::string> tracedCalls(const fs::path& trace) {
  std::vector<std::string> files;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) files.push_back(line.substr(tab + 1));
  }
  return files;
}

// The kill points tried: every call when asked for all, else the calls where
// the run moves on to another file (the seams), first and last ones kept and
// the rest spread evenly, at most `cap`.
std::vector<long> killPoints(const std::vector<std::string>& calls, long cap) {
  std::vector<long> all, seams;
  for (size_t i = 0; i < calls.size(); ++i) {
    all.push_back(long(i + 1));
    if (i == 0 || calls[i] != calls[i - 1] || i + 1 == calls.size()) seams.push_back(long(i + 1));
  }
  if (cap <= 0) return all;
  if (long(seams.size()) <= cap) return seams;
  std::set<long> chosen;
  const long ends = cap / 3;
  for (long i = 0; i < ends; ++i) {
    chosen.insert(seams[size_t(i)]);
    chosen.insert(seams[seams.size() - 1 - size_t(i)]);
  }
  const long middle = cap - 2 * ends;
  for (long i = 1; i <= middle; ++i) chosen.insert(seams[size_t(i * long(seams.size()) / (middle + 1))]);
  return {chosen.begin(), chosen.end()};
}

std::vector<std::string> campaignCategories();

// The child's side of the campaign: the user's run over the folders the
// parent names, nothing more. Started by the campaign, skipped otherwise.
TEST_P(CalendarTargets, CrashCampaignChildRun) {
  const char* home = std::getenv("PELLARY_CRASH_HOME");
  if (!home) GTEST_SKIP() << "run by the crash campaign only";
  setenv("PELLARY_HOME", home, 1);
  setenv("PELLARY_SETTINGS", std::getenv("PELLARY_CRASH_SETTINGS"), 1);
  setenv("PELLARY_STANDINS", std::getenv("PELLARY_CRASH_STANDINS"), 1);
  struct Told {
    std::vector<MessageRequest>& messages;
    ~Told() {
      for (const MessageRequest& m : messages) std::cerr << "message: " << m.text << "\n";
    }
  } told{messages};
  start();
  toSelection();
  const Pass pass = campaignPass();
  // A returning run that takes this category away, or the campaign's pass.
  if (const char* removed = std::getenv("PELLARY_CRASH_REMOVE")) {
    if (chosen(removed)) removeCategory(removed);
  } else if (pass == Pass::First) {
    for (const std::string& c : campaignCategories()) addIfMissing(c.c_str());
  } else if (pass == Pass::Returning) {
    for (const char* c : kRemovedThen)
      if (chosen(c)) removeCategory(c);
    addIfMissing(kAddedThen);
  }
  selectionScreen().cmdNext_Click();
  // A retry after a run that ended once its work was stored finds nothing to do.
  if (Bmm_CurrentPage() == page::Summary) current<frmManager2>().cmdNext_Click();
  if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
  if (Bmm_CurrentPage() == datesPlatPage(GetParam().datesPlat)) {
    messages.clear();
    if (const char* limit = std::getenv("PELLARY_CRASH_FSIZE")) {
      // The disk fills as the write starts (the databank is open by then):
      // writes past the limit fail with EFBIG instead of ending the process.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlim_t n = rlim_t(std::atoll(limit));
      const struct rlimit r { n, n };
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    GetParam().write(*this);
    if (Bmm_CurrentPage() == datesPlatPage(GetParam().datesPlat)) std::cerr << "stayed on the calendar page\n";
    EXPECT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  }
  for (const MessageRequest& m : messages)
    if ((m.style & 0x70) == mb::Critical) ADD_FAILURE() << m.text;
  messages.clear();
  endRun();
}

// Trials of one installation, each in a copy of its own: a child run with a
// fault, the retry as a plain child run, then the target and the stored
// profile as the next start finds them.
class Trials {
 public:
  explicit Trials(CalendarTargets& t, const fs::path& home, const fs::path& settings, const fs::path& standins,
                  Pass pass = Pass::First)
      : home_(home), settings_(settings), standins_(standins), from_(home.parent_path().string()), pass_(pass) {
    self_ = fs::read_symlink("/proc/self/exe").string();
    filter_ = "--gtest_filter=EveryTarget/CalendarTargets.CrashCampaignChildRun/" + std::string(t.GetParam().name);
  }

  std::unique_ptr<Trial> fresh() const {
    auto t = std::make_unique<Trial>();
    copyTree(home_, t->home());
    copyTree(settings_, t->settings());
    copyTree(standins_, t->standins());
    // The settings name folders by their full paths: a copy names its own.
    for (const auto& e : fs::directory_iterator(t->settings())) {
      std::string text = readFile(e.path());
      for (size_t at = text.find(from_); at != std::string::npos; at = text.find(from_, at + 1))
        text.replace(at, from_.size(), t->dir.path().string());
      testing::writeFile(e.path(), text);
    }
    return t;
  }

  // Set for every child run of these trials.
  void alsoSet(const std::string& name, const std::string& value) { always_[name] = value; }
  bool removing() const { return always_.count("PELLARY_CRASH_REMOVE") > 0; }

  testing::ToolRun child(const Trial& t, std::map<std::string, std::string> env) const {
    env.insert(always_.begin(), always_.end());
    env["PELLARY_CRASH_HOME"] = t.home().string();
    env["PELLARY_CRASH_SETTINGS"] = t.settings().string();
    env["PELLARY_CRASH_STANDINS"] = t.standins().string();
    env["PELLARY_UNATTENDED"] = "1";
    env["PELLARY_CRASH_PASS"] = passName(pass_);
    // A child ended by a fault leaves its own fixture's folder behind: made
    // here, it goes with this campaign's.
    env["TMPDIR"] = childTemp_.path().string();
    return testing::runTool(self_, {filter_}, env, 240000);
  }

  Pass pass() const { return pass_; }
  std::map<std::string, std::string> shim(const Trial& t) const {
    return {{"LD_PRELOAD", PELLARY_CRASH_SHIM}, {"PELLARY_CRASH_UNDER", t.dir.path().string()}};
  }

 private:
  fs::path home_, settings_, standins_;
  std::string from_, self_, filter_;
  std::map<std::string, std::string> always_;
  Pass pass_;
  testing::TempDir childTemp_;
};

// The temporary files below a stand-in folder: what a replace, a copy or a
// removal makes on the way ("<name>.part", ".<name>.<pid>.<n>[.tmp]",
// ".<name>.gone") and the folders a store is built in.
std::vector<std::string> leftovers(const fs::path& folder) {
  static const std::regex replaceTemporary(R"(\..+\.[0-9]+\.[0-9]+(\.tmp)?)");
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool temporary = name.ends_with(".tmp") || name.ends_with(".part") ||
                           (name[0] == '.' && name.ends_with(".gone")) || name == ".new-store" ||
                           name == ".converting" || std::regex_match(name, replaceTemporary);
    if (temporary) out.push_back(fs::relative(it->path(), folder).string());
  }
  return out;
}

// What one side holds that the other does not, "+" the retry's, "-" the
// complete pass's: a short text where the two differ.
template <class C>
std::string differences(const C& retried, const C& complete) {
  std::string out;
  auto text = [](const auto& v) { return ::testing::PrintToString(v); };
  for (const auto& v : retried)
    if (std::find(complete.begin(), complete.end(), v) == complete.end()) out += " +" + text(v);
  for (const auto& v : complete)
    if (std::find(retried.begin(), retried.end(), v) == retried.end()) out += " -" + text(v);
  return out;
}

long failureCount() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The retry and the check after it; true when the trial converged.
bool CalendarTargets::retryConverges(const Trials& trials, const Trial& t, const std::string& when, long expected,
                                     const Outcome* complete) {
  const long before = failureCount();
  const testing::ToolRun retry = trials.child(t, {});
  EXPECT_EQ(retry.exitCode, 0) << when << ": the retry failed\n" << retry.out << retry.err;
  FoldersOf in(t);
  try {
    expectInStep(when.c_str());
    EXPECT_EQ(held(), expected) << when;
    EXPECT_EQ(ownEntries(), own) << when << ": the user's own entries";
    if (uninterrupted) {
      EXPECT_EQ(sortedWritten(), uninterrupted->entries) << when;
      EXPECT_EQ(profile().categoryOf, uninterrupted->categoryOf) << when;
    }
    if (complete) {
      // As the pass that was never ended leaves it.
      const Outcome now = outcome(t.standins());
      EXPECT_EQ(differences(now.entries, complete->entries), "") << when << ": the target's entries";
      EXPECT_EQ(differences(now.events, complete->events), "") << when << ": the profile's rows";
      EXPECT_EQ(differences(now.categories, complete->categories), "") << when << ": the chosen categories";
      EXPECT_EQ(differences(now.hidden, complete->hidden), "")
          << when << ": temporary files left in the stand-ins' folders";
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << when << ": the target cannot be read back: " << e.what();
  }
  // Once each stand-in has started again: the retry's, and Outlook's as the
  // entries were read through it (a retry with nothing left to do starts none).
  EXPECT_EQ(leftovers(t.standins()), std::vector<std::string>{}) << when << ": left in the stand-ins' folders";
  ol::closeStore();
  Bsql_CloseDataBank();
  return failureCount() == before;
}

// The categories of the pass: the two of the walk, or PELLARY_CRASH_CATEGORIES.
std::vector<std::string> campaignCategories() {
  const char* named = std::getenv("PELLARY_CRASH_CATEGORIES");
  std::vector<std::string> out{kCup, kChampions};
  if (!named || !*named) return out;
  std::istringstream list(named);
  for (std::string c; std::getline(list, c, ';');)
    if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

// An installation for trials, and what a complete run leaves on the target.
long CalendarTargets::prepareTrials(const Trials& trials, std::vector<std::string>* calls, Order* order,
                                    Outcome* complete) {
  if (!installed) installWithSharedEvent();
  endRun();
  ol::registerOutlookClasses();  // the readers' Outlook, as a start registers it
  auto t = trials.fresh();
  const fs::path trace = t->dir.path() / "trace", orderTrace = t->dir.path() / "order";
  auto env = trials.shim(*t);
  env["PELLARY_CRASH_TRACE"] = trace.string();
  if (order) env["PELLARY_ORDER_TRACE"] = orderTrace.string();
  const testing::ToolRun r = trials.child(*t, env);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  if (calls) *calls = tracedCalls(trace);
  if (order) *order = {readFile(orderTrace), t->standins()};
  EXPECT_EQ(leftovers(t->standins()), std::vector<std::string>{}) << "a complete run";
  FoldersOf in(*t);
  const long entries = held();
  expectInStep("a complete run");
  if (trials.removing()) uninterrupted = Uninterrupted{sortedWritten(), profile().categoryOf};
  if (complete) *complete = outcome(t->standins());
  ol::closeStore();
  Bsql_CloseDataBank();
  if (trials.pass() == Pass::First && !std::getenv("PELLARY_CRASH_CATEGORIES") && !trials.removing()) {
    EXPECT_EQ(entries, bothCategories);
  }
  return entries;
}

// The run is killed just before one call that changes a file (during the
// pass, the target's own commit, the profile commit, a settings save); the
// next start and one complete run leave the target's entries equal to the
// profile's written entries, each once. Every call of the run is tried;
// PELLARY_CRASH_POINTS=N tries N of them, the seams between files first.
// PELLARY_CRASH_CATEGORIES (names joined by ";") makes the pass larger.
TEST_P(CalendarTargets, ARunEndedAtAnyCallConvergesOnTheRetry) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  const char* asked = std::getenv("PELLARY_CRASH_POINTS");
  const long cap = !asked || std::string(asked) == "all" ? 0 : std::atol(asked);
  const Trials trials(*this, home(), settings(), standins());
  std::vector<std::string> calls;
  const long expected = prepareTrials(trials, &calls);
  ASSERT_GT(calls.size(), 10u);

  long tried = 0, converged = 0, killedThere = 0;
  for (long point : killPoints(calls, cap)) {
    auto t = trials.fresh();
    auto env = trials.shim(*t);
    env["PELLARY_CRASH_AT"] = std::to_string(point);
    const testing::ToolRun killed = trials.child(*t, env);
    ++tried;
    killedThere += killed.exitCode == -1 ? 1 : 0;
    const std::string when = "kill before call " + std::to_string(point) + " (" + calls[size_t(point - 1)] + ")";
    if (retryConverges(trials, *t, when, expected)) ++converged;
  }
  std::cout << "crash campaign " << GetParam().name << ": " << expected << " entries, " << calls.size() << " calls, "
            << tried << " kill points tried (" << killedThere << " killed there), " << converged << " converged\n";
  // The shim did end the runs (a run that outlived its point was not tried).
  EXPECT_GT(killedThere, tried / 2);
}

// A power cut at a call of the run: the run is ended there, and what a sync
// had not made durable is taken back from its files (power_cut.h), under the
// strict model and under ext4's default, which keeps names without their
// data. The next start and one complete run converge as after a kill. The
// suite tries the last calls (after the profile commit) under both models,
// a few seams under one and, keeping names, the calls half way through the
// target's changes and before the last of them; PELLARY_POWER_POINTS=all
// tries every call under both.
TEST_P(CalendarTargets, APowerCutAtAnyCallLosesNoEntry) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  const char* asked = std::getenv("PELLARY_POWER_POINTS");
  const bool all = asked && std::string(asked) == "all";
  const Trials trials(*this, home(), settings(), standins());
  std::vector<std::string> calls;
  const long expected = prepareTrials(trials, &calls);
  ASSERT_GT(calls.size(), 10u);

  std::vector<std::pair<long, testing::PowerCut>> cuts;
  const auto strict = testing::PowerCut::NamesNeedTheirFolderSynced, ext4 = testing::PowerCut::NamesKeptDataLost;
  if (all) {
    for (long point : killPoints(calls, 0)) cuts.insert(cuts.end(), {{point, strict}, {point, ext4}});
  } else {
    const long last = long(calls.size());
    cuts = {{last, strict}, {last, ext4}, {last - 1, ext4}};
    const std::vector<long> seams = killPoints(calls, 3);
    for (size_t i = 0; i < seams.size(); ++i) cuts.emplace_back(seams[i], i % 2 ? strict : ext4);
    // Half way through the target's changes and just before the last (the
    // commit's flush comes after it): where a name may stand without its data.
    std::vector<long> targetCalls;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].find("/standins/") != std::string::npos) targetCalls.push_back(long(i + 1));
    if (!targetCalls.empty())
      cuts.insert(cuts.end(), {{targetCalls[targetCalls.size() / 2] + 1, ext4}, {targetCalls.back(), ext4}});
  }
  long tried = 0, converged = 0, undone = 0, restored = 0;
  for (const auto& [point, model] : cuts) {
    auto t = trials.fresh();
    const testing::TempDir stash;
    auto env = trials.shim(*t);
    const fs::path log = stash.path() / "power.log";
    env["PELLARY_CRASH_AT"] = std::to_string(point);
    env["PELLARY_POWER_LOG"] = log.string();
    env["PELLARY_POWER_STASH"] = stash.path().string();
    trials.child(*t, env);
    const testing::PowerCutReplay cut = testing::replayPowerCut(log, t->dir.path(), model);
    undone += cut.namesUndone;
    restored += cut.filesRestored;
    ++tried;
    const std::string when = "power cut before call " + std::to_string(point) + " (" + calls[size_t(point - 1)] +
                             "), " + testing::powerCutName(model);
    if (retryConverges(trials, *t, when, expected)) ++converged;
  }
  std::cout << "power cut campaign " << GetParam().name << ": " << expected << " entries, " << calls.size()
            << " calls, " << tried << " cuts tried (" << undone << " names and " << restored << " files taken back), "
            << converged << " converged\n";
  // The cuts did take back what no sync had kept.
  EXPECT_GT(restored, 0);
}

// A returning run takes away the category that wrote the shared event and
// keeps the other, which writes the event anew: where its entry moves to
// another item, the old item goes before the new one is named (or with it).
// The run is ended at a call of the pass by a kill or a power cut under
// either model; after the next start and one complete run the target's
// entries and the profile's rows equal those of the uninterrupted pass, the
// event stands once and no temporary file is left. The suite tries the calls
// about the target's first changes and its last; PELLARY_CRASH_POINTS=all
// every call (scripts/crash_campaign.sh --moved).
TEST_P(CalendarTargets, AnEventMovedToItsOtherCategoryNeverStandsTwice) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  installWithSharedEvent();
  run([&] {
    addCategory(kCup);
    addCategory(kChampions);
  });
  finishedRun("first run");
  const int32_t writer = profile().categoryOf.at(shared);
  Trials trials(*this, home(), settings(), standins());
  trials.alsoSet("PELLARY_CRASH_REMOVE", writer == kCupID ? kCup : kChampions);
  std::vector<std::string> calls;
  const long expected = prepareTrials(trials, &calls);
  ASSERT_TRUE(uninterrupted);
  ASSERT_GT(calls.size(), 10u);
  EXPECT_EQ(uninterrupted->categoryOf.at(shared), writer == kCupID ? kChampionsID : kCupID);
  EXPECT_EQ(std::count_if(uninterrupted->entries.begin(), uninterrupted->entries.end(),
                          [](const std::string& e) { return e.rfind(kSharedTitle, 0) == 0; }),
            1);

  const char* asked = std::getenv("PELLARY_CRASH_POINTS");
  std::vector<long> points;
  if (asked && std::string(asked) == "all") {
    points = killPoints(calls, 0);
  } else {
    std::vector<long> target;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].find("/standins/") != std::string::npos) target.push_back(long(i + 1));
    ASSERT_FALSE(target.empty());
    // Just after each of the target's first changes (where one item is named
    // and another not yet removed), after its last and at the run's end.
    std::set<long> chosen{target.back() + 1, long(calls.size())};
    for (size_t i = 0; i < target.size() && i < 5; ++i) chosen.insert(target[i] + 1);
    chosen.insert(target[target.size() / 2]);
    for (long p : chosen)
      if (p <= long(calls.size())) points.push_back(p);
  }
  const auto strict = testing::PowerCut::NamesNeedTheirFolderSynced, ext4 = testing::PowerCut::NamesKeptDataLost;
  long tried = 0, converged = 0;
  for (long point : points) {
    const std::string call = "before call " + std::to_string(point) + " (" + calls[size_t(point - 1)] + ")";
    {
      auto t = trials.fresh();
      auto env = trials.shim(*t);
      env["PELLARY_CRASH_AT"] = std::to_string(point);
      trials.child(*t, env);
      ++tried;
      if (retryConverges(trials, *t, "kill " + call, expected)) ++converged;
    }
    for (const testing::PowerCut model : {strict, ext4}) {
      auto t = trials.fresh();
      const testing::TempDir stash;
      auto env = trials.shim(*t);
      const fs::path log = stash.path() / "power.log";
      env["PELLARY_CRASH_AT"] = std::to_string(point);
      env["PELLARY_POWER_LOG"] = log.string();
      env["PELLARY_POWER_STASH"] = stash.path().string();
      trials.child(*t, env);
      testing::replayPowerCut(log, t->dir.path(), model);
      ++tried;
      if (retryConverges(trials, *t, "power cut " + call + ", " + testing::powerCutName(model), expected)) ++converged;
    }
  }
  std::cout << "moved event campaign " << GetParam().name << ": " << expected << " entries, " << calls.size()
            << " calls, " << points.size() << " points, " << tried << " kills and cuts tried, " << converged
            << " converged\n";
}

// The run before the pass: the categories a returning run takes out (and two
// more, one sharing an event with another) written; for an update, new
// versions of written events that change, cancel and postpone them, and one
// cancelled whose entry another program changed first.
void CalendarTargets::prepareBase(Pass pass, bool changedFirst) {
  installWithSharedEvent();
  if (pass == Pass::First) return;
  padWithOwnEntries(3);
  run([&] {
    addCategory(kCup);
    addCategory(kChampions);
    if (pass == Pass::Returning)
      for (const char* c : kRemovedThen)
        if (!chosen(c)) addCategory(c);
  });
  finishedRun("the run before");
  if (pass != Pass::Update) return;
  std::vector<int32_t> written;
  for (const auto& [event, cat] : profile().categoryOf)
    if (event != shared) written.push_back(event);
  ASSERT_GE(written.size(), 4u);
  bringVersion2(written[0], 3, "Memo || ' (new kick-off)'");
  bringVersion2(written[1], 1);
  bringVersion2(written[2], 2);
  updated = {written[0], written[1], written[2]};
  if (!changedFirst) return;
  if (changeAsAnotherProgram(written[3], standins())) bringVersion2(written[3], 1);
}

bool CalendarTargets::changeAsAnotherProgram(int32_t eventID, const fs::path& standinsDir, bool mustExist) {
  if (std::string(GetParam().name) != "Outlook") return false;
  dao::Database db = openBank();
  dao::Recordset rs = db.openRecordset("SELECT PlatMisc FROM ProfileEventList WHERE ProfileID = 1 AND EventID = " +
                                       std::to_string(eventID));
  EXPECT_FALSE(rs.eof());
  if (rs.eof()) return false;
  const std::string id = rs["PlatMisc"].value().toString();
  const std::string file = standins::outlook::fileNameFor(id.substr(0, id.find('^')));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(standinsDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() != file) continue;
    // Written whole aside and renamed over it, as a calendar program saves.
    std::string text = readFile(it->path());
    const size_t end = text.find("END:VEVENT");
    EXPECT_NE(end, std::string::npos) << text;
    text.insert(end, "LOCATION:Town hall\r\n");
    const fs::path aside = it->path().parent_path() / "saving.tmp";
    testing::writeFile(aside, text);
    fs::rename(aside, it->path());
    return true;
  }
  EXPECT_FALSE(mustExist) << "no item file " << file;
  return false;
}

// The points a sample tries: the journal's first line, the target's first
// change (just after the journal's first sync), the first change after each
// later run of journal lines (their sync) spread over the pass, the target's
// last change and the call after it, the commit's first call and the run's
// last two; seams between files where that makes fewer than most.
std::vector<long> samplePoints(const std::vector<std::string>& calls, size_t most) {
  const auto journal = [&](size_t i) { return calls[i].find("-entries-") != std::string::npos; };
  const auto target = [&](size_t i) { return calls[i].find("/standins/") != std::string::npos; };
  std::vector<long> afterSyncs;
  long firstJournal = 0, lastTarget = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (journal(i) && firstJournal == 0) firstJournal = long(i + 1);
    if (target(i)) {
      if (i > 0 && journal(i - 1)) afterSyncs.push_back(long(i + 1));
      lastTarget = long(i + 1);
    }
  }
  std::set<long> chosen;
  const long last = long(calls.size());
  for (long p : {firstJournal, lastTarget, lastTarget + 1, last - 1, last})
    if (p > 0 && p <= last) chosen.insert(p);
  for (size_t i = size_t(lastTarget); i < calls.size(); ++i)
    if (!target(i) && !journal(i)) {
      chosen.insert(long(i + 1));  // the commit's first call
      break;
    }
  const size_t spread = most > chosen.size() ? most - chosen.size() : 0;
  for (size_t k = 0; k < spread && !afterSyncs.empty(); ++k)
    chosen.insert(afterSyncs[spread == 1 ? 0 : k * (afterSyncs.size() - 1) / (spread - 1)]);
  // A pass with few syncs: the seams between files fill the sample up.
  for (long p : killPoints(calls, long(most)))
    if (chosen.size() < most) chosen.insert(p);
  return {chosen.begin(), chosen.end()};
}

// A returning or an update pass ended at a call by a kill or a power cut:
// one normal run later the target's entries, the user's own included, the
// profile's rows and its chosen categories are those of the pass never
// ended, and no temporary file is left in the stand-ins' folders. The suite
// tries about nine points, each ended one of the three ways in turn;
// PELLARY_CRASH_POINTS=all kills at every call, PELLARY_POWER_POINTS=all
// cuts at every call under both models.
void CalendarTargets::campaignOf(Pass pass) {
  const char* kills = std::getenv("PELLARY_CRASH_POINTS");
  const char* cutsAsked = std::getenv("PELLARY_POWER_POINTS");
  const bool allKills = kills && std::string(kills) == "all", allCuts = cutsAsked && std::string(cutsAsked) == "all";
  const Trials trials(*this, home(), settings(), standins(), pass);
  prepareBase(pass);
  if (HasFatalFailure()) return;
  std::vector<std::string> calls;
  Outcome complete;
  const long expected = prepareTrials(trials, &calls, nullptr, &complete);
  ASSERT_GT(calls.size(), 10u);

  enum class End { Kill, Strict, Ext4 };
  std::vector<std::pair<long, End>> ends;
  if (const char* only = std::getenv("PELLARY_CRASH_ONLY")) {
    // Calls named "115,196": each ended the three ways (a failure looked at again).
    std::istringstream list(only);
    for (std::string p; std::getline(list, p, ',');)
      for (End e : {End::Kill, End::Strict, End::Ext4}) ends.emplace_back(std::atol(p.c_str()), e);
  } else if (allCuts || allKills) {
    for (long point : killPoints(calls, 0)) {
      if (allKills) ends.emplace_back(point, End::Kill);
      if (allCuts) ends.insert(ends.end(), {{point, End::Strict}, {point, End::Ext4}});
    }
  } else {
    const std::vector<long> points = samplePoints(calls, 9);
    for (size_t i = 0; i < points.size(); ++i) ends.emplace_back(points[i], End(i % 3));
  }
  std::map<End, std::pair<long, long>> tally;  // tried, converged
  for (const auto& [point, end] : ends) {
    auto t = trials.fresh();
    const testing::TempDir stash;
    auto env = trials.shim(*t);
    const fs::path log = stash.path() / "power.log";
    env["PELLARY_CRASH_AT"] = std::to_string(point);
    if (end != End::Kill) {
      env["PELLARY_POWER_LOG"] = log.string();
      env["PELLARY_POWER_STASH"] = stash.path().string();
    }
    trials.child(*t, env);
    std::string how = "kill";
    if (end != End::Kill) {
      const auto model = end == End::Strict ? testing::PowerCut::NamesNeedTheirFolderSynced
                                            : testing::PowerCut::NamesKeptDataLost;
      testing::replayPowerCut(log, t->dir.path(), model);
      how = "power cut (" + testing::powerCutName(model) + ")";
    }
    ++tally[end].first;
    const std::string when = std::string(passName(pass)) + " pass, " + how + " before call " + std::to_string(point) +
                             " (" + calls[size_t(point - 1)] + ")";
    if (retryConverges(trials, *t, when, expected, &complete)) ++tally[end].second;
  }
  std::cout << passName(pass) << " pass campaign " << GetParam().name << ": " << expected << " entries, "
            << calls.size() << " calls";
  const char* names[] = {"kills", "strict cuts", "ext4 cuts"};
  for (const auto& [end, n] : tally)
    std::cout << ", " << names[int(end)] << " " << n.first << " tried " << n.second << " converged";
  std::cout << "\n";
}

TEST_P(CalendarTargets, AReturningPassEndedAnywhereConverges) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  campaignOf(Pass::Returning);
}

TEST_P(CalendarTargets, AnUpdatePassEndedAnywhereConverges) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  campaignOf(Pass::Update);
}

// An update ended just before its held removal of a cancelled entry took the
// item away (a kill, or a power cut under either model), and another program
// changes that entry before the next start: the removal did not land. The
// retry keeps the entry as the other program left it, known to the profile,
// and writes nothing beside it.
TEST_P(CalendarTargets, AnEntryChangedAfterItsRemovalWasCutShortIsKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  if (std::string(GetParam().name) != "Outlook") GTEST_SKIP() << "only Outlook keeps an entry another program changed";
  const Trials trials(*this, home(), settings(), standins(), Pass::Update);
  prepareBase(Pass::Update, false);
  ASSERT_FALSE(HasFatalFailure());
  const int32_t cancelled = updated.at(1);
  std::string file, title;
  {
    dao::Database db = openBank();
    dao::Recordset rs =
        db.openRecordset("SELECT PlatMisc FROM ProfileEventList WHERE EventID = " + std::to_string(cancelled));
    ASSERT_FALSE(rs.eof());
    const std::string id = rs["PlatMisc"].value().toString();
    file = standins::outlook::fileNameFor(id.substr(0, id.find('^')));
    dao::Recordset ev = db.openRecordset("SELECT Title FROM Event WHERE EventID = " + std::to_string(cancelled));
    title = ev["Title"].value().toString();
  }
  std::vector<std::string> calls;
  const long expected = prepareTrials(trials, &calls);
  // The call that takes the cancelled entry's item away.
  long removal = 0;
  for (size_t i = 0; i < calls.size() && removal == 0; ++i)
    if (fs::path(calls[i]).filename() == "." + file + ".gone") removal = long(i + 1);  // renamed out of the folder
  ASSERT_GT(removal, 0) << "no call takes " << file << " away";
  const auto strict = testing::PowerCut::NamesNeedTheirFolderSynced, ext4 = testing::PowerCut::NamesKeptDataLost;
  int cutShort = 0;
  for (int way = 0; way < 3; ++way) {
    auto t = trials.fresh();
    const testing::TempDir stash;
    auto env = trials.shim(*t);
    const fs::path log = stash.path() / "power.log";
    env["PELLARY_CRASH_AT"] = std::to_string(removal);
    if (way > 0) {
      env["PELLARY_POWER_LOG"] = log.string();
      env["PELLARY_POWER_STASH"] = stash.path().string();
    }
    trials.child(*t, env);
    if (way > 0) testing::replayPowerCut(log, t->dir.path(), way == 1 ? strict : ext4);
    const std::string when = std::string(way == 0   ? "kill"
                                         : way == 1 ? "strict power cut"
                                                    : "ext4 power cut") +
                             " before the removal of " + file;
    {
      // The batch's timer may have made the removal a call earlier: the item is gone then.
      FoldersOf in(*t);
      const bool there = changeAsAnotherProgram(cancelled, t->standins(), false);
      ol::closeStore();
      if (!there) {
        std::cout << when << ": the removal had landed\n";
        continue;
      }
      ++cutShort;
    }
    // One entry fewer to write: the changed one stands for its event.
    retryConverges(trials, *t, when, expected);
    FoldersOf in(*t);
    const std::vector<std::string> after = GetParam().entries(*this);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [&](const std::string& e) { return e.find(title) != std::string::npos; }),
              1)
        << when << ": " << ::testing::PrintToString(after);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [&](const std::string& e) { return e.rfind("Cancelled: " + title + "|", 0) == 0; }),
              0)
        << when << ": written beside the entry another program changed";
    EXPECT_TRUE(profile().categoryOf.count(cancelled)) << when << ": the kept entry is no longer known";
    ol::closeStore();
    Bsql_CloseDataBank();
  }
  EXPECT_GT(cutShort, 0) << "no run ended before the removal";
}

// What the disk may see of a run, in order: each change to the target's files
// and each sync of the entry journal, as the preloaded shim traced them. Every
// change comes after the sync of every journal line written before it, so a
// power cut can leave no change without its record; where entries land one by
// one, one sync serves many of them.
TEST_P(CalendarTargets, EveryChangeReachesTheDiskAfterItsRecord) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  const Trials trials(*this, home(), settings(), standins());
  Order order;
  const long expected = prepareTrials(trials, nullptr, &order);
  const std::string target = order.standins.string() + "/";

  bool unsynced = false;
  long changes = 0, syncs = 0;
  std::vector<std::string> early;
  std::istringstream lines(order.trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string call = line.substr(0, tab);
    const fs::path file = line.substr(tab + 1);
    const std::string name = file.filename().string();
    if (name.find("-entries-") != std::string::npos) {
      if (call == "sync") {
        unsynced = false;
        ++syncs;
      } else if (call == "write") {
        unsynced = true;
      }
      continue;
    }
    // A change the target shows: not a sync, not a hidden or unnamed file being written.
    const bool shown = call != "sync" && call != "syncfs" && !name.empty() && name[0] != '.' && name[0] != '#';
    if (!shown || file.string().rfind(target, 0) != 0) continue;
    ++changes;
    if (unsynced && early.size() < 5) early.push_back(line);
  }
  EXPECT_TRUE(early.empty()) << "changed before the journal's lines were synced:\n" << ::testing::PrintToString(early);
  EXPECT_GT(changes, 0);
  EXPECT_GT(syncs, 0);
  // Entries that land one by one share their syncs.
  if (GetParam().afterRefusal > 0) {
    EXPECT_LT(syncs * 4, expected) << syncs << " syncs for " << expected << " entries";
  }
  std::cout << "order " << GetParam().name << ": " << expected << " entries, " << changes << " changes, " << syncs
            << " syncs of the journal\n";
}

// The local Outlook calendar written to is replaced by another program; the
// next run says so, the user keeps the new calendar in view, and the pass
// writes there every entry the profile had as written, beside the run's own.
// That run is ended at a call (a kill, or a power cut under either model)
// from its start to past the new calendar's first entries, the window in
// which the profile's resets and the new calendar's save reach the disk;
// after the next start and one complete run the new calendar holds every
// entry once and the profile equals that of the uninterrupted pass.
class CalendarChosenAgain : public CalendarTargets {
 protected:
  // The stored profile's rows: event to (category, status).
  static std::map<long, std::pair<long, long>> storedRows() {
    std::map<long, std::pair<long, long>> out;
    dao::Database db = openBank();
    for (const auto& [event, row] : testing::storedProfileEvents(db, 1)) out[event] = {row.catID, row.status};
    return out;
  }
  // The first run's calendar, replaced by a new empty one of the same name.
  static void replaceTheCalendar() {
    ol::closeStore();
    ol::Folder& cal = *ol::store().defaultFolder(ol::defaultfolder::Calendar);
    ASSERT_FALSE(ol::store().items(cal.entryID).empty());
    const std::string parent = cal.parentID;
    fs::remove_all(cal.dir);
    ol::closeStore();
    ol::store().addFolder(parent, "Calendar", ol::itemtype::Appointment);
    ol::closeStore();
  }
};

TEST_P(CalendarChosenAgain, ARunEndedAnywhereConvergesOnTheRetry) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  installWithSharedEvent();
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  const long first = held();
  ASSERT_GT(first, 0);
  replaceTheCalendar();

  // The uninterrupted pass: every entry of both categories, the first run's included.
  const Trials trials(*this, home(), settings(), standins());
  std::vector<std::string> calls;
  const long expected = prepareTrials(trials, &calls);
  EXPECT_GT(expected, first);
  std::map<long, std::pair<long, long>> uninterrupted;
  {
    auto t = trials.fresh();
    EXPECT_EQ(trials.child(*t, {}).exitCode, 0);
    FoldersOf in(*t);
    uninterrupted = storedRows();
    Bsql_CloseDataBank();
  }
  ASSERT_EQ(long(uninterrupted.size()), expected);

  // Each move to another file up to the new calendar's first entries (the
  // profile's resets, the settings' save, the journal, the first items), then a
  // few later ones.
  size_t firstItem = calls.size();
  for (size_t i = 0; i < calls.size() && firstItem == calls.size(); ++i)
    if (calls[i].find("/standins/Outlook/") != std::string::npos && calls[i].find("/Calendar/") != std::string::npos)
      firstItem = i + 1;
  ASSERT_LT(firstItem, calls.size()) << "no entry written to the new calendar";
  std::vector<long> window, after;
  for (long p : killPoints(calls, 0))
    if (p <= long(firstItem) + 3 && (p == 1 || calls[size_t(p - 1)] != calls[size_t(p - 2)])) window.push_back(p);
  for (long p : killPoints(calls, 4))
    if (p > long(firstItem) + 3) after.push_back(p);

  const auto strict = testing::PowerCut::NamesNeedTheirFolderSynced, ext4 = testing::PowerCut::NamesKeptDataLost;
  // A kill at every point; in the window a power cut too, under the two models in turn.
  std::vector<std::pair<long, std::optional<testing::PowerCut>>> ends;
  for (size_t i = 0; i < window.size(); ++i)
    ends.insert(ends.end(), {{window[i], std::nullopt}, {window[i], i % 2 ? strict : ext4}});
  for (long p : after) ends.emplace_back(p, std::nullopt);
  long tried = 0, converged = 0;
  for (const auto& [point, model] : ends) {
    auto t = trials.fresh();
    const testing::TempDir stash;
    auto env = trials.shim(*t);
    env["PELLARY_CRASH_AT"] = std::to_string(point);
    std::string when = "kill before call " + std::to_string(point);
    if (model) {
      env["PELLARY_POWER_LOG"] = (stash.path() / "power.log").string();
      env["PELLARY_POWER_STASH"] = stash.path().string();
    }
    trials.child(*t, env);
    if (model) {
      testing::replayPowerCut(stash.path() / "power.log", t->dir.path(), *model);
      when = "power cut before call " + std::to_string(point) + ", " + testing::powerCutName(*model);
    }
    when += " (" + calls[size_t(point - 1)] + ")";
    ++tried;
    const long before = failureCount();
    if (!retryConverges(trials, *t, when, expected)) continue;
    FoldersOf in(*t);
    EXPECT_EQ(storedRows(), uninterrupted) << when << ": the profile differs from the uninterrupted pass's";
    Bsql_CloseDataBank();
    if (failureCount() == before) ++converged;
  }
  std::cout << "calendar chosen again " << GetParam().name << ": " << expected << " entries, " << calls.size()
            << " calls, " << tried << " ends tried, " << converged << " converged\n";
}

// A full disk without root: the write under a file-size limit that each file
// the run grows (the target's, the settings) meets half way, or that the
// entry journal and the databank's log pass; then the limit is lifted and
// the retry converges, every file readable.
TEST_P(CalendarTargets, AFullDiskLeavesNoTornFileAndTheRetryConverges) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the trials' traces come from the preloaded shim";
#endif
  const Trials trials(*this, home(), settings(), standins());
  std::vector<std::string> calls;
  installWithSharedEvent();
  const bool padded = padWithOwnEntries(40000);
  const long expected = prepareTrials(trials, &calls);
  // Each grown file's size before and after a complete run (a copy of the run above).
  std::map<std::string, std::pair<uintmax_t, uintmax_t>> grown;
  {
    auto t = trials.fresh();
    std::map<std::string, uintmax_t> before;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(t->dir.path(), ec))
      if (e.is_regular_file()) before[fs::relative(e.path(), t->dir.path()).string()] = e.file_size();
    ASSERT_EQ(trials.child(*t, {}).exitCode, 0);
    for (const auto& e : fs::recursive_directory_iterator(t->dir.path(), ec)) {
      if (!e.is_regular_file()) continue;
      const std::string name = fs::relative(e.path(), t->dir.path()).string();
      const uintmax_t was = before.count(name) ? before[name] : 0;
      if (e.file_size() > was) grown[name] = {was, e.file_size()};
    }
  }
  ASSERT_FALSE(grown.empty());
  if (std::getenv("PELLARY_CRASH_VERBOSE"))
    for (const auto& [name, sizes] : grown) std::cout << name << " " << sizes.first << " -> " << sizes.second << "\n";
  std::set<uintmax_t> limits;
  for (const auto& [name, sizes] : grown) limits.insert(sizes.first + (sizes.second - sizes.first) / 2);
  // The databank's log and the entry journal are gone by the end of a run: sizes they pass.
  for (uintmax_t l : {uintmax_t(512), uintmax_t(4096), uintmax_t(65536)}) limits.insert(l);
  long failed = 0;
  for (uintmax_t limit : limits) {
    auto t = trials.fresh();
    const testing::ToolRun limited = trials.child(*t, {{"PELLARY_CRASH_FSIZE", std::to_string(limit)}});
    std::string names;
    for (const auto& [name, sizes] : grown)
      if (sizes.second > limit && sizes.first <= limit) names += " " + name;
    const std::string when = "file size limit " + std::to_string(limit) + " (reached by" + names + ")";
    if (limited.exitCode != 0) {
      ++failed;
      if (std::getenv("PELLARY_CRASH_VERBOSE")) std::cout << when << ": " << limited.out << limited.err << "\n";
      // The error took the error road (the user was told, the log has it),
      // or a settings save that failed kept the user on the page.
      if (limited.err.find("stayed on the calendar page") == std::string::npos) {
        EXPECT_NE(limited.err.find("message: An error has occurred"), std::string::npos) << when << "\n" << limited.err;
        EXPECT_TRUE(fs::exists(t->home() / "LY98ERR.log")) << when;
      }
    }
    retryConverges(trials, *t, when, expected);
  }
  EXPECT_GT(failed, 0) << "no limit failed the run";
  (void)padded;
  std::cout << "disk full " << GetParam().name << ": " << limits.size() << " limits, " << failed << " failed the run\n";
}

// Another program holds the databank's write lock for a second, from the
// moment the pass starts or from the target's first entry: the run waits it
// out and completes.
TEST_P(CalendarTargets, ALockHeldBrieflyByAnotherProgramIsWaitedOut) {
  installWithSharedEvent();
  const fs::path bank = paths::resolve(paths::programFolder(), Breg_GetRegSetting("Support", "Name"));
  struct Locker {
    QProcess p;
    void take(const fs::path& db) {
      p.start("python3", {"-c",
                          "import sqlite3,sys,time\n"
                          "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                          "c.execute('BEGIN EXCLUSIVE')\n"
                          "print('held',flush=True)\n"
                          "time.sleep(1)\n"
                          "c.execute('COMMIT')\n",
                          QString::fromStdString(db.string())});
      ASSERT_TRUE(p.waitForReadyRead(20000)) << p.readAllStandardError().toStdString();
    }
    ~Locker() { p.waitForFinished(20000); }
  };

  // Held as the calendar page's Next starts the pass.
  {
    Locker lock;
    run([&] { addCategory(kCup); }, [&] { lock.take(bank); });
    finishedRun("lock at the pass's start");
    expectInStep("lock at the pass's start");
  }
  // Held from the first entry the target takes, over the rest of the pass and the commit.
  {
    Locker lock;
    bool taken = false;
    platform::standins::onEntryTaken([&] {
      if (!taken) lock.take(bank);
      taken = true;
    });
    run([&] { addCategory(kChampions); });
    platform::standins::onEntryTaken(nullptr);
    finishedRun("lock at the first entry");
    expectInStep("lock at the first entry");
    if (GetParam().datesPlat != 1) {  // Quoll counts its entries in its own module
      EXPECT_TRUE(taken);
    }
  }
  EXPECT_EQ(held(), bothCategories);
}

bool CalendarTargets::padWithOwnEntries(int n) {
  const std::string name = GetParam().name;
  auto title = [](int i) { return std::string(kOwnEntry) + " " + std::to_string(i); };
  if (name == "Notes") {
    const fs::path f = nt::databasePath("", kNotesFile);
    nt::Database db = nt::readDatabase(f);
    for (int i = 0; i < n; ++i) db.entries.push_back({1990, 1, 1 + i % 28, 1990, 1, 1 + i % 28, title(i), "mine"});
    nt::writeDatabase(f, db);
  } else if (name == "DayTimer") {
    const fs::path f = dt::databaseFile(kDayTimerDb);
    dt::DatabaseContent db = dt::readDatabase(f);
    for (int i = 0; i < n; ++i)
      db.entries.push_back({"own" + std::to_string(i), 32874.0 + i % 28, 32874.0 + i % 28, i, title(i)});
    dt::writeDatabase(f, db);
  } else if (name == "Organizer") {
    const fs::path f = org::filePath(kOrganizerFile);
    org::OrganizerFile file = org::readFile(f);
    for (int i = 0; i < n; ++i)
      file.entries.push_back({"CAL1", 0, 9, 1 + i % 28, 1, 1990, 1 + i % 28, 1, 1990, title(i)});
    org::writeFile(f, file);
  } else if (name == "Series5") {
    const fs::path f = psi::devicePath(install::kSeries5DemoAgenda);
    std::vector<psi::AgendaEntry> entries = psi::readAgendaFile(f);
    for (int i = 0; i < n; ++i)
      entries.push_back({int32_t(i + 1), 32874.0 + i % 28, 32874.0 + i % 28, false, false, false, "", title(i)});
    psi::writeAgendaFile(f, entries, n + 1);
  } else if (name == "Palm") {
    std::vector<standins::palm::DatebookEntry> entries;
    for (int i = 0; i < n; ++i)
      entries.push_back({int16_t(1 + i % 28), 1, 1990, int16_t(1 + i % 28), 1, 1990, title(i), "mine"});
    standins::palm::writeDatebook(standins::palm::datebookFile(standins::palm::users().at(0)), entries);
  } else {
    return false;
  }
  own = n;
  return true;
}

// --- the targets -------------------------------------------------------------

void noPreparation(CalendarTargets&) {}

void outlookWrite(CalendarTargets& t) {
  t.keepTheCalendarWhenOutlookOpens();
  t.current<frmOutlook>().cmdNext_Click();
  if (Bmm_CurrentPage() == datesPlatPage(3)) t.current<frmOutlook>().guide()->cmdContinue_Click();
}
std::vector<std::string> outlookEntries(CalendarTargets&) {
  // A new Outlook process, through its object model.
  ol::closeStore();
  auto app = platform::automation::createObject(ol::kApplicationClass);
  auto mapi = app->call("GetNamespace", {Variant(std::string("MAPI"))}).toObject();
  auto calendar = mapi->call("GetDefaultFolder", {Variant(int32_t(9))}).toObject();
  auto items = calendar->call("Items").toObject();
  std::vector<std::string> out;
  const int32_t n = items->call("Count").toLong();
  for (int32_t i = 1; i <= n; ++i) {
    auto item = items->call("Item", {Variant(i)}).toObject();
    out.push_back(item->call("Subject").toString() + "|" + day(item->call("Start").toDouble()));
  }
  return out;
}

void palmWrite(CalendarTargets& t) {
  frmPilot& pilot = t.current<frmPilot>();
  auto* users = pilot.findChild<QListWidget*>("lstPilotUsers");
  ASSERT_NE(users, nullptr);
  users->setCurrentRow(0);
  emit users->itemClicked(users->item(0));
  pilot.cmdNext_Click();
}
std::vector<std::string> palmEntries(CalendarTargets&) {
  std::vector<std::string> out;
  const auto user = standins::palm::users().at(0);
  for (const auto& e : standins::palm::readDatebook(standins::palm::datebookFile(user)))
    out.push_back(e.title + "|" + std::to_string(e.startYear) + "-" + std::to_string(e.startMonth) + "-" +
                  std::to_string(e.startDay));
  return out;
}

void series3Prepare(CalendarTargets&) {
  // The device holds an empty agenda: the header and the first-record offset.
  const fs::path agenda = psi::devicePath(kSeries3Agenda);
  fs::create_directories(agenda.parent_path());
  std::ofstream(agenda, std::ios::binary) << std::string(18, '\x5A') + std::string("\x14\x00", 2);
}
void series3Write(CalendarTargets& t) {
  frmPsion3Agenda& page = t.current<frmPsion3Agenda>();
  page.txtAgendaName->setText(kSeries3Agenda);
  for (int i = 0; i < 200 && page.Status->currentMessage() != "Connected"; ++i) Bps3().doEvents();
  ASSERT_EQ(page.Status->currentMessage().toStdString(), "Connected");
  page.cmdNext->click();
}
std::vector<std::string> series3Entries(CalendarTargets&) {
  quoll::AgendaFile file;
  std::vector<std::string> out;
  if (file.OpenFile(psi::devicePath(kSeries3Agenda)) != 0) return {"unreadable agenda"};
  while (file.ReadNextEntry() == 0)
    if (file.recordType() != quoll::AgendaFile::Deleted && file.entry().hasDate)
      out.push_back(file.entry().text + "|" + std::to_string(file.entry().day));
  return out;
}

void series5Write(CalendarTargets& t) {
  frmPsion5& page = t.current<frmPsion5>();
  page.txtAgendaName->setText(install::kSeries5DemoAgenda);
  for (int i = 0; i < 200 && !page.cmdNext->isEnabled(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(page.cmdNext->isEnabled()) << "the device connects";
  page.cmdNext->click();
}
std::vector<std::string> series5Entries(CalendarTargets&) {
  std::vector<std::string> out;
  for (const auto& e : psi::readAgendaFile(psi::devicePath(install::kSeries5DemoAgenda)))
    out.push_back(firstLine(e.text) + "|" + day(e.start));
  return out;
}

void organizerPrepare(CalendarTargets&) {
  // Organizer 99.1 with one file in its list of recent files.
  platform::settings::writeValue(platform::settings::Root::CurrentUser, "Software\\Lotus\\Organizer\\99.1\\Settings",
                                 "File1", kOrganizerFile);
  org::OrganizerFile f;
  f.password = "sesame";
  f.sections = {{0, "CAL1", "Calendar"}, {0, "CAL2", "Work"}, {1, "Anniversary", "Birthdays"}};
  org::writeFile(org::filePath(kOrganizerFile), f);
}
void organizerWrite(CalendarTargets& t) {
  frmOrgDetails& page = t.current<frmOrgDetails>();
  // The user's own file, listed after the demo's.
  if (!page.lstFiles->isHidden()) {
    const auto mine = page.lstFiles->findItems(kOrganizerFile, Qt::MatchExactly);
    ASSERT_EQ(mine.size(), 1);
    page.lstFiles->setCurrentItem(mine.front());
  }
  page.txtPassword->setText("sesame");
  page.chkKeepPassword->setChecked(true);
  page.cmdNext_Click();
  if (page.step() == 1) {
    page.lstSections->setCurrentRow(1);
    page.cboDispTime->setCurrentIndex(3);  // 10:00
    page.cmdNext_Click();
  }
}
std::vector<std::string> organizerEntries(CalendarTargets&) {
  std::vector<std::string> out;
  for (const auto& e : org::readFile(org::filePath(kOrganizerFile)).entries) {
    if (e.text.rfind(kOwnEntry, 0) != 0) {
      EXPECT_EQ(e.hour, 10) << e.text;  // the hour picked in the first run
    }
    out.push_back(firstLine(e.text) + "|" + std::to_string(e.startYear) + "-" + std::to_string(e.startMonth) + "-" +
                  std::to_string(e.startDay));
  }
  return out;
}

void notesPrepare(CalendarTargets&) { nt::writeDatabase(nt::databasePath("", kNotesFile), {"pw", {}}); }
void notesWrite(CalendarTargets& t) {
  frmLotusSelect& page = t.current<frmLotusSelect>();
  if (page.txtUserFile->isEnabled()) page.txtUserFile->setText(kNotesFile);
  page.txtPassword->setText("pw");
  page.chkKeepPassword->setChecked(true);
  page.cmdNext_Click();
}
std::vector<std::string> notesEntries(CalendarTargets&) {
  std::vector<std::string> out;
  for (const auto& e : nt::readDatabase(nt::databasePath("", kNotesFile)).entries)
    out.push_back(e.title + "|" + std::to_string(e.startYear) + "-" + std::to_string(e.startMonth) + "-" +
                  std::to_string(e.startDay));
  return out;
}

void dayTimerPrepare(CalendarTargets&) {
  dt::writeDatabase(dt::databaseFile(kDayTimerDb), {});
  fs::create_directories(dt::windowsFolder());
  std::ofstream(dt::windowsFolder() / "daytimer.ini", std::ios::binary)
      << "[LastPaths]\r\nPath0=C:\\DT\r\nDatabaseName0=Home\r\n";
}
void dayTimerWrite(CalendarTargets& t) {
  frmDayTimersSelect& page = t.current<frmDayTimersSelect>();
  page.lstFiles->setCurrentRow(0);
  t.answer = mb::Yes;  // the database shown is the right one
  page.cmdNext_Click();
  t.answer = mb::OK;
}
std::vector<std::string> dayTimerEntries(CalendarTargets&) {
  std::vector<std::string> out;
  for (const auto& e : dt::readDatabase(dt::databaseFile(kDayTimerDb)).entries)
    out.push_back(firstLine(e.text) + "|" + day(e.start));
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, CalendarTargets,
                         ::testing::Values(Target{"Outlook", 3, 2, noPreparation, outlookWrite, outlookEntries},
                                           Target{"Palm", 12, 0, noPreparation, palmWrite, palmEntries},
                                           Target{"Series3", 1, 0, series3Prepare, series3Write, series3Entries},
                                           Target{"Series5", 15, 0, noPreparation, series5Write, series5Entries},
                                           Target{"Organizer", 6, 0, organizerPrepare, organizerWrite,
                                                  organizerEntries},
                                           Target{"Notes", 9, 2, notesPrepare, notesWrite, notesEntries},
                                           Target{"DayTimer", 4, 2, dayTimerPrepare, dayTimerWrite, dayTimerEntries}),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(LocalOutlook, CalendarChosenAgain,
                         ::testing::Values(Target{"Outlook", 3, 2, noPreparation, outlookWrite, outlookEntries}),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellary
