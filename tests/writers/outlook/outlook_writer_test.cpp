/*
 * Tests the Outlook writer against an Outlook store whose calendar items are kept as .ics files.
 * It covers note text and delete filter building, writing a profile's events to a saved or
 * user-picked calendar, deleting them later by kept entry ID or by subject and start,
 * locale-independent filter dates, flush and size failures, update runs, and the pages' widgets.
 * The fixture builds on ProcessorTest's profile helpers (cat, event, link, day, count, endsWith),
 * registers the Outlook automation classes, makes dates platform 3's page current, routes the
 * writer's window calls into FakeWindows and captures message texts. summaryThenOutlook replays
 * the summary page's preview followed by Next on the Outlook page, which is where writing starts.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../processor/processor_fixture.h"
#include "core/registry.h"
#include "platform/automation/class_registry.h"
#include "platform/msgbox.h"
#include "platform/state_file.h"
#include "standins/outlook/item_files.h"
#include "standins/outlook/outlook_automation.h"
#include "standins/outlook/outlook_store.h"
#include "support/fixtures.h"
#include "support/stored_profile.h"
#include "writers/outlook/outlook_writer.h"
#include "writers/pages/outlook_pages.h"

namespace pellary {
namespace {

namespace ol = standins::outlook;
using Strings = std::vector<std::string>;

// Records each window call as a log line, so a test can check the order of guide shows, button
// states and frame moves; progress values are kept in a separate list.
struct FakeWindows : OutlookWindows {
  void showGuide(bool topRight) override { log.push_back(topRight ? "guide top right" : "guide centred"); }
  void hideGuide() override { log.push_back("hide"); }
  void setGuideText(const std::string& t) override { text = t; }
  void setProgress(int16_t p) override { progress.push_back(p); }
  void setButtonsEnabled(bool e) override { log.push_back(e ? "enabled" : "disabled"); }
  void frameOutOfTheWay(bool away) override { log.push_back(away ? "frame away" : "frame back"); }
  void processEvents() override {}
  Strings log;
  std::string text;
  std::vector<int16_t> progress;
};

class OutlookWriter : public testing::ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    // Both overrides are cleared so the writer's own write and delete paths run.
    Bplp().writeOverride = nullptr;
    Bplp().deleteOverride = nullptr;
    // Closing any open store first means the test's first store() call opens the folders afresh.
    ol::closeStore();
    ol::registerOutlookClasses();
    resetOutlookState();
    Bset().Bset_DatesPlat = 3;
    Bset().Bset_NoProfileCats = false;
    Bmm_CurrentPage() = datesPlatPage(3);
    // The writer reaches its windows through this pointer; the fixture owns the FakeWindows
    // object.
    Bout().windows = &windows;
    oldPresenter = setMessagePresenter([this](const MessageRequest& r) {
      messages.push_back(r.text);
      return mb::OK;
    });
  }
  void TearDown() override {
    setMessagePresenter(oldPresenter);
    resetOutlookState();
    // Tests set onDisplay to lambdas that capture locals, so it is cleared before those locals go
    // out of scope.
    ol::session().onDisplay = nullptr;
    ol::closeStore();
    platform::automation::unregisterBuiltinClass(ol::kApplicationClass);
    updateRunSurface() = UpdateRunSurface{};
    Bupd_UpdateRun() = false;
    ProcessorTest::TearDown();
  }
  static ol::Folder& calendarFolder() { return *ol::store().defaultFolder(ol::defaultfolder::Calendar); }
  // The saved OutlookFolder setting holds the folder's entry ID, which is how the writer finds its
  // target.
  static void saveCalendarAsTarget() { Breg_WriteRegSettings("Settings", "OutlookFolder", calendarFolder().entryID); }
  // The calendar as the writer's target folder, found as Outlook finds it by ID.
  static void targetTheCalendar() {
    saveCalendarAsTarget();
    // Setting targetFolder directly lets tests call Bout_WriteToOutlook and Bout_OutlookDeleter
    // without going through the pages.
    Bout().targetFolder = platform::automation::createObject("Outlook.Application")
                              ->call("GetNamespace", {Variant("MAPI")})
                              .toObject()
                              ->call("GetFolderFromID", {Variant(calendarFolder().entryID)})
                              .toObject();
  }
  // The summary's preview, then Next on the Outlook page.
  void summaryThenOutlook() {
    // The order matters: the final selection feeds the preview, and process control is set before
    // Bout_InitialiseOutlook starts the write.
    Bsql_SetFinalRecordSelection();
    Bint_ShowFinalPreview();
    Bint_SetProcessControl();
    Bout_InitialiseOutlook();
  }
  static std::vector<ol::Appointment> calendarItems() { return ol::store().items(calendarFolder().entryID); }
  // Returns the first item with the subject, or nullptr when there is none.
  static const ol::Appointment* itemNamed(const std::vector<ol::Appointment>& items, const std::string& subject) {
    for (const ol::Appointment& a : items)
      if (a.subject == subject) return &a;
    return nullptr;
  }
  // The calendar's item files, one after another.
  static std::string calendarText() {
    std::string all;
    // Only .ics files are read, concatenated in whatever order the directory lists them; tests
    // search the result and do not depend on that order.
    for (const auto& e : std::filesystem::directory_iterator(calendarFolder().dir)) {
      if (e.path().extension() != ".ics") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  FakeWindows windows;
  MessagePresenter oldPresenter;
  Strings messages;
};

TEST(OutlookNote, PartsFollowInOrderWhenPresent) {
  testing::ScopedLocale locale("C");
  RelayEventRecord r;
  // An empty record gives an empty note.
  EXPECT_EQ(outlookNoteText(r), "");
  r.TelCountry = "44";
  EXPECT_EQ(outlookNoteText(r), "Tel: +44");  // no line break after the country code alone
  r.Memo = "Memo";
  r.TelPrefix = "20";
  r.Tel = "7946 0000";
  r.URL = "fair.example";
  r.OnSale = platform::oleFromCivil(2027, 3, 1);
  r.MemoLong = "Long";
  EXPECT_EQ(
      outlookNoteText(r),
      "Memo\r\nTel: +44 (20) 7946 0000\r\nWebsite: http://fair.example\r\nTickets on sale: 01/03/2027\r\n\r\nLong");
  // The quotes in the title are doubled inside the filter's quoted subject.
  r.Title = "Say \"hi\"";
  r.StartDate = platform::oleFromCivil(2027, 3, 9);
  // Under the C locale, 9 March 2027 is written as 09/03/2027 with a midnight time, joined to the
  // subject by "and" with two spaces.
  EXPECT_EQ(outlookDeleteFilter(r), "[Subject] = \"Say \"\"hi\"\"\" and  [Start] = \"09/03/2027 12:00 AM\"");
}

TEST_F(OutlookWriter, WritesToTheSavedFolderThenDeletesItsOwnEntriesByTheirIDs) {
  cat(10, 2);
  event(1, "Fair", day(2027, 2, 1), day(2027, 2, 1), 1, 1, "Memo = 'Stalls', Tel = '123'");
  event(2, "Carnival", day(2027, 2, 8), day(2027, 2, 10));
  link(1, 10);
  link(2, 10);
  // Opening the store creates the default folders, so the calendar's ID exists before it is saved
  // as the target.
  ol::store();
  saveCalendarAsTarget();
  summaryThenOutlook();

  EXPECT_FALSE(Bint_DatesPending());
  // Two events give progress 0, 50 and 100.
  EXPECT_EQ(windows.progress, (std::vector<int16_t>{0, 50, 100}));
  // The guide is shown, buttons disabled and the frame moved aside while writing, then all is
  // undone in reverse.
  EXPECT_EQ(windows.log,
            (Strings{"guide centred", "guide centred", "disabled", "frame away", "hide", "enabled", "frame back"}));
  EXPECT_EQ(windows.text, kOutlookWaitText);
  // The profile was committed.
  EXPECT_EQ(count("SELECT * FROM ProfileEventList WHERE Status = 4"), 2);

  // A later Outlook sees the entries.
  ol::closeStore();
  ol::Folder& cal = calendarFolder();
  const std::vector<ol::Appointment> written = calendarItems();
  ASSERT_EQ(written.size(), 2u);
  ASSERT_NE(itemNamed(written, "Fair"), nullptr);
  ASSERT_NE(itemNamed(written, "Carnival"), nullptr);
  const ol::Appointment fair = *itemNamed(written, "Fair");
  EXPECT_EQ(fair.subject, "Fair");
  EXPECT_EQ(fair.body, "Stalls\r\n123\r\n");
  EXPECT_EQ(fair.categories, kOutlookCategory);
  EXPECT_TRUE(fair.allDay);
  EXPECT_FALSE(fair.reminderSet);
  EXPECT_EQ(fair.start, day(2027, 2, 1));
  // An all-day entry ends on the day after its start.
  EXPECT_EQ(fair.end, day(2027, 2, 2));
  EXPECT_EQ(itemNamed(written, "Carnival")->end, day(2027, 2, 11));  // the day after the last day
  std::string ics = calendarText();
  EXPECT_NE(ics.find("SUMMARY:Carnival\r\n"), std::string::npos);
  // Written as all-day dates, with DTEND the exclusive day after the last day.
  EXPECT_NE(ics.find("DTSTART;VALUE=DATE:20270208\r\nDTEND;VALUE=DATE:20270211\r\n"), std::string::npos);

  // The profile keeps each entry's ID.
  auto keptID = [](int eventID) {
    // Returns the kept ID, or a marker with the row count when there is not exactly one row, so a
    // mismatch shows in the failure.
    auto rows =
        Bsql_DataBank().select("SELECT PlatMisc FROM ProfileEventList WHERE EventID = ?1", {Variant(int32_t(eventID))});
    return rows.size() == 1 ? rows[0][0].toString() : std::string("(rows: ") + std::to_string(rows.size()) + ")";
  };
  EXPECT_EQ(keptID(1), fair.entryID);
  EXPECT_EQ(keptID(2), itemNamed(written, "Carnival")->entryID);

  // The user's own twin (same subject and day) stays when the category goes; so does another day's.
  ol::Appointment own = fair;
  own.entryID.clear();
  own.body = "mine";
  ol::store().saveItem(cal.entryID, own);
  ol::Appointment other = fair;
  other.entryID.clear();
  other.start = day(2027, 2, 3);
  other.end = day(2027, 2, 4);
  ol::store().saveItem(cal.entryID, other);

  // Setting the category's status to 8 makes the next run delete the entries it wrote.
  Bsda().cat(catPosition(10)).Status = 8;
  // Resetting the writer's state clears its windows pointer, so it is set again before the second
  // run.
  resetOutlookState();
  Bout().windows = &windows;
  summaryThenOutlook();
  ol::closeStore();
  const std::vector<ol::Appointment> left = calendarItems();
  ASSERT_EQ(left.size(), 2u);
  ASSERT_NE(itemNamed(left, "Fair"), nullptr);
  // Both items left are the user's copies; none has the written entry's ID, so the delete went by
  // kept ID and spared the twin.
  for (const ol::Appointment& a : left) EXPECT_NE(a.entryID, fair.entryID);
  EXPECT_EQ(itemNamed(left, "Carnival"), nullptr);
  EXPECT_EQ(count("SELECT * FROM ProfileEventList WHERE Status = 4"), 0);
}

// An entry whose ID the profile does not hold (written before IDs were kept)
// is found by subject and day, every match of them.
TEST_F(OutlookWriter, AnEntryWithoutAKeptIDIsDeletedBySubjectAndStart) {
  ol::Folder& cal = calendarFolder();
  ol::Appointment fair;
  fair.subject = "Fair";
  fair.allDay = true;
  fair.start = day(2027, 2, 1);
  fair.end = day(2027, 2, 2);
  // Two identical items on 1 February and one on 3 February; only the first one's ID is kept.
  const std::string first = ol::store().saveItem(cal.entryID, fair);
  ol::store().saveItem(cal.entryID, fair);
  fair.start = day(2027, 2, 3);
  fair.end = day(2027, 2, 4);
  ol::store().saveItem(cal.entryID, fair);
  targetTheCalendar();
  RelayEventRecord r;
  r.Title = "Fair";
  r.StartDate = day(2027, 2, 3);
  r.EntryID = first;  // the ID names another day's entry: only that one goes
  int16_t percent = 0;
  Bout_OutlookDeleter(r, percent);
  // Deleting by ID removes only the 1 February item it names, even though the record's start is 3
  // February.
  EXPECT_EQ(calendarItems().size(), 2u);
  r.EntryID.clear();
  r.StartDate = day(2027, 2, 1);
  // Without an ID, every item with that subject and start goes, which is the remaining 1 February
  // copy.
  Bout_OutlookDeleter(r, percent);
  ASSERT_EQ(calendarItems().size(), 1u);
  EXPECT_EQ(calendarItems()[0].start, day(2027, 2, 3));
}

// The filter's date is written and read in the user's short date form,
// whatever its order: it finds the entry's day and no other.
TEST(OutlookFilter, TheWritersFilterFindsItsDayInEveryLocale) {
  std::string missing;
  // Locales that are not installed are collected and skipped, so the installed ones are still
  // checked before the test reports the skip.
  for (const char* name : {"C", "en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "sv_SE.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(name);
    if (!testing::localeInstalled(name)) {
      missing += std::string(" ") + name;
      continue;
    }
    testing::ScopedLocale locale(name);
    RelayEventRecord r;
    r.Title = "Good Friday";
    r.StartDate = platform::oleFromCivil(2027, 3, 2);
    const std::string filter = outlookDeleteFilter(r);
    // The filter carries the date in the current locale's short form, followed by a midnight time.
    EXPECT_NE(filter.find(platform::shortDate(r.StartDate) + " 12:00 AM"), std::string::npos) << filter;
    ol::Appointment a;
    a.subject = r.Title;
    a.allDay = true;
    // Beside the entry's own day, the candidates are nearby dates built from the same numbers,
    // which a filter read in the wrong field order could match.
    for (const double start : {platform::oleFromCivil(2027, 3, 2), platform::oleFromCivil(2027, 2, 3),
                               platform::oleFromCivil(2027, 3, 3), platform::oleFromCivil(2002, 3, 27)}) {
      a.start = start;
      a.end = start + 1;
      EXPECT_EQ(ol::matchesFilter(a, filter), start == r.StartDate) << filter << " " << platform::shortDate(start);
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing << " (scripts/setup.sh installs locales-all)";
}

// A note written with one locale's dates is deleted in a run with another:
// the entry is found by its kept ID, or by subject and start, never by its text.
TEST_F(OutlookWriter, EntriesWrittenWithAnotherLocalesDatesAreDeleted) {
  // Each case writes in one locale and deletes in another; onSaleText is how the on-sale date
  // reads in the writing locale.
  const struct {
    const char* written;
    const char* deleted;
    const char* onSaleText;
  } cases[] = {
      {"en_GB.UTF-8", "en_US.UTF-8", "Tickets on sale: 01/03/2027"},
      {"en_US.UTF-8", "en_GB.UTF-8", "Tickets on sale: 03/01/2027"},
      {"de_DE.UTF-8", "ja_JP.UTF-8", "Tickets on sale: 01.03.2027"},
      {"sv_SE.UTF-8", "C", "Tickets on sale: 2027-03-01"},
  };
  for (const auto& c : cases) {
    // The whole test is skipped if any locale is missing, since each case needs both of its
    // locales.
    if (!testing::localeInstalled(c.written) || !testing::localeInstalled(c.deleted))
      GTEST_SKIP() << "the locales " << c.written << " and " << c.deleted
                   << " are not installed (scripts/setup.sh installs locales-all)";
  }
  targetTheCalendar();
  // The ID pass deletes using the ID the write recorded; the other pass clears it so the deleter
  // falls back to subject and start.
  for (const bool byID : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.written) + " then " + c.deleted + (byID ? " by ID" : " by subject and start"));
      RelayEventRecord r;
      r.Title = "Fair";
      r.StartDate = day(2027, 3, 12);
      r.EndDate = r.StartDate;
      r.OnSale = day(2027, 3, 1);
      int16_t percent = 0;
      {
        testing::ScopedLocale locale(c.written);
        RelayEventRecord written = r;
        Bout_WriteToOutlook(written, percent);
      }
      const std::string id = outlookWrittenID();
      std::vector<ol::Appointment> items = calendarItems();
      ASSERT_EQ(items.size(), 1u);
      // The note keeps the writing locale's date form, so deleting cannot rely on matching the
      // note's text.
      EXPECT_NE(items[0].body.find(c.onSaleText), std::string::npos) << items[0].body;
      {
        testing::ScopedLocale locale(c.deleted);
        r.EntryID = byID ? id : std::string();
        Bout_OutlookDeleter(r, percent);
      }
      EXPECT_TRUE(calendarItems().empty());
    }
  }
}

TEST_F(OutlookWriter, SavesThatCannotBeFlushedEndTheCommitAndTheProfileStillAgrees) {
  // The calendar's saves reach the disk before the profile commit says they are there.
  static bool failFlush = false;
  static int flushes = 0;
  // The flush hook is registered once for the process by a static initialiser; the flags decide
  // per test whether it counts and raises error 57.
  [[maybe_unused]] static const bool registered = [] {
    platform::standins::onSyncSaved([] {
      ++flushes;
      if (failFlush) raise(57, "Device I/O error");
    });
    return true;
  }();
  cat(10, 2);
  event(1, "Fair", day(2027, 2, 1), day(2027, 2, 1));
  link(1, 10);
  saveCalendarAsTarget();
  failFlush = true;
  flushes = 0;
  // With flushing failing, the run ends in the profile commit, after the calendar saves.
  EXPECT_EQ(endsWith([this] { summaryThenOutlook(); }), "Bsda_CommittChanges");
  failFlush = false;
  // The calendar's saves are flushed once before the commit.
  EXPECT_EQ(flushes, 1);
  // The entry was recorded as it was saved, so the profile and the calendar
  // still agree and a retry does not write it again.
  const auto stored = testing::storedProfileEvents(Bsql_DataBank(), 1);
  ASSERT_EQ(stored.size(), 1u);
  // Status 4 records the event as written, matching the one item in the calendar.
  EXPECT_EQ(stored.begin()->second.status, 4);
  EXPECT_EQ(calendarItems().size(), 1u);
}

// An entry within the table files' caps that would still make an item larger
// than the store reads back (its commas escaped) fails as a save does: the
// size error is reported where the entry is written, and no item of it is left.
TEST_F(OutlookWriter, AnEntryTooLargeForOneItemIsReportedAndNotWritten) {
  cat(10, 2);
  event(1, "Commas", day(2027, 2, 1), day(2027, 2, 1), 1, 1,
        "Memo = '" + std::string(size_t(ol::kMostItemBytes) / 2 + 1, ',') + "'");
  link(1, 10);
  saveCalendarAsTarget();
  // The run ends in Bout_WriteToOutlook with a TooLarge report whose description names the entry.
  EXPECT_EQ(endsWith([this] { summaryThenOutlook(); }), "Bout_WriteToOutlook");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().number, err::TooLarge);
  EXPECT_NE(currentError().description.find("Commas"), std::string::npos) << currentError().description;
  ol::closeStore();
  EXPECT_TRUE(calendarItems().empty());
  EXPECT_TRUE(calendarText().empty());
  EXPECT_EQ(count("SELECT * FROM ProfileEventList WHERE Status = 4"), 0);
}

TEST_F(OutlookWriter, WithoutASavedFolderTheUserPicksACalendar) {
  cat(10, 2);
  event(1, "Fair", day(2027, 2, 1), day(2027, 2, 1));
  link(1, 10);
  std::string inbox = ol::store().defaultFolder(ol::defaultfolder::Inbox)->entryID;
  std::string calendar = calendarFolder().entryID;
  std::string shown;
  std::string pick = inbox;
  // The hook records which folder the explorer opened on and then sets the folder the user picks,
  // first the inbox.
  ol::session().onDisplay = [&](ol::ExplorerState& e) {
    shown = e.currentFolderID;
    e.currentFolderID = pick;
  };
  summaryThenOutlook();
  // Outlook had no window open: the calendar's own explorer was shown.
  EXPECT_EQ(shown, calendar);
  EXPECT_EQ(windows.log, (Strings{"guide top right"}));
  EXPECT_EQ(windows.text, kOutlookGuideText);
  // With no saved folder, nothing is written yet; the dates wait for the user's choice.
  EXPECT_TRUE(Bint_DatesPending());

  // The inbox is no calendar: a message, and the explorer once more.
  EXPECT_FALSE(Bout_CheckOutlook());
  EXPECT_EQ(messages, (Strings{kOutlookNotCalendar}));
  // A folder that is not a calendar is not saved.
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OutlookFolder"), "");
  // Outlook's window closed: asked again, and the explorer shows once more.
  ol::session().activeExplorer->visible = false;
  shown.clear();
  EXPECT_FALSE(Bout_CheckOutlook());
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(shown, inbox);  // where the user left it
  ASSERT_TRUE(ol::session().activeExplorer->visible);
  ol::session().onDisplay = nullptr;
  ol::session().activeExplorer->currentFolderID = calendar;
  // The explorer now shows the calendar, so the check passes and the folder ID is saved.
  ASSERT_TRUE(Bout_CheckOutlook());
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OutlookFolder"), calendar);
  // Writing begins only once the check has passed.
  Bout_BeginWriting();
  EXPECT_EQ(calendarItems().size(), 1u);
  EXPECT_FALSE(Bint_DatesPending());
}

TEST_F(OutlookWriter, AnUpdateRunNeedsTheSavedFolder) {
  Bupd_UpdateRun() = true;
  std::vector<int16_t> portal;
  std::string status, failed;
  updateRunSurface().setProgress = [&](int16_t p) { portal.push_back(p); };
  updateRunSurface().setStatus = [&](const std::string& s) { status = s; };
  updateRunSurface().failedUpdate = [&](const std::string& m) { failed = m; };
  // Without a saved folder an update run cannot ask the user, so it reports the lost link and ends
  // the program.
  EXPECT_THROW(Bout_InitialiseOutlook(), ProgramEnded);
  EXPECT_EQ(failed, kOutlookLinkLost);

  cat(10, 2);
  event(1, "Fair", day(2027, 2, 1), day(2027, 2, 1));
  link(1, 10);
  saveCalendarAsTarget();
  summaryThenOutlook();
  EXPECT_EQ(status, "Updating your Outlook calendar");
  // In an update run progress goes to the update-run surface, here 0 and 100 for the single event.
  EXPECT_EQ(portal, (std::vector<int16_t>{0, 100}));
  EXPECT_TRUE(windows.log.empty());  // no window in an update run
  EXPECT_EQ(calendarItems().size(), 1u);
}

// The user is told the saved calendar is gone and chooses again; an update
// run cannot ask, and ends with its message.
TEST_F(OutlookWriter, ASavedFolderThatIsGoneIsChosenAgain) {
  // An entry ID that matches no folder in the store.
  Breg_WriteRegSettings("Settings", "OutlookFolder", "00000000FFFF");
  Bout_InitialiseOutlook();
  ASSERT_EQ(messages.size(), 1u);
  // rfind at position 0 checks that the message starts with the gone-calendar text.
  EXPECT_EQ(messages[0].rfind(kOutlookCalendarGone, 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find(kOutlookChooseAgain), std::string::npos) << messages[0];
  EXPECT_EQ(windows.log, (Strings{"guide top right"}));
  EXPECT_EQ(windows.text, kOutlookGuideText);

  Bupd_UpdateRun() = true;
  std::string failed;
  updateRunSurface().failedUpdate = [&](const std::string& m) { failed = m; };
  // The same gone folder in an update run fails with the lost-link message instead of asking.
  EXPECT_THROW(Bout_InitialiseOutlook(), ProgramEnded);
  EXPECT_EQ(failed, kOutlookLinkLost);
}

TEST_F(OutlookWriter, PagesCarryTheirControls) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  std::unique_ptr<QApplication> app;
  // A QApplication is created only if none exists, and is destroyed at the end of the test.
  if (!QApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
  {
    frmOutlook page;
    EXPECT_EQ(page.objectName(), "frmOutlook");
    for (const char* n : {"lblFormTitle", "lblFormInfo", "imgPicture", "cmdNext", "cmdBack"})
      EXPECT_NE(page.findChild<QWidget*>(n), nullptr) << n;
    EXPECT_EQ(page.cmdNext->text(), "&Continue >");
    EXPECT_EQ(page.lblFormTitle->text(), "MS Outlook");
    EXPECT_TRUE(page.lblFormInfo->text().contains("Pellary Almoner dates"));
    frmOutlookGuide* guide = page.guide();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->windowTitle(), "Pellary Almoner");
    EXPECT_EQ(guide->accessibleName(), "Pellary Almoner - MS Outlook");
    for (const char* n : {"lblCount", "pbWritingToOutlook", "Image1", "cmdContinue", "cmdCancel"})
      EXPECT_NE(guide->findChild<QWidget*>(n), nullptr) << n;
    // The guide registers itself as the writer's windows while the page exists.
    EXPECT_EQ(Bout().windows, guide);
    guide->setButtonsEnabled(false);
    // Disabling the guide's buttons also disables the page's Next.
    EXPECT_FALSE(page.cmdNext->isEnabled());
    EXPECT_FALSE(guide->cmdContinue->isEnabled());
    guide->setProgress(40);
    EXPECT_EQ(guide->pbWritingToOutlook->value(), 40);
  }
  // Destroying the page clears the writer's windows pointer.
  EXPECT_EQ(Bout().windows, nullptr);
}

}  // namespace
}  // namespace pellary
