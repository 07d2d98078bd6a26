// The Outlook target on a user's own CalDAV account, run after run as a user
// runs it: the account named by the server's bare address and an e-mail user
// name, answers lost on the way back, a run killed just after the server took
// an entry, a calendar deleted by another client, the user's own entries
// beside ours. After each run the calendar is read with the python caldav
// library: every entry the profile says is written is there once, and nothing
// of the user's is touched.
#include <QApplication>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/frmEventPreview.h"
#include "standins/outlook/caldav_files.h"
#include "standins/outlook/outlook_automation.h"
#include "support/dav_servers.h"
#include "support/fault_proxy.h"
#include "support/stored_profile.h"
#include "system_walk.h"

namespace pellary {
namespace {

using testing::DavKind;
using testing::FaultProxy;

constexpr const char* kCup = "Cup rounds";
constexpr const char* kChampions = "Champions Cup";
constexpr const char* kCategory = "Pellary Almoner dates";
constexpr const char* kUser = "alice@example.org";
constexpr const char* kPassword = "secret";

// The Outlook target run after run, the profile read back after each.
class OutlookWalk : public SystemWalk {
 protected:
  // The run's choices, then the Outlook page, driven to its end. A retry
  // may find nothing left to do: every entry in flight when the run before
  // ended may have landed.
  void run(const std::function<void()>& choose, bool retry = false) {
    start();
    toSelection();
    choose();
    selectionScreen().cmdNext_Click();
    if (retry && Bmm_CurrentPage() == page::NoChanges) return;
    ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
    current<frmManager2>().cmdNext_Click();
    if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
    messages.clear();
    // A run the error reporter ends says why in the test's output.
    try {
      writeToOutlook();
    } catch (const ProgramEnded&) {
      for (const MessageRequest& m : messages) std::cerr << "the run ended, told: " << m.text << "\n";
      throw;
    }
  }
  // A run that the error reporter ended: the user was told.
  // The end of a retry run.
  void retried(const char* when) {
    if (Bmm_CurrentPage() == page::NoChanges)
      endRun();
    else
      finishedRun(when);
  }
  void failedRun(const char* when, const std::string& told) {
    bool reported = false;
    for (const MessageRequest& m : messages)
      reported = reported || (m.text.rfind("An error has occurred", 0) == 0 && m.text.find(told) != std::string::npos);
    EXPECT_TRUE(reported) << when << ": " << ::testing::PrintToString(messages.size()) << " messages";
    messages.clear();
    endRun();
  }

  // The category chosen with its tickets entries, through its options
  // dialog: "Tickets on sale" ticked, then the dialog's add.
  void addWithTickets(const std::string& text) {
    Found f;
    pickCategory(text, f);
    if (HasFatalFailure()) return;
    frmManagerMain& s = selectionScreen();
    bool ticked = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<frmEventPreview*>(QApplication::activeModalWidget());
      if (!dialog) return;
      auto* onSale = dialog->findChild<QCheckBox*>("chkOnSale");
      if (onSale && onSale->isEnabled() && !onSale->isChecked()) onSale->click();
      ticked = onSale && onSale->isChecked();
      dialog->findChild<QPushButton*>("cmdOk")->click();
    });
    s.mnuPPreview_Click();
    ASSERT_TRUE(ticked) << text << ": no tickets to tick";
    ASSERT_TRUE(s.selectedItems().exists(chosenCategoryKey(f.tab, f.key))) << text;
  }

  // An event whose title and note begin and end with white space, as the
  // update data loads them: the note of a dialling prefix without a country
  // code starts with a space.
  static void spacedOut(int32_t eventID) {
    dao::Database db = openBank();
    db.execute(
        "UPDATE Event SET Title = ' ' || Title || '\t', Memo = '', MemoLong = '', URL = '', TelCountry = '', "
        "TelPrefix = '020', Tel = '555 0100 ' WHERE EventID = " +
        std::to_string(eventID));
  }
  // The events of a category in the databank, first by date.
  static std::vector<int32_t> eventsOf(const std::string& category) {
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset(
        "SELECT DISTINCT Event.EventID, Event.StartDate FROM Event INNER JOIN EventCat ON Event.EventID = EventCat.EventID INNER JOIN Tertiary "
        "ON EventCat.CatID = Tertiary.CatID WHERE Tertiary.TertiaryName = '" +
        category + "' ORDER BY Event.StartDate, Event.EventID");
    std::vector<int32_t> out;
    for (; !rs.eof(); rs.moveNext()) out.push_back(rs["EventID"].value().toLong());
    return out;
  }

  // The local calendar the program wrote to goes between runs (afterwards
  // runs with the store closed, given the gone folder's parent): the next run
  // says so, the user keeps the calendar in view, and it receives every entry
  // the profile has as written, once, beside the run's own.
  void localCalendarGoneWalk(const std::function<void(const std::string& parent)>& afterwards);

  // The IDs of the entries the stored profile says are written.
  static std::multiset<std::string> profileIDs() {
    std::multiset<std::string> out;
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset("SELECT Status, PlatMisc FROM ProfileEventList WHERE ProfileID = 1");
    for (; !rs.eof(); rs.moveNext()) {
      const long status = rs["Status"].value().toLong();
      const Variant v = rs["PlatMisc"].value();
      const std::string ids = v.isNull() ? std::string() : v.toString();
      const size_t caret = ids.find('^');
      if (status & 0x0004) out.insert(ids.substr(0, caret));
      if (status & 0x0040) out.insert(caret == std::string::npos ? std::string() : ids.substr(caret + 1));
    }
    return out;
  }
};

class CalDavWalk : public OutlookWalk, public ::testing::WithParamInterface<DavKind> {
 protected:
  void SetUp() override {
    OutlookWalk::SetUp();
    if (!testing::davServerInstalled(GetParam())) GTEST_SKIP() << testing::davKindName(GetParam()) << " is missing";
  }
  void TearDown() override {
    OutlookWalk::TearDown();
    proxy.reset();
    server.reset();
  }

  // The calendar the program wrote to is deleted on the server and a new one
  // made; the next run (adding a category) says the calendar is gone and
  // writes to the new one. Its address, or "" where the run ended.
  std::string chooseAnotherCalendar(const std::string& gone) {
    if (!server->deleteCollection(gone)) {
      ADD_FAILURE() << "the calendar could not be deleted";
      return {};
    }
    const std::string holidays = server->makeCalendar("holidays", "Holidays");
    if (holidays.empty()) {
      ADD_FAILURE() << "no calendar made";
      return {};
    }
    for (const std::string& preset : server->presetCalendars()) server->deleteCollection(preset);
    try {
      run([&] { addCategory(kChampions); });
    } catch (const ProgramEnded&) {
      for (const MessageRequest& m : messages) ADD_FAILURE() << m.text;
      return {};
    }
    if (messages.empty()) {
      ADD_FAILURE() << "the run did not say the calendar is gone";
      return {};
    }
    EXPECT_EQ(messages.front().text.rfind(kOutlookCalendarGone, 0), 0u) << messages.front().text;
    EXPECT_NE(messages.front().text.find(server->hrefOf(gone)), std::string::npos) << messages.front().text;
    messages.erase(messages.begin());
    return holidays;
  }

  // A fresh demo installation whose Outlook is the user's account, named by
  // the server's bare address, reached through a proxy that can lose answers.
  void installOnServer() {
    installDemo(3);
    server = testing::makeDavServer(GetParam(), kUser, kPassword);
    ASSERT_TRUE(server && server->start()) << testing::davKindName(GetParam()) << " did not start";
    proxy = std::make_unique<FaultProxy>(server->port());
    ASSERT_NE(proxy->port(), 0);
    testing::writeFile(standins() / "Outlook" / "caldav.conf", "url = " + proxy->proxied(server->root()) +
                                                                   "\nuser = " + kUser + "\npassword = " + kPassword +
                                                                   "\ntimeout = 20\n");
  }

  // A first run on a fresh installation that writes the cup's rounds and the
  // holidays of two countries, some of them shared.
  void firstRunWithHolidays() {
    installOnServer();
    run([&] {
      addCategory(kCup);
      addCategory("France");
      addCategory("Canada");
    });
    finishedRun("first run");
  }

  // Every event of the account as the library reads it, by UID.
  std::map<std::string, testing::LibraryEvent> onServer() {
    testing::LibraryRead read = testing::readWithCaldavLibrary(server->principal(), kUser, kPassword);
    EXPECT_TRUE(read.ok()) << read.error;
    std::map<std::string, testing::LibraryEvent> out;
    for (const auto& c : read.calendars)
      for (const auto& e : c.events) EXPECT_TRUE(out.emplace(e.uid, e).second) << "UID twice: " << e.uid;
    return out;
  }
  static bool ours(const testing::LibraryEvent& e) {
    return std::find(e.categories.begin(), e.categories.end(), kCategory) != e.categories.end();
  }

  // The account and the profile agree: each written entry once, by its ID,
  // and nothing else of ours; the user's own entries as they were.
  void expectInStep(const char* when) {
    const std::multiset<std::string> ids = profileIDs();
    const auto events = onServer();
    std::set<std::string> mine;
    std::set<std::string> days;
    for (const auto& [uid, e] : events) {
      if (own.count(uid)) {
        EXPECT_EQ(e.summary, own.at(uid)) << when << ": the user's own entry changed";
        continue;
      }
      EXPECT_TRUE(ours(e)) << when << ": " << e.summary;
      mine.insert(uid);
      EXPECT_TRUE(days.insert(e.summary + "|" + e.dtstart).second) << when << ": twice " << e.summary;
    }
    for (const auto& [uid, summary] : own) EXPECT_TRUE(events.count(uid)) << when << ": the user's " << summary;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << when;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), mine) << when;
    EXPECT_GT(mine.size(), 0u) << when;
  }

  // The collection the program writes to, as a URL of the server itself.
  std::string targetCalendar() {
    const std::string saved = Breg_GetRegSetting("Settings", "OutlookFolder");
    EXPECT_EQ(saved.rfind("CALDAV:", 0), 0u) << saved;
    return server->origin() + saved.substr(7);
  }
  // The user gives one of our entries a place, with another client.
  void givePlace(const testing::LibraryEvent& e) {
    const std::string url = server->origin() + server->hrefOf(e.href);
    testing::DavReply stored = server->request("GET", url);
    ASSERT_TRUE(stored.ok()) << stored.status << " " << url;
    std::string text = stored.body;
    if (text.find("\r\n") == std::string::npos)
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    text.insert(text.find("END:VEVENT"), "LOCATION:Town hall\r\n");
    testing::DavReply changed = server->request("PUT", url, text, {"Content-Type: text/calendar; charset=utf-8"});
    ASSERT_TRUE(changed.ok()) << changed.status << " " << changed.body;
  }

  // Each title and day once among the account's entries.
  void expectOnceEach(const char* when) {
    std::set<std::string> days;
    for (const auto& [uid, e] : onServer())
      EXPECT_TRUE(days.insert(e.summary + "|" + e.dtstart).second) << when << ": twice " << e.summary;
  }

  // The title of an event's newest version, white space off its ends as
  // iCalendar reads a value.
  static std::string titleOf(int32_t eventID) {
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset("SELECT Title FROM Event WHERE EventID = " + std::to_string(eventID) +
                                         " ORDER BY Version DESC");
    if (rs.eof()) return {};
    std::string t = rs["Title"].value().toString();
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    return t;
  }

  // The profile row by row against the account: each entry a row holds as
  // written stands there under its ID, with its event's title and the day
  // the row says, and so does its tickets entry; every entry of ours is held
  // by exactly one row; the user's own entries are as they were.
  void expectRows(const std::string& when) {
    const auto events = onServer();
    std::map<std::string, int> held;
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset(
        "SELECT EventID, Status, PlatMisc, DateUsed, AuxDate FROM ProfileEventList WHERE ProfileID = 1");
    int rows = 0;
    for (; !rs.eof(); rs.moveNext()) {
      const int32_t event = rs["EventID"].value().toLong();
      const long status = rs["Status"].value().toLong();
      const Variant v = rs["PlatMisc"].value();
      const std::string ids = v.isNull() ? std::string() : v.toString();
      // A row may hold its tickets entry alone, where the user kept only that.
      if (!(status & 0x0044)) continue;
      ++rows;
      const size_t caret = ids.find('^');
      const std::string title = titleOf(event);
      const auto check = [&](const std::string& id, const char* what, double day, bool tickets) {
        SCOPED_TRACE(when + ": event " + std::to_string(event) + " \"" + title + "\", " + what + " " + id);
        const auto it = events.find(id);
        if (it == events.end()) {
          ADD_FAILURE() << "the profile holds it as written; the account has no such entry";
          return;
        }
        ++held[id];
        EXPECT_NE(it->second.summary.find(title), std::string::npos) << it->second.summary;
        EXPECT_EQ(it->second.summary.rfind("Tickets: ", 0) == 0, tickets) << it->second.summary;
        EXPECT_EQ(it->second.dtstart, isoDate(day)) << it->second.summary;
      };
      if (status & 0x0004) check(ids.substr(0, caret), "entry", rs["DateUsed"].value().toDouble(), false);
      if (status & 0x0040) {
        EXPECT_NE(caret, std::string::npos) << when << ": event " << event << " has tickets without an ID";
        if (caret != std::string::npos)
          check(ids.substr(caret + 1), "tickets entry", rs["AuxDate"].value().toDouble(), true);
      }
    }
    EXPECT_GT(rows, 0) << when;
    for (const auto& [uid, e] : events) {
      if (own.count(uid)) {
        EXPECT_EQ(e.summary, own.at(uid)) << when << ": the user's own entry changed";
        continue;
      }
      EXPECT_EQ(held[uid], 1) << when << ": " << e.summary << " on " << e.dtstart << " held by " << held[uid]
                              << " rows of the profile";
    }
    for (const auto& [uid, summary] : own) EXPECT_TRUE(events.count(uid)) << when << ": the user's " << summary;
  }

  // An entry of the user's own, made with another client.
  void putOwn(const std::string& calendar, const std::string& uid, const std::string& summary, const std::string& day) {
    ASSERT_TRUE(server->put(calendar + uid + ".ics",
                            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//other//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
                                "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:" + day + "\r\nSUMMARY:" + summary +
                                "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
    own[uid] = summary;
  }

  std::unique_ptr<testing::DavServer> server;
  std::unique_ptr<FaultProxy> proxy;
  std::map<std::string, std::string> own;  // the user's own entries: UID to title
};

// The server stores an entry but its answer is lost (a gateway answers 504):
// the run ends with the message, and the retry takes the entry as written.
TEST_P(CalDavWalk, AnEntryWhoseAnswerWasLostIsNotWrittenAgain) {
  installOnServer();
  proxy->failAfterStored("PUT", ".ics", 1, FaultProxy::Fault::GatewayTimeout);
  EXPECT_THROW(run([&] { addCategory(kCup); }), ProgramEnded);
  failedRun("lost answer", "(504");
  EXPECT_EQ(proxy->faults(), 1);
  // The entries in flight with it were answered.
  EXPECT_GT(proxy->mostAtOnce(), 1) << "the entries went one at a time";
  EXPECT_GE(onServer().size(), 1u) << "the server took the entry whose answer was lost";

  run([&] { addIfMissing(kCup); }, true);
  retried("retry");
  expectInStep("retry");

  // Removing the category takes every entry of ours off again, by its ID.
  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  EXPECT_TRUE(profileIDs().empty());
  EXPECT_TRUE(onServer().empty());
}

// Another client puts an item of its own where a new entry of ours goes,
// after the run chose the name and before its request arrives: the server
// refuses ours (412) and the run ends with the message. The retry's profile
// holds none of the refused entry, only what the server holds of ours: the
// entry is written anew beside the other client's item, which stays.
TEST_P(CalDavWalk, AnEntryRefusedForAnotherClientsItemIsNotTakenAsWritten) {
  installOnServer();
  proxy->callFirst("PUT", ".ics", 1, [&](const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string name = target.substr(slash + 1);
    putOwn(server->origin() + target.substr(0, slash + 1), name.substr(0, name.size() - 4), "Theirs", "20270310");
  });
  EXPECT_THROW(run([&] { addCategory(kCup); }), ProgramEnded);
  failedRun("refused", "another program's item");
  ASSERT_EQ(own.size(), 1u);

  run([&] { addIfMissing(kCup); }, true);
  retried("retry");
  expectInStep("retry");
  EXPECT_FALSE(profileIDs().count(own.begin()->first)) << "the profile takes the other client's item for ours";
}

// The user's own entry with the title and day of one of ours stays when the
// category goes; so does one changed by another client while the run deletes.
TEST_P(CalDavWalk, OnlyTheProgramsOwnEntriesAreDeleted) {
  installOnServer();
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  expectInStep("first run");
  const std::string calendar = targetCalendar();
  const auto events = onServer();
  ASSERT_GE(events.size(), 2u);
  const testing::LibraryEvent twin = events.begin()->second;
  putOwn(calendar, "own-twin", twin.summary,
         twin.dtstart.substr(0, 4) + twin.dtstart.substr(5, 2) + twin.dtstart.substr(8, 2));
  putOwn(calendar, "own-other", "Dentist", "20270310");
  // The user adds a place to another of ours: it is theirs now.
  auto edited = std::next(events.begin());
  givePlace(edited->second);
  own[edited->first] = edited->second.summary;

  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  const auto left = onServer();
  EXPECT_EQ(left.size(), 3u);
  for (const auto& [uid, summary] : own) EXPECT_TRUE(left.count(uid)) << summary;
  // The entry the user changed is still on the account: the profile keeps it.
  EXPECT_EQ(profileIDs(), std::multiset<std::string>{edited->first});
}

// Another client deletes the calendar between runs: the wizard says so, the
// user picks another, and the write goes there; nothing else is made.
TEST_P(CalDavWalk, ACalendarDeletedBetweenRunsIsChosenAgain) {
  firstRunWithHolidays();
  pickerShown = 0;
  const std::string first = targetCalendar();
  std::set<std::string> firstDays;
  for (const auto& [uid, e] : onServer()) firstDays.insert(e.summary + "|" + e.dtstart);
  // Cyrus keeps the user's default calendar from being deleted.
  if (GetParam() == DavKind::Cyrus) GTEST_SKIP() << "the server refuses to delete its default calendar";
  const std::string holidays = chooseAnotherCalendar(first);
  if (holidays.empty()) return;
  EXPECT_EQ(pickerShown, 1);
  finishedRun("second run");
  EXPECT_EQ(ol::canonicalHref(server->hrefOf(targetCalendar())), ol::canonicalHref(server->hrefOf(holidays)));
  testing::LibraryRead read = testing::readWithCaldavLibrary(server->principal(), kUser, kPassword);
  ASSERT_TRUE(read.ok()) << read.error;
  std::vector<std::string> calendars;
  for (const auto& c : read.calendars) calendars.push_back(server->hrefOf(c.url));
  EXPECT_EQ(calendars, std::vector<std::string>{server->hrefOf(holidays)}) << "no calendar made on the way";
  ASSERT_TRUE(read.byName("Holidays"));
  EXPECT_FALSE(read.byName("Holidays")->events.empty());
  for (const auto& e : read.byName("Holidays")->events) EXPECT_TRUE(ours(e)) << e.summary;
  // The new calendar holds every entry the profile has as written, once:
  // those of the first run too.
  std::set<std::string> there, days;
  for (const auto& e : read.byName("Holidays")->events) {
    there.insert(e.uid);
    EXPECT_TRUE(days.insert(e.summary + "|" + e.dtstart).second) << "twice " << e.summary;
  }
  const std::multiset<std::string> ids = profileIDs();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), there);
  for (const std::string& day : firstDays) EXPECT_TRUE(days.count(day)) << "the first run's " << day;

  // A run with nothing new finds everything written.
  start();
  toSelection();
  selectionScreen().cmdNext_Click();
  EXPECT_EQ(Bmm_CurrentPage(), page::NoChanges);
  endRun();
  EXPECT_EQ(onServer().size(), there.size());
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavWalk, ::testing::ValuesIn(testing::davKinds()),
                         [](const auto& info) { return testing::davKindName(info.param); });

// --- the local calendar chosen again ---------------------------------------------

// Another program replaces the calendar the program wrote to.
TEST_F(OutlookWalk, ALocalCalendarChosenAgainReceivesEveryWrittenEntry) {
  localCalendarGoneWalk(
      [](const std::string& parent) { ol::store().addFolder(parent, "Calendar", ol::itemtype::Appointment); });
}

// The default calendar's folder is deleted and nothing takes its place: the
// stand-in makes it anew, empty, as Outlook always has its default calendar,
// and the run goes on as for any calendar chosen again.
TEST_F(OutlookWalk, TheLocalDefaultCalendarDeletedIsMadeAnewAndReceivesEveryWrittenEntry) {
  localCalendarGoneWalk([](const std::string&) {});
}

void OutlookWalk::localCalendarGoneWalk(const std::function<void(const std::string& parent)>& afterwards) {
  installDemo(3);
  // The holidays of two countries, some of them shared.
  run([&] {
    addCategory(kCup);
    addCategory("France");
    addCategory("Canada");
  });
  finishedRun("first run");
  const std::string saved = Breg_GetRegSetting("Settings", "OutlookFolder");
  std::set<std::string> firstDays;
  {
    ol::closeStore();
    ol::Folder& cal = *ol::store().defaultFolder(ol::defaultfolder::Calendar);
    EXPECT_EQ(cal.entryID, saved);
    for (const ol::Appointment& a : ol::store().items(cal.entryID))
      firstDays.insert(a.subject + "|" + isoDate(a.start));
    ASSERT_GE(firstDays.size(), 2u);
    const std::string parent = cal.parentID;
    fs::remove_all(cal.dir);
    ol::closeStore();
    afterwards(parent);
    ol::closeStore();
  }

  run([&] { addCategory(kChampions); });
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().text.rfind(kOutlookCalendarGone, 0), 0u) << messages.front().text;
  messages.erase(messages.begin());
  finishedRun("second run");
  ol::closeStore();
  ol::Folder& now = *ol::store().defaultFolder(ol::defaultfolder::Calendar);
  EXPECT_NE(now.entryID, saved);
  std::set<std::string> there, days;
  for (const ol::Appointment& a : ol::store().items(now.entryID)) {
    there.insert(a.entryID);
    EXPECT_TRUE(days.insert(a.subject + "|" + isoDate(a.start)).second) << "twice " << a.subject;
  }
  const std::multiset<std::string> ids = profileIDs();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), there);
  for (const std::string& day : firstDays) EXPECT_TRUE(days.count(day)) << "the first run's " << day;
  EXPECT_GT(days.size(), firstDays.size()) << "the run's own entries";

  // A run with nothing new finds everything written.
  start();
  toSelection();
  selectionScreen().cmdNext_Click();
  EXPECT_EQ(Bmm_CurrentPage(), page::NoChanges);
  endRun();
  EXPECT_EQ(ol::store().items(ol::store().defaultFolder(ol::defaultfolder::Calendar)->entryID).size(), there.size());
}

// An event whose title and note begin and end with white space: its entry is
// the program's own when the folder is read afresh (its items record gone),
// so the removal deletes it and an update leaves nothing beside its new one.
TEST_F(OutlookWalk, AnEntryWithSpacesAtItsEndsIsTheProgramsOwnReadAfresh) {
  installDemo(3);
  const std::vector<int32_t> cup = eventsOf(kCup);
  ASSERT_GE(cup.size(), 2u);
  spacedOut(cup[0]);
  const auto afresh = [] {
    ol::closeStore();
    std::error_code ec;
    fs::remove(calendarFolder().dir / ".outlook-items", ec);
    ol::closeStore();
  };
  const auto titles = [] {
    std::multiset<std::string> out;
    for (const ol::Appointment& a : ol::store().items(calendarFolder().entryID)) out.insert(a.subject);
    return out;
  };
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  const size_t written = titles().size();
  ASSERT_GE(written, 2u);
  afresh();
  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  afresh();
  EXPECT_TRUE(titles().empty()) << "kept: " << ::testing::PrintToString(titles());
  EXPECT_TRUE(profileIDs().empty());

  run([&] { addCategory(kCup); });
  finishedRun("re-add");
  afresh();
  bringVersion2(cup[0], 1);
  run([] {});
  finishedRun("update");
  afresh();
  const std::multiset<std::string> now = titles();
  EXPECT_EQ(now.size(), written) << ::testing::PrintToString(now);
  for (const std::string& t : now) EXPECT_EQ(t.find("\t"), std::string::npos) << "the old entry beside the new: " << t;
  const std::multiset<std::string> ids = profileIDs();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), written);
}

// --- every server a user may have ------------------------------------------------

// The walks below run on every server tried: what each adds to an item when it
// stores it (SOGo's CLASS, Cyrus' own serialisation) never makes an entry of
// ours someone else's.
class CalDavServerWalk : public CalDavWalk {
 protected:
  // The entries of ours the profile holds as written, with their events.
  static std::map<std::string, int32_t> writtenEvents() {
    std::map<std::string, int32_t> out;
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset("SELECT EventID, Status, PlatMisc FROM ProfileEventList WHERE ProfileID = 1");
    for (; !rs.eof(); rs.moveNext()) {
      const Variant v = rs["PlatMisc"].value();
      const std::string ids = v.isNull() ? std::string() : v.toString();
      if (rs["Status"].value().toLong() & 0x0004) out[ids.substr(0, ids.find('^'))] = rs["EventID"].value().toLong();
    }
    return out;
  }
};

// First run; the user changes one entry and adds a twin of another; removal
// takes exactly the program's unchanged entries; adding the category again
// writes none twice; an update that cancels an event replaces its entry.
TEST_P(CalDavServerWalk, FirstRunRemovalReAddAndUpdate) {
  installOnServer();
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  expectInStep("first run");
  const std::string calendar = targetCalendar();
  const auto first = onServer();
  ASSERT_GE(first.size(), 3u);

  // The server's own additions leave every entry ours: a run with nothing
  // to do changes nothing, and a removal would take them all.
  auto it = first.begin();
  const testing::LibraryEvent twin = it->second;
  putOwn(calendar, "own-twin", twin.summary,
         twin.dtstart.substr(0, 4) + twin.dtstart.substr(5, 2) + twin.dtstart.substr(8, 2));
  const testing::LibraryEvent placed = (++it)->second;
  givePlace(placed);
  const std::string placedUID = placed.uid;

  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  const auto left = onServer();
  EXPECT_EQ(left.size(), 2u) << "the program's unchanged entries go, the user's and the changed one stay";
  EXPECT_TRUE(left.count("own-twin"));
  ASSERT_TRUE(left.count(placedUID)) << "the entry the user gave a place";
  EXPECT_NE(left.at(placedUID).raw.find("Town hall"), std::string::npos);
  // The kept entry stays known to the profile.
  EXPECT_TRUE(writtenEvents().count(placedUID));

  run([&] { addCategory(kCup); });
  finishedRun("re-add");
  const auto again = onServer();
  EXPECT_EQ(again.size(), first.size() + 1) << "every entry once, beside the user's twin";
  int placedOnes = 0;
  for (const auto& [uid, e] : again) placedOnes += e.summary == placed.summary && e.dtstart == placed.dtstart;
  EXPECT_EQ(placedOnes, 1) << "the entry the user changed is not written a second time";
  for (const auto& [uid, e] : again) {
    if (uid == "own-twin") continue;
    int same = 0;
    for (const auto& [uid2, e2] : again)
      same += uid2 != "own-twin" && e2.summary == e.summary && e2.dtstart == e.dtstart;
    EXPECT_EQ(same, 1) << "re-add: twice " << e.summary;
  }

  // An update cancels one of the entries as written, and the one the user
  // gave a place: the first is replaced, the user's stands for its event
  // and nothing is written beside it.
  const std::map<std::string, int32_t> written = writtenEvents();
  auto victim = std::find_if(written.begin(), written.end(), [&](const auto& w) { return w.first != placedUID; });
  ASSERT_NE(victim, written.end());
  ASSERT_TRUE(written.count(placedUID));
  const std::string oldTitle = again.count(victim->first) ? again.at(victim->first).summary : std::string();
  for (int32_t event : {victim->second, written.at(placedUID)}) bringVersion2(event, 1);
  run([] {});
  finishedRun("update");
  const auto updated = onServer();
  EXPECT_FALSE(updated.count(victim->first)) << "the cancelled event's old entry stays beside the new one";
  int cancelled = 0, placedCancelled = 0;
  for (const auto& [uid, e] : updated) {
    cancelled += e.summary == "Cancelled: " + oldTitle;
    placedCancelled += e.summary == "Cancelled: " + placed.summary;
  }
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(placedCancelled, 0) << "written beside the entry the user changed";
  EXPECT_TRUE(updated.count(placedUID));
  EXPECT_EQ(updated.size(), again.size());
  EXPECT_TRUE(writtenEvents().count(placedUID)) << "the entry the user changed stands for its event";
}

// Public holidays of two countries that share days, a category with its
// tickets entries, and an event whose title and note begin and end with white
// space, through each step a user takes: first run, a country out, another
// client's changes kept, the category out and back, an update that cancels
// and moves, the calendar deleted and another chosen. After each step the
// profile and the account agree row by row.
TEST_P(CalDavServerWalk, HolidaysAndTicketsStayInStepWithTheProfile) {
  installOnServer();
  const std::vector<int32_t> cup = eventsOf(kCup);
  ASSERT_GE(cup.size(), 4u);
  spacedOut(cup[0]);
  run([&] {
    addCategory("France");
    addCategory("Canada");
    addWithTickets(kCup);
  });
  finishedRun("first run");
  expectRows("first run");
  expectOnceEach("first run");
  const auto first = onServer();
  const std::string calendar = targetCalendar();
  const auto entryOf = [&](const std::string& summary) {
    for (const auto& [uid, e] : first)
      if (e.summary == summary) return e;
    ADD_FAILURE() << "no " << summary;
    return testing::LibraryEvent{};
  };
  const testing::LibraryEvent christmas = entryOf("Christmas Day");
  ASSERT_NE(christmas.raw.find("Canada"), std::string::npos) << christmas.raw;
  ASSERT_NE(christmas.raw.find("France"), std::string::npos) << christmas.raw;
  const testing::LibraryEvent tickets = entryOf("Tickets: " + titleOf(cup[1]));
  ASSERT_FALSE(tickets.uid.empty());

  // Another client: a place on a shared holiday and on a tickets entry, and
  // an entry of the user's own.
  givePlace(christmas);
  givePlace(tickets);
  putOwn(calendar, "own-dentist", "Dentist", "20270310");

  run([&] { removeCategory("Canada"); });
  finishedRun("Canada out");
  expectRows("Canada out");
  expectOnceEach("Canada out");
  auto now = onServer();
  ASSERT_TRUE(now.count(christmas.uid)) << "the holiday the user changed";
  EXPECT_NE(now.at(christmas.uid).raw.find("Town hall"), std::string::npos);

  run([&] { removeCategory(kCup); });
  finishedRun("tickets out");
  expectRows("tickets out");
  now = onServer();
  ASSERT_TRUE(now.count(tickets.uid)) << "the tickets entry the user changed";
  for (const auto& [uid, e] : now)
    EXPECT_TRUE(uid == tickets.uid || e.summary.find(titleOf(cup[0])) == std::string::npos)
        << "the entry with spaces at its ends stays: " << e.summary;

  run([&] {
    addCategory("Canada");
    addWithTickets(kCup);
  });
  finishedRun("both back");
  expectRows("both back");
  expectOnceEach("both back");
  const size_t back = onServer().size();

  // An update cancels one event, moves another a week on, and brings a new
  // version of the one with spaces: each old entry goes.
  bringVersion2(cup[1], 1);
  bringVersion2(cup[2], 3);
  bringVersion2(cup[0], 3);
  openBank().execute("UPDATE Event SET StartDate = StartDate + 7, EndDate = EndDate + 7 WHERE EventID = " +
                     std::to_string(cup[2]) + " AND Version = 2");
  run([] {});
  finishedRun("update");
  expectRows("update");
  expectOnceEach("update");
  now = onServer();
  EXPECT_EQ(now.size(), back);
  int spaced = 0;
  for (const auto& [uid, e] : now)
    spaced += e.summary.rfind("Tickets: ", 0) != 0 && e.summary.find(titleOf(cup[0])) != std::string::npos;
  EXPECT_EQ(spaced, 1) << "the old entry with spaces stands beside its new version";

  // Cyrus and SOGo keep the user's default calendar from being deleted.
  if (GetParam() == DavKind::Cyrus || GetParam() == DavKind::Sogo) return;
  std::set<std::string> before;
  // The tickets entry the user changed stood for an event since cancelled:
  // the calendar chosen again gets the event's tickets entry as it is now.
  for (const auto& [uid, e] : now)
    if (!own.count(uid) && uid != tickets.uid) before.insert(e.summary + "|" + e.dtstart);
  before.insert("Tickets: Cancelled: " + titleOf(cup[1]) + "|" + now.at(tickets.uid).dtstart);
  const std::string holidays = chooseAnotherCalendar(calendar);
  if (holidays.empty()) return;
  finishedRun("calendar chosen again");
  EXPECT_EQ(ol::canonicalHref(server->hrefOf(targetCalendar())), ol::canonicalHref(server->hrefOf(holidays)));
  // The user's own entry went with the calendar.
  own.clear();
  expectRows("calendar chosen again");
  expectOnceEach("calendar chosen again");
  // Every entry of the calendar before, the public holidays of both countries
  // among them, stands in the one chosen again.
  std::set<std::string> after;
  for (const auto& [uid, e] : onServer()) after.insert(e.summary + "|" + e.dtstart);
  for (const std::string& entry : before) EXPECT_TRUE(after.count(entry)) << "calendar chosen again: no " << entry;
}

// An event whose title and note begin and end with white space: the
// server's copy of its entry is the program's own, so that the removal
// deletes it and an update leaves nothing beside its new version.
class CalDavSpacedWalk : public CalDavServerWalk {};

TEST_P(CalDavSpacedWalk, AnEntryWithSpacesAtItsEndsIsTheProgramsOwn) {
  installOnServer();
  const std::vector<int32_t> cup = eventsOf(kCup);
  ASSERT_GE(cup.size(), 2u);
  spacedOut(cup[0]);
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  expectInStep("first run");
  const size_t written = onServer().size();

  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  EXPECT_TRUE(onServer().empty());
  EXPECT_TRUE(profileIDs().empty());

  run([&] { addCategory(kCup); });
  finishedRun("re-add");
  bringVersion2(cup[0], 1);
  run([] {});
  finishedRun("update");
  expectInStep("update");
  expectOnceEach("update");
  EXPECT_EQ(onServer().size(), written);
  for (const auto& [uid, e] : onServer())
    EXPECT_TRUE(e.summary.find(titleOf(cup[0])) == std::string::npos || e.summary.rfind("Cancelled: ", 0) == 0)
        << "the old entry beside the new: " << e.summary;
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavSpacedWalk, ::testing::Values(DavKind::Radicale),
                         [](const auto& info) { return testing::davKindName(info.param); });

// Calypso named by its root, as a user may paste it: the run writes to the
// user's calendar, never to the user's folder (which Calypso calls a calendar
// too), and a removal takes every entry off again.
class CalDavRootWalk : public CalDavServerWalk {};

TEST_P(CalDavRootWalk, TheServersRootLeadsToTheUsersCalendar) {
  installOnServer();
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  expectInStep("first run");
  EXPECT_EQ(ol::canonicalHref(server->hrefOf(targetCalendar())),
            ol::canonicalHref(server->hrefOf(server->presetCalendars().front())));
  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  EXPECT_TRUE(onServer().empty());
  EXPECT_TRUE(profileIDs().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavRootWalk, ::testing::Values(DavKind::Calypso),
                         [](const auto& info) { return testing::davKindName(info.param); });

// The user changes the tickets entry of one event and the main entry of
// another, both written with their tickets. Removing the category takes every
// entry of ours but those two; adding it back writes what each event lacks,
// once; a new version of the event whose main entry the user changed leaves
// both its entries standing. The profile names exactly the entries of ours on
// the account throughout.
TEST_P(CalDavServerWalk, BothEntriesOfAnEventStayKnownWhateverTheUserChanged) {
  constexpr const char* kTennis = "Grand Slam tournaments";
  installOnServer();
  run([&] { addWithTickets(kTennis); });
  finishedRun("first run");
  expectInStep("first run");
  const auto first = onServer();
  std::set<std::string> withTickets;
  for (const auto& [uid, e] : first)
    if (e.summary.rfind("Tickets: ", 0) == 0) withTickets.insert(e.summary.substr(9));
  ASSERT_GE(withTickets.size(), 2u);
  std::string ticketsUID, mainUID;
  for (const auto& [uid, e] : first)
    if (ticketsUID.empty() && e.summary == "Tickets: " + *withTickets.begin()) ticketsUID = uid;
  for (const auto& [uid, e] : first)
    if (mainUID.empty() && e.summary == *std::next(withTickets.begin())) mainUID = uid;
  ASSERT_FALSE(ticketsUID.empty());
  ASSERT_FALSE(mainUID.empty());
  givePlace(first.at(ticketsUID));
  givePlace(first.at(mainUID));

  run([&] { removeCategory(kTennis); });
  finishedRun("removal");
  const auto left = onServer();
  EXPECT_EQ(left.size(), 2u) << "the program's unchanged entries go, the two changed ones stay";
  EXPECT_TRUE(left.count(ticketsUID));
  EXPECT_TRUE(left.count(mainUID));
  EXPECT_EQ(profileIDs(), (std::multiset<std::string>{mainUID, ticketsUID}));

  run([&] { addWithTickets(kTennis); });
  finishedRun("re-add");
  expectInStep("re-add");
  EXPECT_EQ(onServer().size(), first.size()) << "every entry once, the changed ones among them";

  const std::map<std::string, int32_t> written = writtenEvents();
  ASSERT_TRUE(written.count(mainUID));
  bringVersion2(written.at(mainUID), 1);
  run([] {});
  finishedRun("update");
  expectInStep("update");
  EXPECT_EQ(onServer().size(), first.size());
  EXPECT_TRUE(writtenEvents().count(mainUID)) << "the entry the user changed stands for its event";
}

// Another client gives an entry a place just before the run's DELETE of it
// arrives: the server refuses the DELETE (412), the entry stays, and the
// profile keeps it, so that adding the category again writes it once.
class CalDavKeptWalk : public CalDavServerWalk {};

TEST_P(CalDavKeptWalk, AnEntryChangedJustBeforeItsDeleteStaysKnown) {
  installOnServer();
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  const auto first = onServer();
  ASSERT_GE(first.size(), 2u);
  std::string changedName;
  proxy->callFirst("DELETE", ".ics", 1, [&](const std::string& target) {
    const std::string url = server->origin() + target;
    for (const auto& [uid, e] : first)
      if (server->hrefOf(e.href) == target || url.find(uid) != std::string::npos) {
        changedName = e.summary + "|" + e.dtstart;
        givePlace(e);
      }
  });
  run([&] { removeCategory(kCup); });
  finishedRun("removal");
  ASSERT_FALSE(changedName.empty()) << "no DELETE went out";
  const auto left = onServer();
  ASSERT_EQ(left.size(), 1u) << "the entry changed meanwhile stays, the others go";
  EXPECT_EQ(profileIDs(), std::multiset<std::string>{left.begin()->first}) << "the profile keeps the entry that stayed";

  run([&] { addCategory(kCup); });
  finishedRun("re-add");
  expectOnceEach("re-add");
  EXPECT_EQ(onServer().size(), first.size());
}

// A holiday of two chosen countries, one taken out: its entry is written anew
// naming the other. Where the user changed it with another client, before
// the run or just before its DELETE arrives, their entry stays, and no second
// one is written beside it, then or when the country comes back.
TEST_P(CalDavKeptWalk, AHolidayTheUserChangedIsNeverWrittenTwice) {
  installOnServer();
  run([&] {
    addCategory("France");
    addCategory("Canada");
  });
  finishedRun("first run");
  const auto first = onServer();
  const auto named = [&](const std::string& title) {
    for (const auto& [uid, e] : first)
      if (e.summary == title) return e;
    ADD_FAILURE() << "no " << title;
    return testing::LibraryEvent{};
  };
  const testing::LibraryEvent newYear = named("New Year's Day"), christmas = named("Christmas Day");
  ASSERT_NE(newYear.raw.find("Canada"), std::string::npos) << newYear.raw;
  givePlace(newYear);
  const std::string christmasHref = server->hrefOf(christmas.href);
  bool changedInFlight = false;
  proxy->callFirst("DELETE", christmasHref.substr(christmasHref.rfind('/')), 1, [&](const std::string&) {
    givePlace(christmas);
    changedInFlight = true;
  });

  run([&] { removeCategory("Canada"); });
  finishedRun("Canada out");
  EXPECT_TRUE(changedInFlight) << "no DELETE of Christmas Day went out";
  expectOnceEach("Canada out");
  const auto after = onServer();
  for (const testing::LibraryEvent* e : {&newYear, &christmas}) {
    ASSERT_TRUE(after.count(e->uid)) << e->summary;
    EXPECT_NE(after.at(e->uid).raw.find("Town hall"), std::string::npos) << e->summary;
    EXPECT_TRUE(writtenEvents().count(e->uid)) << e->summary << " is no longer known to the profile";
  }

  run([&] { addCategory("Canada"); });
  finishedRun("Canada back");
  expectOnceEach("Canada back");
  EXPECT_EQ(onServer().size(), first.size());
}

// The server's plain 412 is all it takes: one server will do.
INSTANTIATE_TEST_SUITE_P(Servers, CalDavKeptWalk, ::testing::Values(DavKind::Xandikos),
                         [](const auto& info) { return testing::davKindName(info.param); });

INSTANTIATE_TEST_SUITE_P(Servers, CalDavServerWalk, ::testing::ValuesIn(testing::allDavKinds()),
                         [](const auto& info) { return testing::davKindName(info.param); });

// --- a run killed just after the server took a change ---------------------------

// The run the parent kills: the program's folders and its account are the
// parent's; it adds the category, or removes it.
TEST_F(SystemWalk, CalDavKilledRunChild) {
  const char* home = std::getenv("PELLARY_CALDAV_KILL_HOME");
  if (!home) GTEST_SKIP() << "run by CalDavKill only";
  setenv("PELLARY_HOME", home, 1);
  setenv("PELLARY_SETTINGS", std::getenv("PELLARY_CALDAV_KILL_SETTINGS"), 1);
  setenv("PELLARY_STANDINS", std::getenv("PELLARY_CALDAV_KILL_STANDINS"), 1);
  start();
  toSelection();
  const std::string what = std::getenv("PELLARY_CALDAV_KILL_DO");
  if (what == "add") {
    addCategory(kCup);
  } else if (what == "remove") {
    removeCategory(kCup);  // "update": nothing chosen, the databank changed
  } else if (what == "champions") {
    addCategory(kChampions);
  } else if (what == "returning") {
    removeCategory(kCup);
    removeCategory("France");
    addCategory(kChampions);
  }
  selectionScreen().cmdNext_Click();
  current<frmManager2>().cmdNext_Click();
  if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
  writeToOutlook();
  std::cerr << "the run was not killed\n";
}

class CalDavKill : public CalDavWalk {
 protected:
  // Runs the child that does what, killed by the proxy once the server has
  // answered its first request of method.
  void killedRun(const char* what, const char* method) {
    killedRun(what, [&](const std::function<void()>& kill) {
      proxy->failAfterStored(method, ".ics", 1, FaultProxy::Fault::Call, kill);
    });
  }
  // The same, killed just before or just after the request numbered nth of the run.
  void killedRun(const char* what, int nth, bool before) {
    killedRun(what, [&](const std::function<void()>& kill) { proxy->atRequest(nth, before, kill); });
  }
  // byFault: the proxy kills by one of its rules (not by a gate of the test's).
  void killedRun(const char* what, const std::function<void(const std::function<void()>& kill)>& arm,
                 bool byFault = true) {
    std::atomic<pid_t> child{0};
    arm([&] {
      if (child > 0) ::kill(child, SIGKILL);
    });
    // Everything the child needs is made before the fork: the proxy's threads
    // allocate, and a child that allocated could wait for ever on a lock one
    // of them held as it forked (AddressSanitizer's allocator takes none).
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env = {
        "PELLARY_CALDAV_KILL_HOME=" + home().string(), "PELLARY_CALDAV_KILL_SETTINGS=" + settings().string(),
        "PELLARY_CALDAV_KILL_STANDINS=" + standins().string(), std::string("PELLARY_CALDAV_KILL_DO=") + what};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("PELLARY_CALDAV_KILL_", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=SystemWalk.CalDavKilledRunChild";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execve(self.c_str(), argv, envp.data());
      ::_exit(127);
    }
    child = pid;
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << what << ": the child run did not end";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what << ": not killed (" << status << ")";
    if (byFault) {
      EXPECT_EQ(proxy->faults(), 1);
    }
    proxy->clearRules();
  }

  // PELLARY_CALDAV_KILL_POINTS=all: a campaign kills around every request of its run.
  static bool everyKillPoint() {
    const char* asked = std::getenv("PELLARY_CALDAV_KILL_POINTS");
    return asked && std::string(asked) == "all";
  }
  static long failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }
  static std::string killedWhen(int request, bool before) {
    return request == 0
               ? std::string("the run never killed")
               : std::string(before ? "killed before" : "killed after") + " request " + std::to_string(request);
  }
  // A fresh installation (on a fresh server, for a trial after the first)
  // whose first run wrote the cup's rounds and the holidays of two countries.
  void firstRunWithHolidays(bool again) {
    if (again) {
      CalDavWalk::TearDown();
      CalDavWalk::SetUp();
    }
    CalDavWalk::firstRunWithHolidays();
  }
  // What a trial leaves, once it is checked in step: the account's entries
  // and the stored categories (CatID to Status).
  struct Left {
    std::multiset<std::string> entries;
    std::map<long, long> categories;
  };
  Left leftAfter(const char* when) {
    expectInStep(when);
    expectOnceEach(when);
    Left out;
    for (const auto& [uid, e] : onServer()) out.entries.insert(e.summary + "|" + e.dtstart);
    dao::Database db = openBank();
    out.categories = testing::storedProfileCategories(db, 1);
    return out;
  }
  // A killed trial against the run never killed; true when it converged.
  static bool sameAs(const Left& now, const Left& complete, const std::string& when, long failuresBefore) {
    EXPECT_EQ(now.entries, complete.entries) << when << ": the account";
    EXPECT_EQ(now.categories, complete.categories) << when << ": the chosen categories";
    return failures() == failuresBefore;
  }
  // A campaign's trials: what the run never killed left, the kills tried and
  // those that converged.
  struct Tally {
    Left complete;
    long tried = 0, converged = 0;
  };
  // What a trial left: the run never killed's is the one to match, a killed
  // one's is judged against it.
  void judge(Tally& tally, int request, const std::string& when, long failuresBefore) {
    const Left now = leftAfter(when.c_str());
    if (request == 0) {
      tally.complete = now;
      return;
    }
    ++tally.tried;
    tally.converged += sameAs(now, tally.complete, when, failuresBefore);
  }
  // The requests the proxy saw from the from'th on.
  std::vector<std::string> requestsSince(int from) const {
    const std::vector<std::string> seen = proxy->requestLines();
    return {seen.begin() + from, seen.end()};
  }
  // Each point killed just before and just after its request; a fatal failure ends the campaign.
  template <class Trial>
  void killAround(const std::set<int>& points, Trial&& trial) {
    for (int k : points)
      for (bool before : {true, false}) {
        trial(k, before);
        if (HasFatalFailure()) return;
      }
  }
};

// Killed once the server took the first entry of an add, and once it took the
// first delete of a removal: each retry leaves the account as the profile says.
TEST_P(CalDavKill, ARunKilledAfterTheServerTookAChangeConvergesOnTheRetry) {
  installOnServer();
  killedRun("add", "PUT");
  // Killed with several entries in flight: some of them may have landed too.
  EXPECT_GE(onServer().size(), 1u);

  run([&] { addIfMissing(kCup); }, true);
  retried("retry of the add");
  expectInStep("retry of the add");
  const size_t written = onServer().size();
  ASSERT_GE(written, 2u);

  proxy = std::make_unique<FaultProxy>(server->port());
  testing::writeFile(standins() / "Outlook" / "caldav.conf", "url = " + proxy->proxied(server->root()) +
                                                                 "\nuser = " + kUser + "\npassword = " + kPassword +
                                                                 "\ntimeout = 20\n");
  killedRun("remove", "DELETE");
  EXPECT_LE(onServer().size(), written - 1);
  run(
      [&] {
        if (chosen(kCup)) removeCategory(kCup);
      },
      true);
  if (Bmm_CurrentPage() == page::UpdateSetup) finishedRun("retry of the removal");
  endRun();
  EXPECT_TRUE(onServer().empty());
  EXPECT_TRUE(profileIDs().empty());
}

// The killed run's first PUT reaches the server only after the retry began:
// the proxy holds it back (the run is killed as it comes, and nothing the run
// sends after it goes on), then passes it on once the retry has looked for
// the entry and found nothing there, just before the retry lists the
// calendar or just before its first PUT. The account holds the entry once,
// as the profile says; when its event changed meanwhile, in the newer version.
TEST_P(CalDavKill, ARequestOfTheKilledRunTakenAfterTheRetryLookedMakesNoSecondEntry) {
  struct Case {
    const char* when;
    const char* before;  // the method of the retry's first request it is taken before
    bool newVersion;
  };
  const Case cases[] = {{"taken just before the retry lists the calendar", "REPORT", false},
                        {"taken just before the retry's first PUT", "PUT", false},
                        {"taken before the retry's PUT of a newer version", "PUT", true}};
  bool again = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    if (again) {
      CalDavWalk::TearDown();
      CalDavWalk::SetUp();
    }
    again = true;
    installOnServer();
    if (HasFatalFailure()) return;
    std::mutex m;
    std::optional<FaultProxy::Seen> held;
    bool retrying = false, passedOn = false;
    testing::DavReply late;
    const std::string refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    killedRun(
        "add",
        [&](const std::function<void()>& kill) {
          proxy->setGate([&, kill](FaultProxy::Seen& req) -> std::string {
            std::lock_guard<std::mutex> lock(m);
            const bool put = req.method == "PUT" && req.target.ends_with(".ics");
            if (!retrying) {
              if (!held && !put) return {};
              if (!held) {
                held = req;
                kill();
              }
              return refused;
            }
            if (passedOn) return {};
            if (req.method == c.before) {
              late = server->request("PUT", server->origin() + held->target, held->body,
                                     {"If-None-Match: *", "Content-Type: text/calendar; charset=utf-8"});
              passedOn = true;
            }
            return {};
          });
        },
        false);
    {
      std::lock_guard<std::mutex> lock(m);
      ASSERT_TRUE(held) << "no PUT held back";
      EXPECT_EQ(held->field("if-none-match"), "*");
      retrying = true;
    }
    if (c.newVersion)
      for (int32_t event : eventsOf(kCup)) bringVersion2(event, 3, "Memo || ' (new)'");
    run([&] { addIfMissing(kCup); }, true);
    retried(c.when);
    proxy->setGate(nullptr);
    EXPECT_TRUE(passedOn) << "the held PUT was never passed on";
    EXPECT_EQ(late.status, 201) << late.body;
    expectInStep(c.when);
    expectOnceEach(c.when);
    const size_t at = held->body.find("\nUID:") + 5;
    const std::string uid = held->body.substr(at, held->body.find_first_of("\r\n", at) - at);
    const auto entries = onServer();
    ASSERT_TRUE(entries.count(uid)) << "the held entry " << uid;
    EXPECT_TRUE(profileIDs().count(uid)) << "the held entry " << uid << " is not the profile's";
    if (c.newVersion) {
      for (const auto& [id, e] : entries)
        EXPECT_NE(e.raw.find("(new)"), std::string::npos) << "the old version stands: " << e.summary;
    }
  }
}

// An update that cancels every entry written, one of them given a place by
// the user, killed once the server took its first DELETE: the retry writes
// each cancelled entry once and nothing beside the user's, which stays known.
TEST_P(CalDavKill, AnUpdateKilledAfterItsFirstDeleteConvergesOnTheRetry) {
  installOnServer();
  run([&] { addCategory(kCup); });
  finishedRun("first run");
  const auto first = onServer();
  ASSERT_GE(first.size(), 3u);
  const testing::LibraryEvent placed = first.begin()->second;
  givePlace(placed);
  std::set<int32_t> events;
  {
    dao::Database db = openBank();
    dao::Recordset rs = db.openRecordset("SELECT EventID FROM ProfileEventList WHERE ProfileID = 1 AND Status = 4");
    for (; !rs.eof(); rs.moveNext()) events.insert(rs["EventID"].value().toLong());
  }
  ASSERT_EQ(events.size(), first.size());
  for (int32_t event : events) bringVersion2(event, 1);

  killedRun("update", "DELETE");
  run([] {}, true);
  retried("retry of the update");
  expectOnceEach("retry of the update");
  const auto after = onServer();
  EXPECT_EQ(after.size(), first.size());
  ASSERT_TRUE(after.count(placed.uid)) << "the entry the user gave a place";
  EXPECT_NE(after.at(placed.uid).raw.find("Town hall"), std::string::npos);
  EXPECT_TRUE(profileIDs().count(placed.uid)) << "the entry the user changed is no longer known";
  for (const auto& [uid, e] : after) {
    if (uid == placed.uid) continue;
    EXPECT_EQ(e.summary.rfind("Cancelled: ", 0), 0u) << e.summary;
    EXPECT_NE(e.summary, "Cancelled: " + placed.summary) << "written beside the user's entry";
  }
}

// An update cancelling every entry written, one of which another client
// changes just before its DELETE (the server refuses it, 412): the run is
// killed just before, or just after, one of its requests; where the kill
// came before that DELETE, the other client's change comes before the next
// start. One more run then leaves the account and the profile as the run
// never killed does: the changed entry kept and known, nothing beside it,
// every other entry cancelled once (or, killed once the server took its
// DELETE before the other client came, cancelled as the others). The suite
// tries the requests from the first DELETE to the last;
// PELLARY_CALDAV_KILL_POINTS=all tries each one of the run.
TEST_P(CalDavKill, AnUpdateKilledAroundARefusedDeleteKeepsTheChangedEntry) {
  const bool all = everyKillPoint();
  struct Trial {
    int request = 0;  // 0: not killed
    bool before = false;
  };
  std::vector<std::string> lines;  // the requests of the run never killed
  int firstDelete = 0, lastDelete = 0;
  long tried = 0, converged = 0;
  const auto trial = [&](const Trial& at) {
    const long failuresBefore = failures();
    bool victimGone = false;
    if (at.request != 0) {
      CalDavWalk::TearDown();
      CalDavWalk::SetUp();
    }
    installOnServer();
    run([&] { addCategory(kCup); });
    finishedRun("first run");
    const auto first = onServer();
    ASSERT_GE(first.size(), 3u);
    const testing::LibraryEvent placed = std::next(first.begin())->second;
    std::set<int32_t> events;
    {
      dao::Database db = openBank();
      dao::Recordset rs = db.openRecordset("SELECT EventID FROM ProfileEventList WHERE ProfileID = 1 AND Status = 4");
      for (; !rs.eof(); rs.moveNext()) events.insert(rs["EventID"].value().toLong());
    }
    for (int32_t event : events) bringVersion2(event, 1);
    // The other client's change, made once: by the proxy just before the
    // DELETE, or by the test after a kill that came first.
    std::atomic<int> change{0};  // 1: under way, 2: made
    const auto changeOnce = [&] {
      int none = 0;
      if (change.compare_exchange_strong(none, 1)) {
        givePlace(placed);
        change = 2;
      }
      while (change != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const std::string href = server->hrefOf(placed.href);
    proxy->callFirst("DELETE", href.substr(href.rfind('/')), 1, [&](const std::string&) { changeOnce(); });
    const int from = proxy->requests();
    const std::string when = killedWhen(at.request, at.before);
    if (at.request == 0) {
      run([] {});
      finishedRun(when.c_str());
      const std::vector<std::string> all = proxy->requestLines();
      lines.assign(all.begin() + from, all.end());
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("DELETE ", 0) == 0) {
          if (firstDelete == 0) firstDelete = int(i + 1);
          lastDelete = int(i + 1);
        }
    } else {
      killedRun("update", at.request, at.before);
      // Killed once the server took the entry's DELETE, before any other
      // client could change it: it is gone, cancelled as the others are.
      victimGone = change == 0 && server->request("GET", server->origin() + href).status == 404;
      if (!victimGone) changeOnce();  // the other client's change comes before the next start
      run([] {}, true);
      retried(when.c_str());
    }
    expectInStep(when.c_str());
    expectOnceEach(when.c_str());
    const auto after = onServer();
    EXPECT_EQ(after.size(), first.size()) << when;
    if (victimGone) {
      int cancelled = 0;
      for (const auto& [uid, e] : after) cancelled += e.summary == "Cancelled: " + placed.summary;
      EXPECT_EQ(cancelled, 1) << when;
      ++tried;
      converged += failures() == failuresBefore;
      return;
    }
    ASSERT_TRUE(after.count(placed.uid)) << when << ": the entry the other client changed";
    EXPECT_NE(after.at(placed.uid).raw.find("Town hall"), std::string::npos) << when;
    EXPECT_TRUE(profileIDs().count(placed.uid)) << when << ": the changed entry is no longer known";
    for (const auto& [uid, e] : after) {
      if (uid == placed.uid) continue;
      EXPECT_EQ(e.summary.rfind("Cancelled: ", 0), 0u) << when << ": " << e.summary;
      EXPECT_NE(e.summary, "Cancelled: " + placed.summary) << when << ": written beside the changed entry";
    }
    if (at.request != 0) {
      ++tried;
      converged += failures() == failuresBefore;
    }
  };
  trial({});
  ASSERT_GT(firstDelete, 0) << "the update sent no DELETE";
  const int lastPoint = all ? int(lines.size()) : lastDelete;
  for (int k = all ? 1 : firstDelete; k <= lastPoint; ++k)
    for (bool before : {true, false}) {
      trial({k, before});
      if (HasFatalFailure()) return;
    }
  std::cout << "CalDAV update kill campaign: " << lines.size() << " requests (DELETEs " << firstDelete << "-"
            << lastDelete << "), " << tried << " kills tried, " << converged << " converged\n";
}

// A returning run that takes away a category and a holiday country and adds
// another category, killed just before or just after one of its requests;
// one more run (the user taking away again what is still chosen) leaves the
// account, the profile and the chosen categories as the run never killed
// does. The suite tries the first and last DELETE and PUT (a run may send a
// look more or less at its end); PELLARY_CALDAV_KILL_POINTS=all tries each
// one of the run.
TEST_P(CalDavKill, AReturningRunKilledAroundARequestConverges) {
  const bool all = everyKillPoint();
  std::vector<std::string> lines;  // the requests of the run never killed
  Tally tally;
  const auto trial = [&](int request, bool before) {
    const long failuresBefore = failures();
    firstRunWithHolidays(request != 0);
    const int from = proxy->requests();
    const std::string when = killedWhen(request, before);
    if (request == 0) {
      run([&] {
        removeCategory(kCup);
        removeCategory("France");
        addCategory(kChampions);
      });
      finishedRun(when.c_str());
      lines = requestsSince(from);
    } else {
      killedRun("returning", request, before);
      run(
          [&] {
            for (const char* c : {kCup, "France"})
              if (chosen(c)) removeCategory(c);
            addIfMissing(kChampions);
          },
          true);
      retried(when.c_str());
    }
    judge(tally, request, when, failuresBefore);
  };
  trial(0, false);
  if (HasFatalFailure()) return;
  std::set<int> points;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (all) points.insert(int(i + 1));
    const bool del = lines[i].rfind("DELETE ", 0) == 0, put = lines[i].rfind("PUT ", 0) == 0;
    const auto firstOf = [&](const char* m) {
      for (size_t j = 0; j < lines.size(); ++j)
        if (lines[j].rfind(m, 0) == 0) return j == i;
      return false;
    };
    const auto lastOf = [&](const char* m) {
      for (size_t j = lines.size(); j-- > 0;)
        if (lines[j].rfind(m, 0) == 0) return j == i;
      return false;
    };
    if ((del && (firstOf("DELETE ") || lastOf("DELETE "))) || (put && (firstOf("PUT ") || lastOf("PUT "))))
      points.insert(int(i + 1));
  }
  ASSERT_FALSE(points.empty()) << "the returning run sent no DELETE and no PUT";
  killAround(points, trial);
  if (HasFatalFailure()) return;
  std::cout << "CalDAV returning kill campaign: " << lines.size() << " requests, " << tally.tried << " kills tried, "
            << tally.converged << " converged\n";
}

// The calendar written to is deleted on the server and another made; the
// next run (adding a category) is killed just before or just after one of
// its requests. One more run leaves the new calendar and the profile as the
// run never killed does: every entry the profile held as written, public
// holidays included, and the new category's, once each. The suite tries the
// run's first request and its first, middle and last PUT;
// PELLARY_CALDAV_KILL_POINTS=all tries each one of the run.
TEST_P(CalDavKill, ACalendarChosenAgainKilledAroundARequestConverges) {
  const bool all = everyKillPoint();
  std::vector<std::string> lines;  // the requests of the run never killed
  Tally tally;
  const auto trial = [&](int request, bool before) {
    const long failuresBefore = failures();
    firstRunWithHolidays(request != 0);
    const std::string when = killedWhen(request, before);
    if (request == 0) {
      const int from = proxy->requests();
      if (chooseAnotherCalendar(targetCalendar()).empty()) return;
      finishedRun(when.c_str());
      lines = requestsSince(from);
    } else {
      ASSERT_TRUE(server->deleteCollection(targetCalendar()));
      ASSERT_FALSE(server->makeCalendar("holidays", "Holidays").empty());
      for (const std::string& preset : server->presetCalendars()) server->deleteCollection(preset);
      killedRun("champions", request, before);
      run([&] { addIfMissing(kChampions); }, true);
      messages.clear();
      retried(when.c_str());
    }
    judge(tally, request, when, failuresBefore);
  };
  trial(0, false);
  if (HasFatalFailure() || lines.empty()) return;
  std::set<int> points;
  int firstPut = 0, lastPut = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (all) points.insert(int(i + 1));
    if (lines[i].rfind("PUT ", 0) == 0) {
      if (firstPut == 0) firstPut = int(i + 1);
      lastPut = int(i + 1);
    }
  }
  ASSERT_GT(firstPut, 0) << "the calendar chosen again received no PUT";
  points.insert({1, firstPut, (firstPut + lastPut) / 2, lastPut});
  killAround(points, trial);
  if (HasFatalFailure()) return;
  std::cout << "CalDAV calendar chosen again kill campaign: " << lines.size() << " requests, " << tally.tried
            << " kills tried, " << tally.converged << " converged\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavKill, ::testing::Values(DavKind::Radicale),
                         [](const auto& info) { return testing::davKindName(info.param); });

// --- a connection reset before the answer ---------------------------------------

class CalDavReset : public CalDavWalk {
 protected:
  // One PUT of an add and one DELETE of a removal lose their connection to a
  // reset (stored: once the server made the change, else before the request
  // reached it): the runs finish with each entry once, the removed ones gone
  // and the profile as the account.
  void resetOnceEach(bool stored) {
    installOnServer();
    const auto reset = [&](const char* method) {
      if (stored)
        proxy->failAfterStored(method, ".ics", 1, FaultProxy::Fault::Reset);
      else
        proxy->resetBefore(method, ".ics", 1);
    };
    reset("PUT");
    run([&] { addCategory(kCup); });
    finishedRun("add");
    EXPECT_EQ(proxy->faults(), 1);
    expectInStep("add");
    const size_t written = onServer().size();

    reset("DELETE");
    run([&] { removeCategory(kCup); });
    finishedRun("removal");
    EXPECT_EQ(proxy->faults(), 2);
    EXPECT_TRUE(onServer().empty());
    EXPECT_TRUE(profileIDs().empty());
    // One request of each kind more than the entries: the one sent again.
    EXPECT_EQ(proxy->requests("PUT"), int(written) + 1);
    EXPECT_EQ(proxy->requests("DELETE"), int(written) + 1);
  }
};

TEST_P(CalDavReset, ARequestResetBeforeTheServerSawItIsSentAgain) { resetOnceEach(false); }

// The repeat is refused (412 for the PUT, 404 for the DELETE): the PUT's item
// carries the run's own print, so it is the run's write.
TEST_P(CalDavReset, ARequestResetAfterTheServerMadeItIsSentAgainAndReadAsMade) { resetOnceEach(true); }

// Every PUT's connection is reset before the server sees it: after the
// repeats the run ends saying the connection was cut, and the profile holds
// nothing the server does not.
TEST_P(CalDavReset, AServerThatResetsEveryPutEndsTheRunWithNothingTakenAsWritten) {
  installOnServer();
  proxy->resetBefore("PUT", ".ics", 1000000);
  EXPECT_THROW(run([&] { addCategory(kCup); }), ProgramEnded);
  failedRun("every PUT reset", "was cut before it answered");
  EXPECT_TRUE(onServer().empty());
  EXPECT_TRUE(profileIDs().empty());
  // The first PUT went three times, each on a connection of its own.
  EXPECT_GE(proxy->requests("PUT"), 3);

  proxy->clearRules();
  run([&] { addIfMissing(kCup); }, true);
  retried("retry");
  expectInStep("retry");
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavReset, ::testing::Values(DavKind::Radicale),
                         [](const auto& info) { return testing::davKindName(info.param); });

}  // namespace
}  // namespace pellary
