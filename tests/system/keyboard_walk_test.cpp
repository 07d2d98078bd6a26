// First runs with the keyboard alone, from a fresh demo installation: the
// introduction, the selection screen (a product's tab, its tree, the add
// arrow), the summary, the target's own page and Finish, each step a key sent
// to the widget with the focus. The next start finds the profile the run
// stored, and the target holds the entries or the reference pages it wrote.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/gui/look.h"
#include "demo_entries.h"
#include "layout_faults.h"
#include "reference_modules.h"
#include "standins/daytimer/daytimer_db.h"
#include "standins/handheld/handheld.h"
#include "standins/notes/notes_control.h"
#include "standins/organizer/organizer_control.h"
#include "standins/palm/palm_desktop.h"
#include "standins/wince/cecomms.h"
#include "support/stored_profile.h"
#include "system_walk.h"
#include "writers/daytimer/daytimer_writer.h"
#include "writers/pages/frmDayTimersSelect.h"
#include "writers/pages/frmLotusSelect.h"
#include "writers/pages/frmOrgDetails.h"
#include "writers/pages/frmPsion5.h"
#include "writers/pages/outlook_pages.h"

namespace pellary {
namespace {

namespace org = standins::organizer;
namespace nt = standins::notes;
namespace dt = standins::daytimer;
namespace psi = standins::psiwin;
using testing::press;
using testing::tabTo;

class KeyboardWalk;

// One target's first run: how it is installed, what is chosen, how its page
// is finished with keys, and what it holds afterwards.
struct KeyboardTarget {
  const char* name;
  int datesPlat;  // 0: the installation's default calendar, no category chosen
  int refPlat2;   // 0: none; the reference then goes to the PC pages
  void (*page)(KeyboardWalk&);
  std::vector<std::string> (*entries)();  // the calendar's titles, or the topics the reference lists
};
void PrintTo(const KeyboardTarget& t, std::ostream* os) { *os << t.name; }

class KeyboardWalk : public SystemWalk, public ::testing::WithParamInterface<KeyboardTarget> {
 protected:
  void install(const KeyboardTarget& t) {
    install::Options o;
    o.demo = true;
    if (t.datesPlat) o.datesPlat = t.datesPlat;
    if (t.refPlat2) o.refPlat2 = t.refPlat2;
    install::Result r = install::installProgramFolder(o);
    ASSERT_TRUE(r.demoLoaded) << ::testing::PrintToString(r.notes);
    if (t.refPlat2 == 4) standins::wince::setStorageCards({"Storage Card"});
    if (t.refPlat2) {
      Breg_WriteRegSettings("Settings", "Ref1", "off");
      Breg_WriteRegSettings("Settings", "Ref2", "on");
    }
  }

 public:
  using SystemWalk::answer;
  using SystemWalk::current;
  using SystemWalk::messages;
  using SystemWalk::expectNoMessages;

  // The page shown has the focus somewhere on it and cuts no text short (the
  // suite runs the walks again with the desktop's font at 14 points).
  static void expectFocusOn(QWidget& page, const char* where) {
    std::vector<std::string> faults;
    testing::layoutFaults(&page, faults);
    for (const std::string& f : faults) ADD_FAILURE() << where << ": " << f;
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << where << ": the focus is lost";
    EXPECT_TRUE(page.isAncestorOf(focus)) << where << ": the focus is on " << focus->objectName().toStdString();
  }

  QWidget& shownPage() { return *PageTable().loadedPage(Bmm_CurrentPage()); }

 protected:
  // From the first start to the target's own page, keys alone.
  void firstRunToTargetPage(const KeyboardTarget& t) {
    ASSERT_EQ(Breg_GetRegSetting("User", "FirstRun"), "True");
    // Under qt6ct the desktop's font must really be the larger one.
    if (qgetenv("QT_QPA_PLATFORMTHEME") == "qt6ct") {
      ASSERT_GT(QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF(), kPagePointSize)
          << "qt6ct's font did not reach the program";
    }
    ASSERT_TRUE(Main(""));
    ASSERT_EQ(Bmm_CurrentPage(), page::Intro);
    mainFrame().show();
    mainFrame().activateWindow();
    QApplication::setActiveWindow(&mainFrame());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
    for (int i = 0; i < 3 && Bmm_CurrentPage() == page::Intro; ++i) {
      expectFocusOn(shownPage(), "introduction");
      press(Qt::Key_Return);
    }
    ASSERT_EQ(Bmm_CurrentPage(), page::Selection);
    expectFocusOn(shownPage(), "selection");
    expectNoMessages("introduction");

    if (t.refPlat2 || t.datesPlat == 0)
      chooseByKeys("Easter dates", true);
    else
      chooseByKeys("Germany", false);
    expectNoMessages("selection");
    ASSERT_TRUE(tabTo(selectionScreen().findChild<QPushButton*>("cmdNext")));
    press(Qt::Key_Space);
    ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
    expectFocusOn(shownPage(), "summary");
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "cmdNext");
    press(Qt::Key_Return);
    expectNoMessages("summary");
    ASSERT_NE(Bmm_CurrentPage(), page::Summary);
    expectFocusOn(shownPage(), "the target's page");
  }

  // Finish ends the run; the next start opens the databank again. It has the
  // focus and is the default, so Return would press it; the walk uses its
  // access key, Alt+F, whose click comes from the button's own timer: the
  // program's end (an exception here) then unwinds through the event loop,
  // not through Qt's key handling, which leaves its temporaries behind.
  void finishByKeys() {
    ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
    for (const MessageRequest& m : messages) EXPECT_NE(m.style & 0x70, mb::Critical) << m.text;
    messages.clear();
    auto* finish = shownPage().findChild<QPushButton*>("cmdNext");
    expectFocusOn(shownPage(), "the update settings");
    ASSERT_EQ(QApplication::focusWidget(), finish);
    EXPECT_TRUE(finish->isDefault());
    press(Qt::Key_F, Qt::AltModifier);
    EXPECT_THROW((void)QTest::qWaitFor([] { return false; }, 10000), ProgramEnded);
    // A handheld target's reminder to synchronise may come; no error does.
    for (const MessageRequest& m : messages) EXPECT_NE(m.style & 0x70, mb::Critical) << "Finish: " << m.text;
    messages.clear();
    endRun();
    Bsql_OpenDataBanks();
  }
};

// --- the pages -------------------------------------------------------------------

// Tab to the single file and Space selects it, Return opens it; in the open
// "Display Time" list an arrow and Return choose the next time and only close
// the list; Return again keeps the section offered and writes.
void organizerKeys(KeyboardWalk& w) {
  frmOrgDetails& page = w.current<frmOrgDetails>();
  ASSERT_EQ(page.lstFiles->count(), 1);
  EXPECT_FALSE(page.cmdNext->isEnabled()) << "Next waits for a file to be selected";
  ASSERT_TRUE(tabTo(page.lstFiles));
  press(Qt::Key_Space);
  ASSERT_TRUE(page.cmdNext->isEnabled());
  press(Qt::Key_Return);
  ASSERT_EQ(page.step(), 1);
  KeyboardWalk::expectFocusOn(page, "Organizer details");
  ASSERT_TRUE(tabTo(page.cboDispTime));
  const int before = page.cboDispTime->currentIndex();
  press(Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(page.cboDispTime->view()->isVisible()) << "Alt+Down opens the list";
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_FALSE(page.cboDispTime->view()->isVisible());
  EXPECT_EQ(page.cboDispTime->currentIndex(), before + 1);
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(6)) << "Return in the list went on to the write";
  EXPECT_EQ(page.step(), 1);
  EXPECT_EQ(QApplication::focusWidget(), page.cboDispTime);
  w.expectNoMessages("Display Time");
  press(Qt::Key_Return);
}

// The database the installation made is filled in: Return writes.
void notesKeys(KeyboardWalk& w) {
  frmLotusSelect& page = w.current<frmLotusSelect>();
  EXPECT_EQ(page.txtUserFile->text().toStdString(), install::kNotesDemoDatabase);
  press(Qt::Key_Return);
}

// The recent list's first database: Return, and Yes to the question that
// names it.
void dayTimerKeys(KeyboardWalk& w) {
  frmDayTimersSelect& page = w.current<frmDayTimersSelect>();
  ASSERT_EQ(page.lstFiles->count(), 2);
  ASSERT_EQ(page.lstFiles->currentRow(), 0);
  w.answer = mb::Yes;
  press(Qt::Key_Return);
  w.answer = mb::OK;
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_NE(w.messages[0].text.find(testing::dayTimerDemo()), std::string::npos) << w.messages[0].text;
  w.messages.clear();
}

// "Other unlisted database...": the arrow down to it and Return show the
// file boxes with the focus in them; a folder typed and Return in the folder
// box lists it, Tab on to its file, and Return takes it.
void dayTimerOtherKeys(KeyboardWalk& w) {
  frmDayTimersSelect& page = w.current<frmDayTimersSelect>();
  ASSERT_TRUE(tabTo(page.lstFiles));
  press(Qt::Key_End);
  ASSERT_EQ(page.lstFiles->currentItem()->text().toStdString(), kOtherDatabase);
  press(Qt::Key_Return);
  ASSERT_EQ(page.step(), 1);
  ASSERT_FALSE(page.fraSelectDatabaseFile->isHidden());
  KeyboardWalk::expectFocusOn(page, "Day-Timer file boxes");
  ASSERT_TRUE(tabTo(page.dirDatabase));
  auto typeFolder = [&](const fs::path& folder) {
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(folder.string()));
    press(Qt::Key_Return);
  };
  typeFolder(dt::databasesFolder());
  ASSERT_EQ(page.step(), 1) << "Return in the folder box lists the folder, it does not move on";
  EXPECT_EQ(page.filDatabase->count(), 0) << "no database lies in the folder of the drives";
  typeFolder(dt::folderPath(dt::kDatabaseFolder));
  ASSERT_EQ(page.step(), 1);
  ASSERT_EQ(page.filDatabase->count(), 1);
  ASSERT_TRUE(tabTo(page.filDatabase));
  w.answer = mb::Yes;
  press(Qt::Key_Return);
  w.answer = mb::OK;
  ASSERT_EQ(w.messages.size(), 1u);
  w.messages.clear();
}

// Outlook, the first time: Return on Continue opens Outlook's folder window
// with the focus in its tree, Return keeps the calendar, the focus comes to
// the guide, and Return on its Continue writes.
void outlookKeys(KeyboardWalk& w) {
  frmOutlook& page = w.current<frmOutlook>();
  EXPECT_EQ(QApplication::focusWidget(), page.cmdNext);
  int pickers = 0;
  QTimer::singleShot(0, [&] {
    auto* picker = qobject_cast<OutlookFolderPicker*>(QApplication::activeModalWidget());
    if (!picker) return;
    ++pickers;
    if (QApplication::focusWidget() != picker->tvFolders) {
      ADD_FAILURE() << "the folder window opens without the focus in its tree";
      picker->accept();
      return;
    }
    press(Qt::Key_Return);
  });
  press(Qt::Key_Return);
  ASSERT_EQ(pickers, 1);
  ASSERT_EQ(QApplication::focusWidget(), page.guide()->cmdContinue);
  press(Qt::Key_Return);
  // The frame comes back in front once the guide has gone.
  if (!QApplication::activeWindow()) QApplication::setActiveWindow(&mainFrame());
}
std::vector<std::string> outlookEntries() {
  standins::outlook::closeStore();
  auto app = platform::automation::createObject("Outlook.Application");
  auto ns = app->call("GetNamespace", {Variant("MAPI")}).toObject();
  auto items = ns->call("GetDefaultFolder", {Variant(int32_t(9))}).toObject()->call("Items").toObject();
  std::vector<std::string> out;
  const int32_t n = items->call("Count").toLong();
  for (int32_t i = 1; i <= n; ++i)
    out.push_back(items->call("Item", {Variant(i)}).toObject()->call("Subject").toString());
  return out;
}

// The Palm page: Tab to the users, an arrow and Return choose, Return on
// Continue writes the Date Book.
void palmKeys(KeyboardWalk& w) {
  QWidget& page = w.shownPage();
  auto* users = page.findChild<QListWidget*>("lstPilotUsers");
  ASSERT_NE(users, nullptr);
  ASSERT_TRUE(tabTo(users));
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_EQ(page.findChild<QLineEdit*>("txtPilotUser")->text(), "Demo User");
  ASSERT_TRUE(tabTo(page.findChild<QPushButton*>("cmdNext")));
  press(Qt::Key_Return);
  for (const MessageRequest& m : w.messages) EXPECT_NE(m.style & 0x70, mb::Critical) << m.text;
  w.messages.clear();
}
std::vector<std::string> palmEntries() {
  std::vector<std::string> out;
  const auto user = standins::palm::users().at(0);
  for (const auto& e : standins::palm::readDatebook(standins::palm::datebookFile(user))) out.push_back(e.title);
  return out;
}

// The PC pages: Return on Continue generates them.
void pcReferenceKeys(KeyboardWalk& w) {
  ASSERT_EQ(Bmm_CurrentPage(), page::Reference);
  EXPECT_EQ(QApplication::focusWidget(), w.shownPage().findChild<QPushButton*>("cmdNext"));
  press(Qt::Key_Return);
}
// The topic once for each page under folder that links it.
std::vector<std::string> topicIn(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && readFile(e.path()).find(">Easter dates</a>") != std::string::npos)
      out.push_back("Easter dates");
  return out;
}
std::vector<std::string> pcReferenceEntries() { return topicIn(paths::programFolder() / "PCMappa"); }

// The Palm page: Tab to the users, an arrow and Return choose, Return on
// Continue writes the table.
void palmReferenceKeys(KeyboardWalk& w) {
  ASSERT_EQ(Bmm_CurrentPage(), page::PalmRef);
  QWidget& page = w.shownPage();
  auto* users = page.findChild<QListWidget*>("lstPilotUsers");
  ASSERT_TRUE(tabTo(users));
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  ASSERT_EQ(Bmm_CurrentPage(), page::PalmRef) << "Return in the list chooses, it does not move on";
  EXPECT_EQ(page.findChild<QLineEdit*>("txtPilotUser")->text(), "Demo User");
  ASSERT_TRUE(tabTo(page.findChild<QPushButton*>("cmdNext")));
  press(Qt::Key_Return);
}
std::vector<std::string> palmReferenceEntries() {
  const auto user = standins::palm::users().at(0);
  const std::string table = readFile(standins::palm::userFolder(user) / "Brackwater" / "Mappa" / "KestOrry.cdi");
  return table.find("\"Easter dates\"") != std::string::npos ? std::vector<std::string>{"Easter dates"}
                                                             : std::vector<std::string>{};
}

// The Windows CE page: Return connects and offers the locations with the
// focus kept on the page, an arrow picks the storage card, Return copies.
void winCEReferenceKeys(KeyboardWalk& w) {
  ASSERT_EQ(Bmm_CurrentPage(), page::WinCERef);
  QWidget& page = w.shownPage();
  auto* where = page.findChild<QComboBox*>("cboWinCELocation");
  EXPECT_EQ(QApplication::focusWidget(), page.findChild<QPushButton*>("cmdNext"));
  press(Qt::Key_Return);
  ASSERT_TRUE(where->isEnabled());
  KeyboardWalk::expectFocusOn(page, "Windows CE locations");
  ASSERT_TRUE(tabTo(where));
  while (where->currentText() != "Storage Card" && where->currentIndex() + 1 < where->count()) press(Qt::Key_Down);
  ASSERT_EQ(where->currentText(), "Storage Card");
  press(Qt::Key_Return);
  w.expectNoMessages("Windows CE page");
}
std::vector<std::string> winCEReferenceEntries() {
  return topicIn(standins::wince::onDevice("\\Storage Card\\Reference\\"));
}

// The Psion page: once the handheld's drive is listed, Tab into the list and
// Space choose it, Return copies.
void psionReferenceKeys(KeyboardWalk& w) {
  ASSERT_EQ(Bmm_CurrentPage(), page::PsionRef);
  QWidget& page = w.shownPage();
  auto* drives = page.findChild<QTreeWidget*>("lstDrives");
  ASSERT_TRUE(QTest::qWaitFor([&] { return drives->topLevelItemCount() == 1; }, 10000));
  ASSERT_TRUE(tabTo(drives));
  press(Qt::Key_Space);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "Ref2Loc"), "C:\\");
  press(Qt::Key_Return);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_NE(w.messages[0].text.find("Mappa program is closed"), std::string::npos) << w.messages[0].text;
  w.messages.clear();
}
std::vector<std::string> psionReferenceEntries() {
  const std::string menu = readFile(standins::handheld::devicePath("C:\\system\\apps\\Mappa\\menu.txt"));
  return menu.find("Easter dates") != std::string::npos ? std::vector<std::string>{"Easter dates"}
                                                        : std::vector<std::string>{};
}

// An agenda page: once the handheld answers, the device dialog by keys
// picks the installation's agenda (file, in Documents, at path), and Return
// on Next writes it.
template <class Answers>
void agendaKeys(KeyboardWalk& w, PsionAgendaPage& page, Answers answers, const std::string& file, const char* path) {
  ASSERT_TRUE(QTest::qWaitFor(answers, 10000)) << "the handheld answers";
  EXPECT_EQ(testing::pickAgendaByKeys(page, file, {file}), std::vector<std::string>{file});
  EXPECT_EQ(page.txtAgendaName->text().toStdString(), path);
  w.expectNoMessages("the agenda's device dialog");
  ASSERT_TRUE(tabTo(page.cmdNext));
  press(Qt::Key_Return);
}

// The Series 5 page is ready once Next is.
void series5Keys(KeyboardWalk& w) {
  frmPsion5& page = w.current<frmPsion5>();
  agendaKeys(
      w, page, [&] { return page.cmdNext->isEnabled(); }, "Agenda", install::kSeries5DemoAgenda);
}
std::vector<std::string> series5Entries() {
  std::vector<std::string> out;
  for (const auto& e : psi::readAgendaFile(psi::devicePath(install::kSeries5DemoAgenda)))
    out.push_back(e.text.substr(0, e.text.find("\r\n")));
  return out;
}

// The Series 3 page is ready once Quoll reports the handheld connected.
void series3Keys(KeyboardWalk& w) {
  frmPsion3Agenda& page = w.current<frmPsion3Agenda>();
  auto connected = [&] {
    Bps3().doEvents();
    return page.Status->currentMessage() == "Connected";
  };
  agendaKeys(w, page, connected, "Agenda.agn", install::kSeries3DemoAgenda);
}
std::vector<std::string> series3Entries() {
  quoll::AgendaFile file;
  std::vector<std::string> out;
  if (file.OpenFile(psi::devicePath(install::kSeries3DemoAgenda)) != 0) return out;
  while (file.ReadNextEntry() == 0)
    if (file.recordType() != quoll::AgendaFile::Deleted && file.entry().hasDate) out.push_back(file.entry().text);
  return out;
}

// --- the walks -------------------------------------------------------------------

TEST_P(KeyboardWalk, AFirstRunByKeysStoresTheProfileAndWritesTheTarget) {
  const KeyboardTarget& t = GetParam();
  install(t);
  firstRunToTargetPage(t);
  t.page(*this);
  if (HasFatalFailure()) return;
  // Any focus after the write stays on the page shown.
  expectFocusOn(shownPage(), "after the target's page");
  finishByKeys();
  EXPECT_EQ(Breg_GetRegSetting("User", "FirstRun"), "False");

  dao::Database bank = dao::Database::open(Bsql_DataBank().path());
  const std::vector<std::string> entries = t.entries();
  const std::multiset<std::string> have(entries.begin(), entries.end());
  if (t.datesPlat) {
    std::set<long> chosen;
    for (const auto& [id, status] : testing::storedProfileCategories(bank, 1))
      if (status != 0) chosen.insert(id);
    EXPECT_EQ(chosen, std::set<long>{1103});
    long written = 0;
    for (const auto& [id, e] : testing::storedProfileEvents(bank, 1))
      written += ((e.status & 0x0004) ? 1 : 0) + ((e.status & 0x0040) ? 1 : 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(long(entries.size()), written);
    for (const std::string& title : titlesOfCategory(1103)) EXPECT_EQ(have.count(title), 1u) << title;
  } else {
    EXPECT_TRUE(testing::storedProfileCategories(bank, 1).empty());
    EXPECT_TRUE(profileTopics().count(6)) << "Easter dates";
    EXPECT_GT(have.count("Easter dates"), 0u) << "the target lists the topic";
  }
}

INSTANTIATE_TEST_SUITE_P(
    CalendarAndReferenceTargets, KeyboardWalk,
    ::testing::Values(KeyboardTarget{"Outlook", 3, 0, outlookKeys, outlookEntries},
                      KeyboardTarget{"Palm", 12, 0, palmKeys, palmEntries},
                      KeyboardTarget{"Series3", 1, 0, series3Keys, series3Entries},
                      KeyboardTarget{"Series5", 15, 0, series5Keys, series5Entries},
                      KeyboardTarget{"Organizer", 6, 0, organizerKeys, testing::demoOrganizerTitles},
                      KeyboardTarget{"Notes", 9, 0, notesKeys, testing::demoNotesTitles},
                      KeyboardTarget{"DayTimer", 4, 0, dayTimerKeys, testing::demoDayTimerTitles},
                      KeyboardTarget{"DayTimerOtherDatabase", 4, 0, dayTimerOtherKeys, testing::demoDayTimerTitles},
                      KeyboardTarget{"PcReference", 0, 0, pcReferenceKeys, pcReferenceEntries},
                      KeyboardTarget{"PalmReference", 0, 2, palmReferenceKeys, palmReferenceEntries},
                      KeyboardTarget{"WindowsCEReference", 0, 4, winCEReferenceKeys, winCEReferenceEntries},
                      KeyboardTarget{"PsionReference", 0, 16, psionReferenceKeys, psionReferenceEntries}),
    [](const ::testing::TestParamInfo<KeyboardTarget>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellary
