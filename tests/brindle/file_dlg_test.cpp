/*
 * GoogleTest cases drive the file dialog over the fixture's simulated device. The list shows the
 * drives at depth 0, then a folder's contents; OK or Return on a folder enters it, and on a file
 * ends the dialog. They cover type filters, the look-in combo, typed names, save-mode replace
 * questions, link loss, keyboard use and screen-reader names, and engine objects left alive.
 * Filters are added between Init and initialise, and asked and answer are the fixture's record of
 * message boxes and the reply it gives to them.
 */
#include "brindle/file_dlg.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "device_fixture.h"

namespace pellary::brindle {
namespace {

using namespace testing;
using Texts = std::vector<std::string>;

// The drive level as listed, with square brackets unlike the folder browser's labels.
const Texts kDriveLevel = {"Internal [C:]", "Card [D:]"};
// C:\Documents as listed with the default all-files type: folders and files together in one order.
const Texts kDocuments = {"Agenda", "Letters", "Old", "Psi3.agn"};

class FileDialog : public DeviceTest {
 protected:
  // Tests pass 1 as openFlag for an open dialog and 0 for a save dialog. The filters callback runs
  // after Init and before initialise, the only window in which filters are added.
  CFileDlg& open(int32_t openFlag, const std::string& fileName, int32_t flags = 0,
                 const std::function<void(CFileDlg&)>& filters = {}) {
    dlg_ = std::make_unique<CFileDlg>();
    dlg_->Init(openFlag, "Choose an Agenda file", "Select", fileName, flags);
    if (filters) filters(*dlg_);
    dlg_->initialise();
    dlg_->show();
    return *dlg_;
  }
  QListWidget* list() { return dlg_->findChild<QListWidget*>("lstFiles"); }
  QLineEdit* nameBox() { return dlg_->findChild<QLineEdit*>("txtFileName"); }
  QComboBox* lookIn() { return dlg_->findChild<QComboBox*>("cboLookIn"); }
  QComboBox* types() { return dlg_->findChild<QComboBox*>("cboFileType"); }
  Texts comboTexts(QComboBox* c) {
    Texts t;
    for (int i = 0; i < c->count(); ++i) t.push_back(c->itemText(i).toStdString());
    return t;
  }
  bool shows(const Texts& expected) {
    // Passes only when the list equals expected exactly, order included.
    return waitFor([&] { return texts(list()) == expected; });
  }
  void select(const std::string& text) {
    const auto found = list()->findItems(QString::fromStdString(text), Qt::MatchExactly);
    // An ASSERT in a void helper returns from the helper only; the calling test goes on, with the
    // failure recorded.
    ASSERT_EQ(found.size(), 1) << text;
    list()->setCurrentItem(found.front());
    // Both current and selected are set, as a click would, because OK acts on the selected row.
    found.front()->setSelected(true);
  }
  void clickOk() { QTest::mouseClick(dlg_->findChild<QPushButton*>("cmdOK"), Qt::LeftButton); }
  void typeAndAccept(const std::string& text) {
    // The selection is cleared first, so OK acts on the typed text rather than on a marked row.
    list()->clearSelection();
    nameBox()->setText(QString::fromStdString(text));
    clickOk();
  }
  bool ended() {
    return waitFor([&] { return !dlg_->isVisible(); });
  }

  std::unique_ptr<CFileDlg> dlg_;
};

TEST_F(FileDialog, BrowsesFromTheDrivesToAFileAndReturnsItsDevicePath) {
  auto& dlg = open(1, "");
  EXPECT_EQ(dlg.windowTitle(), "Choose an Agenda file");
  EXPECT_EQ(dlg.findChild<QPushButton*>("cmdOK")->text(), "Select");
  EXPECT_EQ(comboTexts(types()), Texts{"All Files (*.*)"});
  ASSERT_TRUE(shows(kDriveLevel)) << "drive Z is never shown";
  // driveNames gives the bare drive letters, while the list shows the labels.
  EXPECT_EQ(dlg.driveNames(), (Texts{"C:", "D:"}));
  EXPECT_EQ(comboTexts(lookIn()), (Texts{"Tessel", "Internal [C:]", "Card [D:]"}));

  select("Internal [C:]");
  clickOk();
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"}));
  EXPECT_EQ(dlg.currentPath(), "C:");
  EXPECT_EQ(dlg.depth(), 1);
  const QPoint at = list()->visualItemRect(list()->findItems("Documents", Qt::MatchExactly).front()).center();
  // A single click before the double click mirrors a real user; the double click at the row's
  // centre enters the folder.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(shows(kDocuments));
  EXPECT_EQ(dlg.currentPath(), "C:\\Documents");

  select("Letters");
  clickOk();
  ASSERT_TRUE(shows({"Smith.wrd"}));
  // The folders of the current path are inserted after their drive, so Letters is at index 3;
  // rawText(2) gives the full device path behind the "Documents" label.
  EXPECT_EQ(comboTexts(lookIn()), (Texts{"Tessel", "Internal [C:]", "Documents", "Letters", "Card [D:]"}));
  EXPECT_EQ(lookIn()->currentIndex(), 3);
  EXPECT_EQ(static_cast<CLookInComboBox*>(lookIn())->rawText(2), "C:\\Documents");
  QTest::mouseClick(dlg.findChild<QPushButton*>("cmdUp"), Qt::LeftButton);
  ASSERT_TRUE(shows(kDocuments));

  select("Agenda");
  // Clicking a file row copies its name into the name box, which the next OK then uses.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->currentItem()).center());
  EXPECT_EQ(nameBox()->text(), "Agenda") << "a click on a file puts its name in the name box";
  select("Agenda");
  clickOk();
  ASSERT_TRUE(ended());
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(dlg.fileName(), "C:\\Documents\\Agenda");
  EXPECT_EQ(dlg.pathName(), "C:\\Documents");
  EXPECT_EQ(dlg.fileExt(), "");
  uint32_t u[3] = {};
  // fileType fills the three UIDs of the chosen file and returns true; only the first and third
  // are compared.
  ASSERT_TRUE(dlg.fileType(u[0], u[1], u[2]));
  EXPECT_EQ(u[0], kAgendaUids[0]);
  EXPECT_EQ(u[2], kAgendaUids[2]);
}

TEST_F(FileDialog, AnInitialFileNameOpensItsFolder) {
  struct Case {
    const char* fileName;
    const char* path;
    const char* nameBox;
    Texts listed;
  } cases[] = {
      {"C:\\Documents\\Agenda", "C:\\Documents", "Agenda", kDocuments},
      {"c:\\documents\\Missing", "c:\\documents", "Missing", kDocuments},
      {"C:\\Documents\\Letters", "C:\\Documents\\Letters", "", {"Smith.wrd"}},
      {"C:\\*.*", "C:", "*.*", {"Documents", "readme.txt", "System"}},
  };
  for (const auto& c : cases) {
    auto& dlg = open(1, c.fileName);
    ASSERT_TRUE(shows(c.listed)) << c.fileName;
    EXPECT_EQ(dlg.currentPath(), c.path) << c.fileName;
    EXPECT_EQ(nameBox()->text().toStdString(), c.nameBox) << c.fileName;
    // Each look-in entry carries its device path as UserRole data, and the current one must match
    // the path shown.
    EXPECT_EQ(lookIn()->itemData(lookIn()->currentIndex(), Qt::UserRole).toString().toStdString(), c.path);
  }
}

TEST_F(FileDialog, FiltersByUidsFirstThenByWildcard) {
  open(1, "C:\\Documents", 0, [](CFileDlg& d) {
    d.AddFilterWildcard("Series 3 agenda", "*.AGN");
    d.AddFilterUID("Psion Agenda file", kAgendaUids[0], kAgendaUids[1], kAgendaUids[2]);
    d.AddFilterUID("Word", 1, 2, 3);
  });
  // UID filters come before wildcard filters, whatever the order they were added in, and a
  // wildcard filter's label gets its pattern appended.
  EXPECT_EQ(comboTexts(types()), (Texts{"Psion Agenda file", "Word", "Series 3 agenda (*.AGN)"}));
  ASSERT_TRUE(shows({"Agenda", "Letters", "Old"})) << "folders always show";
  types()->setCurrentIndex(2);
  // setCurrentIndex alone does not emit activated, which Qt emits only on user interaction, so the
  // test emits it to make the dialog react.
  emit types()->activated(2);
  ASSERT_TRUE(shows({"Letters", "Old", "Psi3.agn"}));
  types()->setCurrentIndex(1);
  emit types()->activated(1);
  // The Word UIDs match no file here, so only the folders remain.
  ASSERT_TRUE(shows({"Letters", "Old"}));
}

TEST_F(FileDialog, ATypeChangeAtTheDriveLevelKeepsTheDrives) {
  open(1, "", 0, [](CFileDlg& d) {
    d.AddFilterWildcard("All", "*.*");
    d.AddFilterWildcard("Agendas", "*.agn");
  });
  ASSERT_TRUE(shows(kDriveLevel));
  types()->setCurrentIndex(1);
  emit types()->activated(1);
  QTest::qWait(20);
  // At the drive level a type change leaves the list as it was; the filter first applies inside
  // C:, where readme.txt is hidden by *.agn.
  EXPECT_EQ(texts(list()), kDriveLevel);
  select("Internal [C:]");
  clickOk();
  ASSERT_TRUE(shows({"Documents", "System"})) << "the chosen type filters the drive's files";
}

TEST_F(FileDialog, SaveDialogTakesANewNameAndAsksBeforeReplacing) {
  auto& dlg = open(0, "C:\\Documents", 1);
  ASSERT_TRUE(shows(kDocuments));
  typeAndAccept("New.agn");
  ASSERT_TRUE(ended());
  // A new name ends with result 2, against 1 for an existing file, and the extension is taken from
  // it.
  EXPECT_EQ(dlg.result(), 2);
  EXPECT_EQ(dlg.fileName(), "C:\\Documents\\New.agn");
  EXPECT_EQ(dlg.fileExt(), "agn");
  EXPECT_TRUE(asked.empty());

  auto& again = open(0, "C:\\Documents", 1);
  ASSERT_TRUE(shows(kDocuments));
  // The reply No keeps the dialog open after the replace question.
  answer = mb::No;
  typeAndAccept("Agenda");
  ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
  EXPECT_EQ(asked[0].text, "Agenda already exists.\nDo you want to replace it?");
  EXPECT_EQ(asked[0].title, "Save As");
  EXPECT_EQ(asked[0].style, mb::YesNo | mb::Exclamation);
  EXPECT_TRUE(again.isVisible());
  answer = mb::Yes;
  select("Psi3.agn");
  clickOk();
  ASSERT_TRUE(ended());
  // Choosing the existing Psi3.agn asks again, this time answered Yes, which gives two questions
  // in all.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(again.result(), 1);
  EXPECT_EQ(again.fileName(), "C:\\Documents\\Psi3.agn");
}

TEST_F(FileDialog, TheExtensionIsTheFileNamesOwn) {
  // The folder name has a dot of its own, so the extension must come only from the typed name;
  // "archive.tar.gz" shows that only the last dot counts.
  std::filesystem::create_directories(standins::tessel::deviceRoot() / "C" / "v1.2");
  struct Case {
    const char* typed;
    const char* ext;
  } cases[] = {{"notes", ""}, {"notes.txt", "txt"}, {"archive.tar.gz", "gz"}};
  for (const auto& c : cases) {
    auto& dlg = open(0, "C:\\v1.2");
    // Before typing, the test waits for the dialog to stand two levels down with awaitedAnswer at
    // 3, the value the tests wait for before acting on a shown listing.
    ASSERT_TRUE(waitFor([&] { return dlg.depth() == 2 && dlg.awaitedAnswer() == 3; }));
    typeAndAccept(c.typed);
    ASSERT_TRUE(ended()) << c.typed;
    EXPECT_EQ(dlg.fileName(), std::string("C:\\v1.2\\") + c.typed);
    EXPECT_EQ(dlg.fileExt(), c.ext) << c.typed;
  }
}

TEST_F(FileDialog, OpenDialogReportsAMissingTypedNameAndStaysInItsFolder) {
  auto& dlg = open(1, "C:\\Documents");
  ASSERT_TRUE(shows(kDocuments));
  typeAndAccept("Letters\\Nothing");
  ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
  // The message quotes the name as typed, with its relative folder part.
  EXPECT_EQ(asked[0].text, "Letters\\Nothing\nFile not found.\nPlease verify the correct file name was given.");
  EXPECT_EQ(asked[0].title, "Open");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(texts(list()), kDocuments);
  EXPECT_EQ(dlg.currentPath(), "C:\\Documents");

  typeAndAccept("Letters");  // a typed folder is entered
  ASSERT_TRUE(shows({"Smith.wrd"}));
  EXPECT_EQ(nameBox()->text(), "");
  // A leading backslash resolves from the root of the current drive, not from the current folder.
  typeAndAccept("\\Documents\\Agenda");  // from the drive's root
  ASSERT_TRUE(ended());
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(dlg.fileName(), "C:\\Documents\\Agenda");
  // Here pathName gives the full file path, as the test expects.
  EXPECT_EQ(dlg.pathName(), "C:\\Documents\\Agenda");
}

TEST_F(FileDialog, TypedPatternsAndDrivesBrowseInsteadOfEnding) {
  auto& dlg = open(1, "C:\\Documents");
  ASSERT_TRUE(shows(kDocuments));
  // A typed pattern re-filters the current folder, and a typed drive moves to it; neither ends the
  // dialog or asks anything.
  typeAndAccept("*.agn");
  ASSERT_TRUE(shows({"Psi3.agn"}));
  EXPECT_EQ(dlg.currentPath(), "C:\\Documents");
  typeAndAccept("D:");
  ASSERT_TRUE(shows({"Backup"}));
  EXPECT_EQ(dlg.currentPath(), "D:");
  EXPECT_EQ(nameBox()->text(), "");
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(FileDialog, UpAndLookInLeadBackToTheDrives) {
  auto& dlg = open(1, "C:\\Documents\\Letters");
  ASSERT_TRUE(shows({"Smith.wrd"}));
  // Look-in index 1 is the Internal [C:] entry.
  lookIn()->setCurrentIndex(1);
  emit lookIn()->activated(1);
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"}));
  QTest::mouseClick(dlg.findChild<QPushButton*>("cmdUp"), Qt::LeftButton);
  ASSERT_TRUE(shows(kDriveLevel));
  EXPECT_EQ(dlg.depth(), 0);
  // A second Up at depth 0 leaves the depth unchanged.
  QTest::mouseClick(dlg.findChild<QPushButton*>("cmdUp"), Qt::LeftButton);  // nothing above the drives
  EXPECT_EQ(dlg.depth(), 0);
}

TEST_F(FileDialog, LinkDownShowsNotConnectedUntilTheLinkReturns) {
  auto& dlg = open(1, "C:\\Documents\\Agenda");
  ASSERT_TRUE(shows(kDocuments));
  standins::tessel::dropLink();
  ASSERT_TRUE(shows({"Not connected"}));
  // Losing the link empties the look-in combo and the name box, and awaitedAnswer drops to 1.
  EXPECT_EQ(lookIn()->count(), 0);
  EXPECT_EQ(nameBox()->text(), "");
  EXPECT_EQ(dlg.awaitedAnswer(), 1);
  standins::tessel::restoreLink();
  // After the link returns, the dialog shows the drives rather than the initial file's folder.
  ASSERT_TRUE(shows(kDriveLevel)) << "the initial name was used up";
}

// Keyboard alone: Tab into the list marks a row, and Return acts on that
// row, as on the row a click marks.
TEST_F(FileDialog, TheRowTheKeyboardMarksIsTheRowReturnActsOn) {
  auto& dlg = open(1, "");
  ASSERT_TRUE(shows(kDriveLevel));
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  list()->setFocus(Qt::TabFocusReason);
  // Tab focus marks the first row, so Return with no click enters the first drive.
  QTest::keyClick(list(), Qt::Key_Return);
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"})) << "into the first drive";
  nameBox()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(list()->selectedItems().isEmpty()) << "the name box takes over";
  list()->setFocus(Qt::BacktabFocusReason);
  QApplication::processEvents();
  ASSERT_EQ(list()->selectedItems().size(), 1);
  QTest::keyClick(list(), Qt::Key_End);
  // End then Up marks the second-to-last row, readme.txt, so Return on it ends the dialog with
  // that file.
  QTest::keyClick(list(), Qt::Key_Up);
  QTest::keyClick(list(), Qt::Key_Return);
  ASSERT_TRUE(ended());
  EXPECT_EQ(dlg.fileName(), "C:\\readme.txt");
}

// A screen reader names the picture button and the list, and a keyboard
// user walks down folders with Return alone: each folder opened under the
// focus marks its first row, which the next Return opens.
TEST_F(FileDialog, TheUpButtonAndTheListAreNamedAndReturnWalksDownFolders) {
  auto& dlg = open(1, "");
  ASSERT_TRUE(shows(kDriveLevel));
  struct Named {
    QWidget* widget;
    QAccessible::Role role;
  } controls[] = {{dlg.findChild<QPushButton*>("cmdUp"), QAccessible::Button}, {list(), QAccessible::List}};
  for (const Named& c : controls) {
    // SCOPED_TRACE tags any failure in the loop with the widget's object name.
    SCOPED_TRACE(c.widget->objectName().toStdString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), c.role);
    EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty());
  }

  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  list()->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  QTest::keyClick(list(), Qt::Key_Return);
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"}));
  EXPECT_EQ(QApplication::focusWidget(), list());
  ASSERT_EQ(list()->selectedItems().size(), 1);
  EXPECT_EQ(list()->selectedItems().front()->text(), "Documents");
  QTest::keyClick(list(), Qt::Key_Return);
  ASSERT_TRUE(shows(kDocuments));
  EXPECT_EQ(dlg.currentPath(), "C:\\Documents");
  // Up from the keyboard keeps the focus on the button.
  auto* up = dlg.findChild<QPushButton*>("cmdUp");
  up->setFocus(Qt::TabFocusReason);
  // Space presses the focused button, standing for a keyboard user's Up.
  QTest::keyClick(up, Qt::Key_Space);
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"}));
  EXPECT_EQ(QApplication::focusWidget(), up);
}

// The handheld plugged in and pulled out is its folder appearing and going:
// the open dialog follows it with no help from the engine's test hooks.
TEST_F(FileDialog, TheDeviceFolderComingAndGoingIsNoticedWhileOpen) {
  const fs::path device = standins::tessel::deviceRoot();
  const fs::path away = device.string() + ".away";
  // Renaming the device folder stands for the handheld being unplugged; the dialog must notice
  // this by polling, with no test hook.
  fs::rename(device, away);
  auto& dlg = open(1, "C:\\*.*");
  QTest::qWait(300);
  EXPECT_EQ(texts(list()), Texts{"Not connected"}) << "no device, no link";
  EXPECT_EQ(dlg.awaitedAnswer(), 1);

  fs::rename(away, device);
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"})) << "link-up runs the connect sequence";
  select("Documents");
  clickOk();
  ASSERT_TRUE(shows(kDocuments));

  fs::rename(device, away);
  ASSERT_TRUE(shows({"Not connected"})) << "link-down mid-browse";
  EXPECT_EQ(lookIn()->count(), 0) << "Look-in names no folder that is gone";
  EXPECT_EQ(dlg.awaitedAnswer(), 1);
  // OK while disconnected does nothing, so the dialog stays open.
  clickOk();
  EXPECT_TRUE(dlg.isVisible()) << "nothing to accept without the device";

  fs::rename(away, device);
  ASSERT_TRUE(shows(kDriveLevel));
  select("Internal [C:]");
  clickOk();
  ASSERT_TRUE(shows({"Documents", "readme.txt", "System"}));
}

TEST_F(FileDialog, NeverWaitsForTheDevice) {
  standins::tessel::holdAnswers(true);
  auto& dlg = open(1, "");
  // With answers held, the dialog shows "Not connected" and ignores OK instead of blocking for the
  // device.
  QTest::qWait(20);  // the dialog's own loop keeps running without an answer
  EXPECT_EQ(texts(list()), Texts{"Not connected"});
  clickOk();  // no drives known: nothing happens
  EXPECT_TRUE(dlg.isVisible());
  standins::tessel::holdAnswers(false);
  ASSERT_TRUE(shows(kDriveLevel));
}

// Quick clicks put several requests in flight at once; each has its own
// slot for the engine's answer, so none of the objects the engine hands out
// is overwritten and lost, with the dialog open or after it has gone.
TEST_F(FileDialog, OverlappingRequestsLeaveNoEngineObjectBehind) {
  // The count is taken before open, so the closing check can show every engine object is released
  // with the dialog.
  const int before = standins::tessel::liveEngineObjects();
  auto& dlg = open(1, "C:\\Documents\\Letters\\Smith.wrd");
  ASSERT_TRUE(shows({"Smith.wrd"}));
  auto* up = dlg.findChild<QPushButton*>("cmdUp");
  for (int round = 0; round < 5; ++round) {
    standins::tessel::holdAnswers(true);
    QTest::mouseClick(up, Qt::LeftButton);
    // Two Up clicks with answers held leave two requests in flight at once, each with its own
    // answer slot.
    QTest::mouseClick(up, Qt::LeftButton);
    standins::tessel::holdAnswers(false);
    ASSERT_TRUE(waitFor([&] { return dlg.awaitedAnswer() == 3 && list()->count() > 0; })) << round;
    QTest::qWait(20);
    // Back down to where the round started.
    lookIn()->setCurrentIndex(lookIn()->count() - 1);
    dlg.findChild<QLineEdit*>("txtFileName")->clear();
    typeAndAccept("C:\\Documents\\Letters");
    ASSERT_TRUE(shows({"Smith.wrd"})) << round;
  }
  // The listing on show and at most one passed-over answer are held.
  EXPECT_LE(standins::tessel::liveEngineObjects() - before, 2);
  // Destroying the dialog must release the listing it held and any passed-over answer.
  dlg_.reset();
  EXPECT_EQ(standins::tessel::liveEngineObjects(), before);
}

TEST_F(FileDialog, WithoutTheEngineOnlyNotConnectedShows) {
  auto old = standins::tessel::setEngineMaker({});
  auto& dlg = open(1, "C:\\Documents");
  standins::tessel::setEngineMaker(old);
  QTest::qWait(20);
  EXPECT_EQ(texts(list()), Texts{"Not connected"});
  // No engine was created, so typed paths do nothing and every result accessor stays empty.
  EXPECT_FALSE(dlg.engineCreated());
  typeAndAccept("C:\\Documents\\Agenda");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.fileName());
  EXPECT_FALSE(dlg.pathName());
  uint32_t u0 = 9, u1 = 9, u2 = 9;
  EXPECT_FALSE(dlg.fileType(u0, u1, u2));
  // A failing fileType leaves its output arguments untouched, so the 9 set before the call
  // remains.
  EXPECT_EQ(u0, 9u);
}

}  // namespace
}  // namespace pellary::brindle
