// The targets whose stand-ins keep files of their own (Organizer, Notes,
// Day-Timer, a Windows CE device), walked from a fresh demo installation
// with nothing made by hand: the page offers what the installation made and
// names the folder such files live in, and the run writes there. Back goes
// where the page lets it go, and a Windows CE device that is not there is
// asked for on the page, never with the fatal error box.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "demo_entries.h"
#include "reference/pages/frmWinCEReference.h"
#include "reference_modules.h"
#include "standins/daytimer/daytimer_db.h"
#include "standins/notes/notes_control.h"
#include "standins/organizer/organizer_control.h"
#include "standins/wince/cecomms.h"
#include "system_walk.h"
#include "writers/pages/frmDayTimersSelect.h"
#include "writers/pages/frmLotusSelect.h"
#include "writers/pages/frmOrgDetails.h"

namespace pellary {
namespace {

namespace org = standins::organizer;
namespace nt = standins::notes;
namespace dt = standins::daytimer;
namespace ce = standins::wince;

class DemoTargets : public SystemWalk {
 protected:
  // A fresh demo installation for the calendar target, a returning user's
  // run choosing one category, up to the target's page.
  void toCalendarPage(int datesPlat) {
    installDemo(datesPlat);
    start();
    walkToCalendarPage({"Germany"}, nullptr);
  }

  // The page's line naming the folder the installation made its file in.
  void expectFolderNamed(const fs::path& folder, const fs::path& made) {
    auto* note = PageTable().loadedPage(Bmm_CurrentPage())->findChild<QLabel*>("lblFilesFolder");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_NE(note->text().toStdString().find(folder.string()), std::string::npos) << note->text().toStdString();
    EXPECT_TRUE(fs::exists(made)) << made;
    EXPECT_EQ(made.string().rfind(folder.string(), 0), 0u) << made << " lies outside " << folder;
  }

  // The run reached the last page, its target holding each entry the
  // profile says is written, the category's every event among them.
  void expectWritten(const std::vector<std::string>& titles, const char* when) {
    EXPECT_EQ(Bmm_CurrentPage(), page::UpdateSetup) << when;
    EXPECT_GT(titles.size(), 0u) << when;
    EXPECT_EQ(long(titles.size()), writtenEntries()) << when;
    const std::multiset<std::string> have(titles.begin(), titles.end());
    for (const std::string& t : titlesOfCategory(1103)) EXPECT_EQ(have.count(t), 1u) << when << ": " << t;
    finishedRun(when);
  }

 public:
  using SystemWalk::answer;
  using SystemWalk::current;
  using SystemWalk::messages;
};

// --- the calendar targets -------------------------------------------------------

struct DemoTarget {
  const char* name;
  int datesPlat;
  fs::path (*folder)();
  fs::path (*made)();
  // Picks what the page offers and finishes the page.
  void (*pick)(DemoTargets&);
  std::vector<std::string> (*titles)();
};

void organizerPick(DemoTargets& t) {
  frmOrgDetails& page = t.current<frmOrgDetails>();
  ASSERT_EQ(page.lstFiles->count(), 1);
  EXPECT_EQ(page.lstFiles->item(0)->text().toStdString(), install::kOrganizerDemoFile);
  page.lstFiles->setCurrentRow(0);
  ASSERT_TRUE(page.cmdNext->isEnabled());
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  ASSERT_TRUE(page.cmdNext->isEnabled()) << "one section of each type: nothing more to pick";
  page.cmdNext_Click();
}

void notesPick(DemoTargets& t) {
  frmLotusSelect& page = t.current<frmLotusSelect>();
  EXPECT_EQ(page.txtUserFile->text().toStdString(), install::kNotesDemoDatabase);
  EXPECT_EQ(page.txtServer->text(), "Local");
  page.cmdNext_Click();
}

void dayTimerPick(DemoTargets& t) {
  frmDayTimersSelect& page = t.current<frmDayTimersSelect>();
  ASSERT_EQ(page.lstFiles->count(), 2);
  EXPECT_EQ(page.lstFiles->item(0)->text().toStdString(), install::kDayTimerDemoName);
  page.lstFiles->setCurrentRow(0);
  t.answer = mb::Yes;  // the database shown is the right one
  page.cmdNext_Click();
  t.answer = mb::OK;
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_NE(t.messages[0].text.find(testing::dayTimerDemo()), std::string::npos) << t.messages[0].text;
  t.messages.clear();
}

void PrintTo(const DemoTarget& t, std::ostream* os) { *os << t.name; }

class DemoCalendarTargets : public DemoTargets, public ::testing::WithParamInterface<DemoTarget> {};

TEST_P(DemoCalendarTargets, TheFreshDemoOffersItsFileAndTheRunWritesThere) {
  const DemoTarget& t = GetParam();
  toCalendarPage(t.datesPlat);
  expectFolderNamed(t.folder(), t.made());
  t.pick(*this);
  expectWritten(t.titles(), t.name);
}

INSTANTIATE_TEST_SUITE_P(EveryFileTarget, DemoCalendarTargets,
                         ::testing::Values(DemoTarget{"Organizer", 6, org::filesFolder,
                                                      [] { return org::filePath(install::kOrganizerDemoFile); },
                                                      organizerPick, testing::demoOrganizerTitles},
                                           DemoTarget{"Notes", 9, [] { return nt::serverFolder(""); },
                                                      [] { return nt::databasePath("", install::kNotesDemoDatabase); },
                                                      notesPick, testing::demoNotesTitles},
                                           DemoTarget{"DayTimer", 4, dt::databasesFolder,
                                                      [] { return dt::databaseFile(testing::dayTimerDemo()); },
                                                      dayTimerPick, testing::demoDayTimerTitles}),
                         [](const ::testing::TestParamInfo<DemoTarget>& info) { return std::string(info.param.name); });

// The Organizer's details step goes back to its file step, which the page
// starts on and which has no Back; the run goes on from there.
TEST_F(DemoTargets, OrganizerBackReturnsToTheFileStep) {
  toCalendarPage(6);
  frmOrgDetails& page = current<frmOrgDetails>();
  EXPECT_FALSE(page.cmdBack->isEnabled());
  page.lstFiles->setCurrentRow(0);
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  ASSERT_TRUE(page.cmdBack->isEnabled());
  page.cmdBack->click();
  EXPECT_EQ(page.step(), 0);
  EXPECT_FALSE(page.fraFilePsw->isHidden());
  EXPECT_TRUE(page.fraDetails->isHidden());
  EXPECT_FALSE(page.cmdBack->isEnabled());
  ASSERT_TRUE(page.cmdNext->isEnabled());
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  page.cmdNext_Click();
  expectWritten(testing::demoOrganizerTitles(), "after Back");
}

// Notes has one step and nothing for Back to do: Back is never pressable.
TEST_F(DemoTargets, NotesBackIsNotOffered) {
  toCalendarPage(9);
  frmLotusSelect& page = current<frmLotusSelect>();
  EXPECT_FALSE(page.cmdBack->isEnabled());
  notesPick(*this);
  expectWritten(testing::demoNotesTitles(), "Notes");
}

// "Other unlisted database..." opens the file boxes in the Day-Timer's own
// folder of the stand-in, with the recent list or without one. From there
// Back returns to the list, or the file listed there is written.
class DemoDayTimerBrowser : public DemoTargets, public ::testing::WithParamInterface<bool> {};

TEST_P(DemoDayTimerBrowser, StartsInTheStandInsFolder) {
  const bool recentList = GetParam();
  installDemo(4);
  if (!recentList) fs::remove(dt::windowsFolder() / "daytimer.ini");
  start();
  walkToCalendarPage({"Germany"}, nullptr);
  frmDayTimersSelect& page = current<frmDayTimersSelect>();
  EXPECT_FALSE(page.cmdBack->isEnabled());
  ASSERT_EQ(page.lstFiles->count(), recentList ? 2 : 1);
  page.lstFiles->setCurrentRow(page.lstFiles->count() - 1);
  ASSERT_EQ(page.lstFiles->currentItem()->text().toStdString(), kOtherDatabase);
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  EXPECT_FALSE(page.fraSelectDatabaseFile->isHidden());
  EXPECT_EQ(fs::path(page.dirDatabase->text().toStdString()), dt::folderPath(dt::kDatabaseFolder));
  ASSERT_EQ(page.filDatabase->count(), 1);
  EXPECT_EQ(page.filDatabase->item(0)->text().toStdString(), std::string(install::kDayTimerDemoName) + ".bfl");
  ASSERT_TRUE(page.cmdNext->isEnabled());
  expectNoMessages("file boxes");
  if (recentList) {
    ASSERT_TRUE(page.cmdBack->isEnabled());
    page.cmdBack->click();
    EXPECT_EQ(page.step(), 0);
    EXPECT_FALSE(page.fraSelectDatabase->isHidden());
    EXPECT_TRUE(page.fraSelectDatabaseFile->isHidden());
    dayTimerPick(*this);
  } else {
    answer = mb::Yes;
    page.cmdNext_Click();
    answer = mb::OK;
    ASSERT_EQ(messages.size(), 1u);
    messages.clear();
  }
  expectWritten(testing::demoDayTimerTitles(),
                recentList ? "picked from the list after Back" : "picked in the file boxes");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheRecentList, DemoDayTimerBrowser, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "RecentList" : "NoRecentList");
                         });

// --- the Windows CE device ------------------------------------------------------

class DemoDevice : public DemoTargets, public ::testing::WithParamInterface<int> {
 protected:
  // A fresh demo installation sending the reference to the device alone; a
  // returning user's run choosing one topic, up to the device's page.
  void toDevicePage() {
    install::Options o;
    o.demo = true;
    o.refPlat2 = GetParam();
    install::Result r = install::installProgramFolder(o);
    ASSERT_TRUE(r.demoLoaded) << ::testing::PrintToString(r.notes);
    Breg_WriteRegSettings("Settings", "Ref1", "off");
    Breg_WriteRegSettings("Settings", "Ref2", "on");
    start();
    toSelection();
    addTopic("Easter dates");
    selectionScreen().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
    current<frmManager2>().cmdNext_Click();
    expectNoMessages("up to the device page");
    ASSERT_EQ(Bmm_CurrentPage(), page::WinCERef);
  }
  QPushButton* next() { return current<frmWinCEReference>().findChild<QPushButton*>("cmdNext"); }
  QString info() { return current<frmWinCEReference>().findChild<QLabel*>("lblFormInfo")->text(); }

  // Continue offers the locations, the next one copies to internal memory.
  void copyToInternalMemory() {
    next()->click();
    auto* where = current<frmWinCEReference>().findChild<QComboBox*>("cboWinCELocation");
    ASSERT_TRUE(where->isEnabled());
    EXPECT_EQ(where->currentText(), "Internal Memory");
    next()->click();
    expectNoMessages("Windows CE page");
    EXPECT_NE(Bmm_CurrentPage(), page::WinCERef);
    EXPECT_TRUE(profileTopics().count(6)) << "Easter dates";
    EXPECT_FALSE(fs::is_empty(ce::onDevice(kInternalReferenceFolder)));
  }
};

TEST_P(DemoDevice, TheFreshDemoHasTheDeviceTheRunCopiesTo) {
  toDevicePage();
  expectFolderNamed(ce::deviceRoot(), ce::deviceRoot());
  EXPECT_TRUE(fs::is_directory(ce::deviceRoot()));
  copyToInternalMemory();
}

// No device: the first Continue says so on the page and asks for it; once
// it is there, the next Continue connects and the run goes on.
TEST_P(DemoDevice, ADeviceThatIsNotThereIsAskedForOnThePage) {
  toDevicePage();
  ce::setDeviceAttached(false);
  next()->click();
  expectNoMessages("no device");
  EXPECT_EQ(Bmm_CurrentPage(), page::WinCERef);
  const std::string text = info().toStdString();
  EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
  EXPECT_NE(
      text.find(GetParam() == 4 ? "connect your handheld PC to your PC" : "connect your palm Sized PC to your PC"),
      std::string::npos)
      << text;
  EXPECT_TRUE(next()->isEnabled());
  EXPECT_TRUE(current<frmWinCEReference>().findChild<QGroupBox*>("fraWinCELocation")->isHidden());

  ce::setDeviceAttached(true);
  copyToInternalMemory();
}

INSTANTIATE_TEST_SUITE_P(HandheldAndPalmSized, DemoDevice, ::testing::Values(4, 8),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 4 ? "Handheld" : "PalmSized");
                         });

}  // namespace
}  // namespace pellary
