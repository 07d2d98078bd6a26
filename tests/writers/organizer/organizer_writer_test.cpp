/*
 * Tests the Organizer writer: opening an Organizer file with its password, writing and deleting
 * entries in a chosen section at a chosen hour, the text helpers (entry text, version codes,
 * shortened file names, section lists), and the frmOrgDetails page that takes a first set-up from
 * choosing a file to choosing a section. Each fixture test starts from a file written with
 * password "sesame" and four sections of three types. It resets Borg state, counts the commit and
 * nextPage callbacks, and captures messages instead of showing them. Entries are written by the
 * Borg().writePass callback, which Borg_RunWrite or the page's Next runs, and entries() reads the
 * file back to check what landed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "core/update_run.h"

#include "core/gui/password_box.h"
#include "core/products.h"
#include "core/registry.h"
#include "core/scrambler.h"
#include "core/wizard/page_engine.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/oledate.h"
#include "platform/settings/settings_tree.h"
#include "standins/organizer/organizer_control.h"
#include "support/fixtures.h"
#include "writers/organizer/organizer_writer.h"
#include "writers/pages/frmOrgDetails.h"

namespace pellary {
namespace {

namespace org = standins::organizer;
namespace st = platform::settings;

// Passed to the control as the Organizer path and mapped through org::filePath to where the tests
// write and read the file.
constexpr const char* kFile = "C:\\Organize\\Diary.or5";

// Each test gets an isolated environment, so registry settings written by one test do not reach
// the next.
class OrganizerTest : public testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    org::registerOrganizerClass();
    org::OrganizerFile f;
    f.password = "sesame";
    // Each section is {type, internal name, user name}: types 0, 1 and 2 are the Calendar,
    // Anniversary and Planner choices the page tests pick by index, so there are two Calendar
    // sections and one of each other type.
    f.sections = {{0, "CAL1", "Calendar"}, {0, "CAL2", "Work"}, {1, "Anniversary", "Birthdays"}, {2, "PLN", "Plan"}};
    org::writeFile(org::filePath(kFile), f);
    resetBorg();
    // These callbacks only count calls, so a test can check the writer committed once and moved on
    // once without a real wizard.
    Borg().commit = [this] { ++commits_; };
    Borg().nextPage = [this] { ++nextPages_; };
    // Every message is recorded and answered with OK; the previous presenter is kept so TearDown
    // can restore it.
    old_ = setMessagePresenter([this](const MessageRequest& r) {
      messages_.push_back(r);
      return mb::OK;
    });
    // True makes frmOrgDetails behave as a first set-up; the page tests set it false to act as a
    // returning run that already has stored choices.
    Bset().Bset_NoProfileCats = true;
  }
  void TearDown() override {
    setMessagePresenter(old_);
    resetBorg();
    Bset().Bset_NoProfileCats = true;
    IsolatedEnvTest::TearDown();
  }
  std::vector<org::Entry> entries() { return org::readFile(org::filePath(kFile)).entries; }

  int commits_ = 0;
  int nextPages_ = 0;
  std::vector<MessageRequest> messages_;
  MessagePresenter old_;
};

// EndDate is StartDate + days - 1, so the default of one day gives an end equal to the start, and
// 3 days from 1 July ends on 3 July.
RelayEventRecord event(const std::string& title, int y, int m, int d, int days = 1) {
  RelayEventRecord r;
  r.Title = title;
  r.StartDate = platform::oleFromCivil(y, m, d);
  r.EndDate = r.StartDate + days - 1;
  return r;
}

TEST_F(OrganizerTest, AddThenDeleteThroughTheControl) {
  // A zero return means the file opened with the given password.
  ASSERT_EQ(Borg_Initialise_Control(4, 0, 14, kFile, "sesame"), 0);
  // The section is taken from the OrgSection setting by its internal name, here the second
  // Calendar section.
  Breg_WriteRegSettings("Settings", "OrgSection", "CAL2");
  Borg().Borg_DispTime = 14;
  Borg().writePass = [] {
    int16_t p = 50;
    auto r = event("Concert", 2026, 7, 1, 3);
    r.Memo = "Hall";
    // The percent is passed by reference and drives the progress the page shows.
    Borg_WriteToOrg(r, p);
  };
  Borg_RunWrite();
  EXPECT_EQ(commits_, 1);
  EXPECT_EQ(nextPages_, 1);
  auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].section, "CAL2");
  EXPECT_EQ(e[0].hour, 14);
  // Title and memo each end with CRLF, the same form Borg_EntryText builds.
  EXPECT_EQ(e[0].text, "Concert\r\nHall\r\n");
  // The three-day event from 1 July ends on day 3.
  EXPECT_EQ(e[0].endDay, 3);

  ASSERT_EQ(Borg_Initialise_Control(4, 0, 14, kFile, "sesame"), 0);
  Borg().writePass = [] {
    int16_t p = 100;
    RelayEventRecord r;
    r.Title = "Concert";
    r.StartDate = platform::oleFromCivil(2026, 7, 1);
    // The record carries only title and start date, so the delete matches on those and not on end
    // date or memo.
    Borg_DeleteFromOrg(r, p);
  };
  Borg_RunWrite();
  // The entry written at hour 14 is found and removed; the second run uses the same display hour.
  EXPECT_TRUE(entries().empty());
}

TEST_F(OrganizerTest, AnniversaryKeepsTheStartAsEnd) {
  ASSERT_EQ(Borg_Initialise_Control(0, 1, 9, kFile, "sesame"), 0);
  Breg_WriteRegSettings("Settings", "OrgSection", "Anniversary");
  Borg().writePass = [] {
    int16_t p = 1;
    // A three-day event written to an Anniversary section keeps its start day (10) as its end day.
    auto r = event("Fest", 2026, 8, 10, 3);
    Borg_WriteToOrg(r, p);
  };
  Borg_RunWrite();
  auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].endDay, 10);
}

TEST_F(OrganizerTest, WrongPasswordIsToldAndClearsTheControl) {
  // A wrong password fails the open and produces exactly one exclamation message naming the
  // failure.
  EXPECT_NE(Borg_Initialise_Control(0, 0, 9, kFile, "wrong"), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].style, mb::Exclamation);
  EXPECT_NE(messages_[0].text.find("could not open your Organizer file"), std::string::npos);
  // In an update run even a missing file with no password fails without a message, so the count
  // stays at one.
  Bupd_UpdateRun() = true;
  EXPECT_NE(Borg_Initialise_Control(0, 0, 9, "C:\\None.or5", ""), 0);
  Bupd_UpdateRun() = false;
  EXPECT_EQ(messages_.size(), 1u);  // silent in an update run
}

TEST(OrganizerText, EntryTextParts) {
  // The C locale fixes the short date form, so 3 February 2026 comes out as 03/02/2026.
  testing::ScopedLocale locale("C");
  RelayEventRecord r;
  r.Title = "T";
  r.Tel = "123";
  // With no country or prefix the number stands alone on its line without the "Tel:" label.
  EXPECT_EQ(Borg_EntryText(r), "T\r\n123\r\n");
  r.TelCountry = "44";
  r.TelPrefix = "20";
  r.URL = "x.org";
  r.OnSale = platform::oleFromCivil(2026, 2, 3);
  r.MemoLong = "L";
  EXPECT_EQ(Borg_EntryText(r),
            "T\r\nTel: +44 (20) 123\r\nWebsite: http://x.org\r\nTickets on sale: 03/02/2026\r\n\r\nL");
}

TEST(OrganizerText, VersionCodes) {
  const std::pair<const char*, int16_t> cases[] = {{"97.0", 0}, {"97.1", 1}, {"98.0", 2}, {"99.0", 3},
                                                   {"99.1", 4}, {"", 0},     {"5.0", 0}};
  // Known version strings map to codes 0 to 4; an empty or unknown string such as "5.0" falls back
  // to 0.
  for (auto [v, c] : cases) EXPECT_EQ(Borg_VersionCode(v), c) << v;
}

TEST(OrganizerText, DisplayFileName) {
  // 3 + 42 = 45 characters, short enough to be shown whole.
  const std::string p45 = "C:\\" + std::string(42, 'a');
  EXPECT_EQ(Borg_DisplayFileName(p45), p45);
  // 46 characters: first 3, "...", then the last 39 from their first "\".
  const std::string p46 = "C:\\folder\\" + std::string(20, 'b') + "\\" + std::string(15, 'c');
  ASSERT_EQ(p46.size(), 46u);
  EXPECT_EQ(Borg_DisplayFileName(p46), "C:\\...\\" + std::string(20, 'b') + "\\" + std::string(15, 'c'));
  // Without a "\" among the last 39, all 39 are kept.
  const std::string flat = "C:\\" + std::string(50, 'd');
  // 3 + "..." + 39 = 45 characters again.
  EXPECT_EQ(Borg_DisplayFileName(flat), "C:\\..." + std::string(39, 'd'));
}

TEST(OrganizerText, ParseSectionsKeepsTen) {
  std::string list;
  // Each pair is an internal name and a user name separated by U+00FA and ended by U+00FB; twelve
  // pairs are built to go past the limit.
  for (int i = 0; i < 12; ++i) list += "I" + std::to_string(i) + "\u00FA" + "U" + std::to_string(i) + "\u00FB";
  auto names = Borg_ParseSections("  " + list + "  ");
  // Only the first ten pairs are kept, and the surrounding spaces are ignored.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[9], "U9");
  // Internal names land in Borg_Sections while the returned list holds the user names.
  EXPECT_EQ(Borg().Borg_Sections[3].sSectionInternalName, "I3");
  names = Borg_ParseSections("A\u00FAHalf");
  // A final pair without its terminator still yields its user name.
  EXPECT_EQ(names, (std::vector<std::string>{"Half"}));
}

TEST_F(OrganizerTest, VersionAndRecentFiles) {
  st::createKey(st::Root::CurrentUser, "Software\\Lotus\\Organizer\\97.0\\Settings");
  st::createKey(st::Root::CurrentUser, "Software\\Lotus\\Organizer\\99.1\\Settings");
  // With two version keys present, the higher version is returned.
  EXPECT_EQ(Borg_ReturnOrganizerVersion(), "99.1");
  const std::string key = "Software\\Lotus\\Organizer\\99.1\\Settings";
  Breg_WriteRegSettings("Settings", "OrgLastFile", "C:\\A.or5");
  st::writeValue(st::Root::CurrentUser, key, "File1", "c:\\a.OR5");
  st::writeValue(st::Root::CurrentUser, key, "File2", "  C:\\B.or5 ");
  for (int n = 3; n <= 12; ++n)
    st::writeValue(st::Root::CurrentUser, key, "File" + std::to_string(n), "F" + std::to_string(n));
  // OrgLastFile comes first; File1 matches it ignoring case and is dropped, and File2 is trimmed
  // of its spaces.
  Borg_PutFilesInArray();
  const auto& f = Borg().Borg_RecentFiles;
  EXPECT_EQ(f[0], "C:\\A.or5");
  EXPECT_EQ(f[1], "C:\\B.or5");
  // Places 0 and 1 hold A and B, so places 2 to 6 take F3 to F7.
  EXPECT_EQ(f[6], "F7");  // seven places, the rest dropped
}

TEST_F(OrganizerTest, PageFirstSetUpWalksBothStepsAndKeepsThePassword) {
  Breg_WriteRegSettings("Settings", "OrgLastFile", kFile);
  frmOrgDetails page;
  page.Form_Activate();
  EXPECT_FALSE(page.cmdNext->isEnabled()) << "Next waits for a file to be selected";
  page.lstFiles->setCurrentRow(0);
  // Setting the row alone does not enable Next; the click handler does.
  page.lstFiles_Click();
  EXPECT_TRUE(page.cmdNext->isEnabled());
  page.txtPassword->setText("sesame");
  page.chkKeepPassword->setChecked(true);
  // The first Next opens the file with the typed password, stores it as OrgUserFile and, with keep
  // checked, stores the password scrambled.
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgUserFile"), kFile);
  const std::string stored = Breg_GetRegSetting("Settings", "OrgPassword");
  EXPECT_NE(stored, "sesame");
  // Bse_LongCodeDown reverses the scrambling, showing the stored value is the password encoded and
  // not in plain text.
  EXPECT_EQ(Bse_LongCodeDown(stored), "sesame");
  EXPECT_EQ(page.lstSections->count(), 2);  // the two Calendar sections
  page.lstSections->setCurrentRow(1);
  page.cboDispTime->setCurrentIndex(3);  // 10:00
  Borg().writePass = [] {
    int16_t p = 70;
    auto r = event("Play", 2026, 9, 9);
    Borg_WriteToOrg(r, p);
  };
  // The second Next saves the section, hour and type and runs the write pass at once.
  page.cmdNext_Click();
  // The progress bar shows the last percent the write pass reported.
  EXPECT_EQ(page.pbRecords->value(), 70);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgSection"), "CAL2");
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgUsrSection"), "Work");
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgDispTime"), "10");
  // The stored entry type is the index of the Calendar type.
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgEntType"), "0");
  auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].section, "CAL2");
  EXPECT_EQ(e[0].hour, 10);  // the hour picked, not the default

  // The next run deletes at the hour it was written with.
  Bset().Bset_NoProfileCats = false;
  // With the choices now stored, Next on a returning run goes straight to the write pass, which
  // deletes the entry at the hour saved earlier.
  frmOrgDetails again;
  again.Form_Activate();
  Borg().writePass = [] {
    int16_t p = 100;
    auto r = event("Play", 2026, 9, 9);
    Borg_DeleteFromOrg(r, p);
  };
  again.cmdNext_Click();
  EXPECT_TRUE(entries().empty());
}

// On a first set-up Next waits for the user to select a file, also when the
// list holds one; Space selects it from the keyboard and Return goes on.
TEST_F(OrganizerTest, NextWaitsForTheUserToSelectAFile) {
  const std::string versionKey = "Software\\Lotus\\Organizer\\99.1\\Settings";
  // The two cases differ in whether a second recent file is added under the version key, so the
  // list holds one or two files.
  struct Case {
    const char* name;
    bool second;
  } cases[] = {{"one file", false}, {"two files", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Breg_WriteRegSettings("Settings", "OrgLastFile", kFile);
    Breg_WriteRegSettings("Settings", "OrgUserFile", "");
    st::createKey(st::Root::CurrentUser, versionKey);
    if (c.second) st::writeValue(st::Root::CurrentUser, versionKey, "File1", "C:\\Organize\\Other.or5");
    frmOrgDetails page;
    ASSERT_EQ(page.lstFiles->count(), c.second ? 2 : 1);
    page.show();
    page.activateWindow();
    // The window must be active for the simulated key presses to reach the list.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    EXPECT_TRUE(page.lstFiles->selectedItems().isEmpty());
    EXPECT_FALSE(page.cmdNext->isEnabled());
    page.txtPassword->setText("sesame");
    page.lstFiles->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(page.lstFiles->selectedItems().isEmpty()) << "focus alone selects nothing";
    EXPECT_FALSE(page.cmdNext->isEnabled());
    // NoUpdate moves the current row without selecting it, so only the Space key below makes the
    // selection.
    page.lstFiles->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(page.lstFiles, Qt::Key_Space);
    ASSERT_EQ(page.lstFiles->selectedItems().size(), 1);
    EXPECT_TRUE(page.cmdNext->isEnabled());
    // Return on the list acts as Next and moves to the section step.
    QTest::keyClick(page.lstFiles, Qt::Key_Return);
    EXPECT_EQ(page.step(), 1);
    EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgUserFile"), kFile);
    // Hidden before the next case builds its own page.
    page.hide();
  }
}

TEST_F(OrganizerTest, KeyboardChoicesEnableNext) {
  Breg_WriteRegSettings("Settings", "OrgLastFile", kFile);
  frmOrgDetails page;
  page.Form_Activate();
  page.lstFiles->setFocus();
  page.lstFiles->clearSelection();
  EXPECT_FALSE(page.cmdNext->isEnabled());
  // Down moves to a row and Space selects it, which must enable Next as a click does.
  QTest::keyClick(page.lstFiles, Qt::Key_Down);
  QTest::keyClick(page.lstFiles, Qt::Key_Space);
  ASSERT_FALSE(page.lstFiles->selectedItems().isEmpty());
  EXPECT_TRUE(page.cmdNext->isEnabled());
  page.txtPassword->setText("sesame");
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  page.lstSections->clearSelection();
  // Next is disabled by hand so that only the keyboard selection of a section can turn it back on.
  page.cmdNext->setEnabled(false);
  QTest::keyClick(page.lstSections, Qt::Key_Down);
  QTest::keyClick(page.lstSections, Qt::Key_Space);
  EXPECT_TRUE(page.cmdNext->isEnabled());
}

// A section type the file lacks is told, and Next waits for another choice.
TEST_F(OrganizerTest, ATypeWithoutASectionKeepsNextDisabled) {
  org::OrganizerFile f;
  // The file now has only a Calendar section and no password, so Next below opens it without one.
  f.sections = {{0, "CAL1", "Calendar"}};
  org::writeFile(org::filePath(kFile), f);
  Breg_WriteRegSettings("Settings", "OrgLastFile", kFile);
  frmOrgDetails page;
  page.Form_Activate();
  page.lstFiles->setCurrentRow(0);
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  // Moving to the section step with a Calendar section present shows no message.
  EXPECT_TRUE(messages_.empty());
  page.cboSectionType->setCurrentIndex(1);  // Anniversary
  page.cboSectionType_Click();
  // The Anniversary type finds no section: the list is empty and one message names the missing
  // type.
  EXPECT_EQ(page.lstSections->count(), 0);
  EXPECT_FALSE(page.cmdNext->isEnabled());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].text.find("no Anniversary section"), std::string::npos) << messages_[0].text;
  // Going back to the Calendar type finds its section and enables Next again.
  page.cboSectionType->setCurrentIndex(0);
  page.cboSectionType_Click();
  EXPECT_TRUE(page.cmdNext->isEnabled());

  // A returning run whose stored type has no section shows the choice again.
  Breg_WriteRegSettings("Settings", "OrgEntType", "1");
  Breg_WriteRegSettings("Settings", "OrgUserFile", kFile);
  Bset().Bset_NoProfileCats = false;
  messages_.clear();
  frmOrgDetails again;
  again.Form_Activate();
  // The write pass fails the test if it runs, proving Next does not write when the stored type has
  // no section.
  Borg().writePass = [] { FAIL() << "nothing may be written"; };
  again.cmdNext_Click();
  // The page stays on the section step and tells the user once.
  EXPECT_EQ(again.step(), 1);
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_FALSE(again.cmdNext->isEnabled());
}

TEST_F(OrganizerTest, PlannerDisablesTheHour) {
  Breg_WriteRegSettings("Settings", "OrgLastFile", kFile);
  frmOrgDetails page;
  page.Form_Activate();
  page.lstFiles->setCurrentRow(0);
  page.txtPassword->setText("sesame");
  page.cmdNext_Click();
  // Index 2 is the Planner type, whose entries take no hour, so the hour combo is disabled.
  page.cboSectionType->setCurrentIndex(2);
  page.cboSectionType_Click();
  EXPECT_FALSE(page.cboDispTime->isEnabled());
  EXPECT_EQ(page.lstSections->count(), 1);  // one Planner section
  EXPECT_TRUE(page.cmdNext->isEnabled());
}

TEST_F(OrganizerTest, ReturningRunOpensAndWritesAtOnce) {
  Bset().Bset_NoProfileCats = false;
  Breg_WriteRegSettings("Settings", "OrgUserFile", kFile);
  Breg_WriteRegSettings("Settings", "OrgKeepPassword", "FALSE");
  // A scrambled password is stored but keep is FALSE, so the page must not fill it in.
  Breg_WriteRegSettings("Settings", "OrgPassword", Bse_LongCodeUp("old"));
  Breg_WriteRegSettings("Settings", "OrgEntType", "1");
  Breg_WriteRegSettings("Settings", "OrgSection", "Anniversary");
  frmOrgDetails page;
  page.Form_Activate();
  // On a returning run the file list is hidden and the stored file is shown instead.
  EXPECT_TRUE(page.lstFiles->isHidden());
  EXPECT_EQ(page.txtSelectedFile->text().toStdString(), kFile);
  EXPECT_TRUE(page.txtPassword->text().isEmpty());
  page.txtPassword->setText("sesame");
  Borg().writePass = [] {
    int16_t p = 1;
    auto r = event("Birthday", 2026, 10, 1, 2);
    Borg_WriteToOrg(r, p);
  };
  page.cmdNext_Click();
  EXPECT_EQ(nextPages_, 1);
  // Not kept: the stored password is gone.
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgPassword"), "");
  auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, 1);
  // Type 1 is Anniversary, so the two-day entry keeps its start day 1 as its end day.
  EXPECT_EQ(e[0].endDay, 1);
}

// A kept password that was edited by hand is no password: the page asks.
TEST_F(OrganizerTest, AKeptPasswordTheScramblerDidNotWriteIsAskedFor) {
  Breg_WriteRegSettings("Settings", "OrgLastFile", kFile);
  Breg_WriteRegSettings("Settings", "OrgKeepPassword", "TRUE");
  // None of these values was produced by Bse_LongCodeUp, so each leaves the field empty and raises
  // no message.
  for (const char* stored : {"sesame", "Z5gIj", "~~~~~~~~"}) {
    Breg_WriteRegSettings("Settings", "OrgPassword", stored);
    frmOrgDetails page;
    page.Form_Activate();
    EXPECT_TRUE(page.txtPassword->text().isEmpty()) << stored;
    EXPECT_TRUE(messages_.empty()) << stored;
  }
}

// A character the settings cannot keep is refused as it is typed.
TEST_F(OrganizerTest, APasswordCharacterOutsideWindows1252IsRefusedWhenTyped) {
  frmOrgDetails page;
  // Each character is sent as a key press with its text, as typing would deliver it to the line
  // edit.
  auto type = [&](const char* utf8) {
    for (QChar c : QString::fromUtf8(utf8)) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(page.txtPassword, &key);
    }
  };
  // All four characters exist in Windows-1252, so they are accepted without a message.
  type("caf\u00E9");
  EXPECT_TRUE(messages_.empty());
  type("\u0142");  // a Polish l
  // The refused character is not added, and exactly one message with the refusal text is shown.
  EXPECT_EQ(page.txtPassword->text(), QString::fromUtf8("caf\u00E9"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPasswordCharacterRefused);
}

}  // namespace
}  // namespace pellary
