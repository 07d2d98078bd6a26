/*
 * Tests the writer that adds and removes event entries in day-planner databases, and the page
 * where the user picks the database and logs in. The fixture writes two databases, Home with
 * default content and Office with users and a database password, resets the writer's state and
 * replaces its commit and next-page hooks with counters. Message boxes go to a recorder that
 * answers with answer_. A test sets Bdt().writePass, runs it through Bdt_RunWrite or the page's
 * Next button, then reads the entries back from the database file or checks the registry settings
 * the page stored.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <functional>

#include "core/registry.h"
#include "core/scrambler.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/oledate.h"
#include "standins/daytimer/daytimer_db.h"
#include "support/fixtures.h"
#include "writers/daytimer/daytimer_writer.h"
#include "writers/pages/frmDayTimersSelect.h"

namespace pellary {
namespace {

namespace dt = standins::daytimer;
using testing::writeFile;

class DayTimerTest : public testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    // The class is registered before either database is written or opened.
    dt::registerDayTimerClass();
    dt::writeDatabase(dt::databaseFile("C:\\DT\\Home"), {});
    dt::DatabaseContent office;
    office.noLogin = false;
    office.dbPassword = "db";
    office.users = {{"ann", "a1"}, {"bob", "b2"}};
    dt::writeDatabase(dt::databaseFile("C:\\DT\\Office"), office);
    // Clears writer state left by an earlier test before the hooks are replaced.
    resetBdt();
    Bdt().commit = [this] { ++commits_; };
    Bdt().nextPage = [this] { ++nextPages_; };
    // Records every message box and answers with answer_, Yes unless a test changes it; TearDown
    // puts the old presenter back.
    old_ = setMessagePresenter([this](const MessageRequest& r) {
      messages_.push_back(r);
      return answer_;
    });
  }
  void TearDown() override {
    setMessagePresenter(old_);
    resetBdt();
    IsolatedEnvTest::TearDown();
  }
  // Every body is placed under a [LastPaths] header with CRLF line ends, listing PathN,
  // DatabaseNameN and UserNameN keys.
  void writeIni(const std::string& body) { writeFile(dt::windowsFolder() / "daytimer.ini", "[LastPaths]\r\n" + body); }
  std::vector<dt::StoredEntry> entries(const char* db) { return dt::readDatabase(dt::databaseFile(db)).entries; }

  int commits_ = 0;
  int nextPages_ = 0;
  int answer_ = mb::Yes;
  std::vector<MessageRequest> messages_;
  MessagePresenter old_;
};

TEST_F(DayTimerTest, RecentListDropsARepeatedName) {
  // "HOME" differs from "Home" only in case, so it is dropped; rows end with the kOtherDatabase
  // row, and folders and users hold one entry for each listed database.
  writeIni("Path0=C:\\DT\r\nDatabaseName0=Home\r\nUserName0=ann\r\nPath1=C:\\Other\r\nDatabaseName1=HOME\r\n");
  auto lists = Bdt_AddFilesToListbox((dt::windowsFolder() / "daytimer.ini").string());
  EXPECT_EQ(lists.rows, (std::vector<std::string>{"Home", kOtherDatabase}));
  EXPECT_EQ(lists.folders, (std::vector<std::string>{"C:\\DT"}));
  EXPECT_EQ(lists.users, (std::vector<std::string>{"ann"}));
  // A missing ini file still gives the kOtherDatabase row.
  lists = Bdt_AddFilesToListbox((dt::windowsFolder() / "missing.ini").string());
  EXPECT_EQ(lists.rows, (std::vector<std::string>{kOtherDatabase}));
}

TEST_F(DayTimerTest, AddThenDeleteOnlyTheFirstMatch) {
  auto db = std::make_shared<dt::DayTimerDatabase>();
  ASSERT_EQ(db->setCurrentDB("C:\\DT\\Home", "", "", ""), 0);
  const double day = platform::oleFromCivil(2031, 5, 4);  // past the two-digit-year window
  // writePass runs inside Bdt_RunWrite; p is passed by reference, and the page test shows it ends
  // as the progress bar's value.
  Bdt().writePass = [&] {
    int16_t p = 30;
    RelayEventRecord r;
    r.Title = "Match";
    r.Tel = "555";
    r.StartDate = r.EndDate = day;
    Bdt_WriteToDayTimer(r, p);
    r.Tel.clear();
    r.Memo = "again";
    Bdt_WriteToDayTimer(r, p);
  };
  Bdt_RunWrite(db);
  // One run commits once and moves on one page however many entries it writes.
  EXPECT_EQ(commits_, 1);
  EXPECT_EQ(nextPages_, 1);
  auto e = entries("C:\\DT\\Home");
  ASSERT_EQ(e.size(), 2u);
  // The text is the title line, then the telephone line, each ended by CRLF.
  EXPECT_EQ(e[0].text, "Match\r\n555\r\n");
  EXPECT_EQ(e[0].start, day);
  Bdt().writePass = [&] {
    int16_t p = 100;
    RelayEventRecord r;
    r.Title = "Match";
    r.StartDate = day;
    Bdt_RemoveFromDayTimer(r, p);
    r.Title = "Nothing";
    Bdt_RemoveFromDayTimer(r, p);  // no match: nothing happens
  };
  Bdt_RunWrite(db);
  e = entries("C:\\DT\\Home");
  ASSERT_EQ(e.size(), 1u);
  // Only the first of the two "Match" entries, the one with the telephone, was removed.
  EXPECT_EQ(e[0].text, "Match\r\nagain\r\n");
}

TEST(DayTimerText, TelephoneOnOneLine) {
  RelayEventRecord r;
  r.Title = "T";
  r.TelCountry = "44";
  r.TelPrefix = "20";
  r.Tel = "123";
  // The country code follows "+", and the prefix sits in parentheses before the number.
  EXPECT_EQ(Bdt_EntryText(r), "T\r\nTel: +44 (20) 123\r\n");
}

TEST_F(DayTimerTest, OpenFailuresShowTheirMessage) {
  struct Fake : platform::automation::TypedDispatch {
    int32_t code;
    // The base is built from the real database class's type information, kept in a static so it is
    // made once.
    explicit Fake(int32_t c) : TypedDispatch(*typeInfoOf()), code(c) {}
    static const platform::automation::InterfaceInfo* typeInfoOf() {
      static dt::DayTimerDatabase db;
      return db.typeInfo();
    }
    Variant invokeMember(const platform::automation::MemberInfo&, platform::automation::CheckedArgs& a) override {
      // Every member call gets argument 4 set to the chosen code, the result Bdt_SetCurrentDB then
      // reports.
      a.setOut(4, code);
      return {};
    }
  };
  const std::pair<int32_t, const char*> cases[] = {
      {1, "Invalid DB path name"}, {4, "Database busy"}, {6, "Invalid database and/or user password"}, {9, ""}};
  for (auto [code, text] : cases) {
    messages_.clear();
    Fake fake(code);
    EXPECT_FALSE(Bdt_SetCurrentDB(fake, "p", "u", "d", "x"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, text);
    EXPECT_EQ(messages_[0].style, mb::Critical);
  }
}

TEST_F(DayTimerTest, PageWritesAListedDatabaseAndStoresTheChoice) {
  writeIni("Path0=C:\\DT\r\nDatabaseName0=Home\r\n");
  frmDayTimersSelect page;
  page.Form_Activate();
  // Home plus the row for an unlisted database.
  ASSERT_EQ(page.lstFiles->count(), 2);
  Bdt().writePass = [] {
    int16_t p = 80;
    RelayEventRecord r;
    r.Title = "Show";
    r.StartDate = r.EndDate = platform::oleFromCivil(2026, 3, 3);
    Bdt_WriteToDayTimer(r, p);
  };
  page.cmdNext_Click();
  EXPECT_EQ(nextPages_, 1);
  EXPECT_EQ(page.pbWritingToDayTimer->value(), 80);
  EXPECT_EQ(entries("C:\\DT\\Home").size(), 1u);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "DTDBName"), "C:\\DT\\Home");
  // DTOther keeps the two passwords scrambled, joined by a NUL byte; with none entered it decodes
  // to just that NUL.
  EXPECT_EQ(Bse_LongCodeDown(Breg_GetRegSetting("Settings", "DTOther")), std::string(1, '\0'));
}

TEST_F(DayTimerTest, PageAsksForTheLoginAndKeepsThePasswordsScrambled) {
  writeIni("Path0=C:\\DT\r\nDatabaseName0=Office\r\n");
  frmDayTimersSelect page;
  page.Form_Activate();
  page.cmdNext_Click();
  // Office needs a login, so Next shows the login step instead of writing.
  ASSERT_EQ(page.step(), 1);
  EXPECT_FALSE(page.fraMultiUserLogin->isHidden());
  EXPECT_EQ(page.cboUserName->count(), 2);
  EXPECT_FALSE(page.cmdNext->isEnabled());  // the database password is due first
  page.cboUserName->setCurrentIndex(1);
  page.txtPassword->setText("b2");
  // editingFinished is what a finished edit sends to the page.
  emit page.txtPassword->editingFinished();
  page.txtDBPassword->setText("db");
  emit page.txtDBPassword->editingFinished();
  EXPECT_TRUE(page.cmdNext->isEnabled());
  bool wrote = false;
  Bdt().writePass = [&] { wrote = true; };
  page.cmdNext_Click();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "DTUserName"), "bob");
  const std::string other = Breg_GetRegSetting("Settings", "DTOther");
  // The stored setting must not hold "b2" in plain text; decoded, it gives the user password, a
  // NUL, then the database password.
  EXPECT_EQ(other.find("b2"), std::string::npos);
  EXPECT_EQ(Bse_LongCodeDown(other), std::string("b2") + '\0' + "db");
}

TEST_F(DayTimerTest, WrongPasswordStaysOnThePage) {
  writeIni("Path0=C:\\DT\r\nDatabaseName0=Office\r\n");
  frmDayTimersSelect page;
  page.Form_Activate();
  page.cmdNext_Click();
  page.txtPassword->setText("nope");
  emit page.txtPassword->editingFinished();
  page.txtDBPassword->setText("db");
  emit page.txtDBPassword->editingFinished();
  // Any write here fails the test: a refused login must write nothing.
  Bdt().writePass = [] { FAIL() << "nothing may be written"; };
  page.cmdNext_Click();
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back().text, "Invalid password");
  EXPECT_EQ(page.step(), 1);
  EXPECT_EQ(nextPages_, 0);
}

TEST_F(DayTimerTest, NoToTheQuestionLeavesThePage) {
  writeIni("Path0=C:\\DT\r\nDatabaseName0=Home\r\n");
  // No to the page's question leaves without moving on or storing the database.
  answer_ = mb::No;
  frmDayTimersSelect page;
  page.Form_Activate();
  page.cmdNext_Click();
  EXPECT_EQ(nextPages_, 0);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "DTDBName"), "");
}

TEST_F(DayTimerTest, UnlistedDatabaseThroughTheFileBoxes) {
  writeIni("");
  frmDayTimersSelect page;
  page.Form_Activate();
  ASSERT_EQ(page.lstFiles->count(), 1);
  page.cmdNext_Click();
  EXPECT_EQ(page.step(), 1);
  EXPECT_FALSE(page.fraSelectDatabaseFile->isHidden());
  page.dirDatabase->setText(QString::fromStdString(dt::databaseFile("C:\\DT\\Home").parent_path().string()));
  page.dirDatabase_Change();
  // The folder holds both database files, Home and Office.
  EXPECT_EQ(page.filDatabase->count(), 2);
  EXPECT_TRUE(page.cmdNext->isEnabled());
  page.cmdNext_Click();  // Home.bfl is first: no login needed
  EXPECT_EQ(nextPages_, 1);
  const std::string stored = Breg_GetRegSetting("Settings", "DTDBName");
  EXPECT_EQ(stored.substr(stored.size() - 5), "/Home");  // ".bfl" cut off
}

// By keyboard alone: Return on "Other unlisted database" brings the file
// boxes with the focus in them, Return in the folder box lists that folder
// (it does not press Next), and Back returns the focus to the list.
TEST_F(DayTimerTest, TheUnlistedDatabaseStepsKeepTheFocusAndReturnListsAFolder) {
  writeIni("");
  frmDayTimersSelect page;
  // The window is shown and must be active, so key clicks and focus changes act as they would for
  // a user.
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  ASSERT_EQ(page.lstFiles->count(), 1);
  page.lstFiles->setFocus(Qt::TabFocusReason);
  page.lstFiles->setCurrentRow(0);
  QTest::keyClick(page.lstFiles, Qt::Key_Return);
  ASSERT_EQ(page.step(), 1);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "the focus was lost";
  EXPECT_TRUE(focus->isVisible());
  EXPECT_TRUE(page.fraSelectDatabaseFile->isAncestorOf(focus)) << focus->objectName().toStdString();

  page.dirDatabase->setFocus(Qt::TabFocusReason);
  page.dirDatabase->selectAll();
  QTest::keyClicks(page.dirDatabase, QString::fromStdString(dt::databaseFile("C:\\DT\\Home").parent_path().string()));
  // Return in the folder box lists the folder and fills the file name with the first file, without
  // pressing Next.
  QTest::keyClick(page.dirDatabase, Qt::Key_Return);
  EXPECT_EQ(page.filDatabase->count(), 2);
  EXPECT_EQ(page.txtFileName->text(), "Home.bfl");
  EXPECT_EQ(nextPages_, 0) << "Return in the folder box is no Next";
  EXPECT_EQ(QApplication::focusWidget(), page.dirDatabase);

  page.cmdBack->setFocus(Qt::TabFocusReason);
  QTest::keyClick(page.cmdBack, Qt::Key_Space);
  ASSERT_EQ(page.step(), 0);
  EXPECT_EQ(QApplication::focusWidget(), page.lstFiles);
}

// One title beginning another on the same day: each delete takes its own.
TEST_F(DayTimerTest, DeleteTakesOnlyTheEntryOfThatTitle) {
  auto db = std::make_shared<dt::DayTimerDatabase>();
  ASSERT_EQ(db->setCurrentDB("C:\\DT\\Home", "", "", ""), 0);
  const double day = platform::oleFromCivil(2027, 6, 1);
  auto run = [&](std::function<void(RelayEventRecord&, int16_t&)> step, std::vector<std::string> titles) {
    // writePass captures step and titles by reference; both outlive the call, since Bdt_RunWrite
    // runs the pass before run returns.
    Bdt().writePass = [&] {
      for (const std::string& t : titles) {
        int16_t p = 50;
        RelayEventRecord r;
        r.Title = t;
        r.StartDate = r.EndDate = day;
        step(r, p);
      }
    };
    Bdt_RunWrite(db);
  };
  auto add = [](RelayEventRecord& r, int16_t& p) { Bdt_WriteToDayTimer(r, p); };
  auto remove = [](RelayEventRecord& r, int16_t& p) { Bdt_RemoveFromDayTimer(r, p); };
  run(add, {"Concert Extra", "Concert", "Concert"});
  // "Concert" begins "Concert Extra" but the delete matches the whole title, taking only the first
  // exact "Concert".
  run(remove, {"Concert"});
  std::vector<std::string> left;
  for (const auto& e : entries("C:\\DT\\Home")) left.push_back(e.text);
  EXPECT_EQ(left, (std::vector<std::string>{"Concert Extra\r\n", "Concert\r\n"}));
  run(remove, {"Concert", "Concert"});  // the second finds nothing
  left.clear();
  for (const auto& e : entries("C:\\DT\\Home")) left.push_back(e.text);
  EXPECT_EQ(left, (std::vector<std::string>{"Concert Extra\r\n"}));
}

// Passwords typed and Next pressed at once (access key or Enter, with no
// finished edit in between) are the ones used.
TEST_F(DayTimerTest, PasswordsAreReadWhenNextIsPressed) {
  writeIni("Path0=C:\\DT\r\nDatabaseName0=Office\r\n");
  frmDayTimersSelect page;
  page.Form_Activate();
  page.cmdNext_Click();
  ASSERT_EQ(page.step(), 1);
  // No editingFinished is sent, so Next must read the password fields itself.
  page.cboUserName->setCurrentIndex(0);
  page.txtPassword->setText("a1");
  page.txtDBPassword->setText("db");
  bool wrote = false;
  Bdt().writePass = [&] { wrote = true; };
  page.cmdNext_Click();
  EXPECT_TRUE(wrote);
  // Any critical message means the passwords were not the ones typed.
  for (const auto& m : messages_)
    if (m.style == mb::Critical) ADD_FAILURE() << m.text;
}

TEST_F(DayTimerTest, DriveBoxListsTheMountPoints) {
  frmDayTimersSelect page;
  EXPECT_NE(page.drvDatabase->findText(QDir::rootPath()), -1);
  page.dirDatabase->setText(QDir::rootPath());
  // A drive that went away between listing and choosing.
  const QString gone = QString::fromStdString((root() / "unplugged").string());
  // A path that does not exist stands for a drive that went away after the list was made.
  page.drvDatabase->addItem(gone);
  page.drvDatabase->setCurrentText(gone);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Device not Ready");
  EXPECT_EQ(messages_[0].style, mb::Exclamation);
  // Choosing it shows "Device not Ready" and puts back the root as drive, leaving the folder box
  // as it was.
  EXPECT_EQ(page.drvDatabase->currentText(), QDir::rootPath());
  EXPECT_EQ(page.dirDatabase->text(), QDir::rootPath());
}

TEST_F(DayTimerTest, WriterErrorsEndTheProgram) {
  RelayEventRecord r;
  int16_t p = 0;
  // Writing before any database is set ends the program with ProgramEnded.
  EXPECT_THROW(Bdt_WriteToDayTimer(r, p), ProgramEnded);  // no database set
}

}  // namespace
}  // namespace pellary
