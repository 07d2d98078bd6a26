// Walks a person takes who leaves a dialog with Cancel, goes back from the
// last page, double-clicks, or uses the keyboard alone; and what a screen
// reader is told about every page.
#include <QtGui/private/qguiapplication_p.h>
#include <fcntl.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <sys/file.h>
#include <unistd.h>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <cmath>

#include <algorithm>
#include <cmath>

#include "core/app.h"
#include "core/gui/check_list.h"
#include "core/gui/look.h"
#include "core/gui/plain_text.h"
#include "core/gui/plain_tip.h"
#include "core/gui/qt_messages.h"
#include "core/gui/wizard/page_parts.h"
#include "core/previews.h"
#include "core/wizard/program_end.h"
#include "layout_faults.h"
#include "platform/text/collation.h"
#include "shell/frmEventPreview.h"
#include "shell/reporter.h"
#include "shell/small_pages.h"
#include "shell/start.h"
#include "system_walk.h"
#include "writers/pages/outlook_pages.h"

// Access keys work on a desktop; the offscreen platform turns them off.
void qt_set_sequence_auto_mnemonic(bool on);

namespace pellary {
namespace {

using testing::layoutFaults;
using testing::press;
using testing::tabTo;

// What a screen reader is sent while it listens: every accessibility event,
// as it stood when sent. Qt sends none until the platform's accessibility is
// on; the handler stands in for the platform's bridge until the listener goes.
class Listener {
 public:
  struct Heard {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QAccessible::Role role = QAccessible::NoRole;
    QString name, description;
    QAccessible::State state, changed;
  };

  Listener() {
    bridge()->setActive(true);
    self() = this;
    previous_ = QAccessible::installUpdateHandler(&Listener::hear);
  }
  ~Listener() {
    QAccessible::installUpdateHandler(previous_);
    self() = nullptr;
    bridge()->setActive(false);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The events of a kind, in order.
  std::vector<Heard> of(QAccessible::Event type) const {
    std::vector<Heard> out;
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(out),
                 [type](const Heard& h) { return h.type == type; });
    return out;
  }
  std::vector<Heard> heard;

 private:
  static QPlatformAccessibility* bridge() {
    QPlatformAccessibility* a = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!a) throw std::runtime_error("the platform has no accessibility");
    return a;
  }
  static Listener*& self() {
    static Listener* listener = nullptr;
    return listener;
  }
  static void hear(QAccessibleEvent* event) {
    if (!self()) return;
    Heard h;
    h.type = event->type();
    if (QAccessibleInterface* a = event->accessibleInterface(); a && a->isValid()) {
      h.role = a->role();
      h.name = a->text(QAccessible::Name);
      h.description = a->text(QAccessible::Description);
      h.state = a->state();
    }
    if (event->type() == QAccessible::StateChanged)
      h.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    self()->heard.push_back(h);
  }
  QAccessible::UpdateHandler previous_ = nullptr;
};

// A row of a list or tree as a screen reader reaches it: the view's cell at
// the item's place among the rows on screen.
QAccessibleInterface* cellOf(QTreeWidget* view, QTreeWidgetItem* item, int column = 0) {
  int row = 0;
  for (QTreeWidgetItem* above = view->itemAbove(item); above; above = view->itemAbove(above)) ++row;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view);
  QAccessibleTableInterface* table = a ? a->tableInterface() : nullptr;
  if (!table || row >= table->rowCount()) return nullptr;
  return table->cellAt(row, column);
}

// WCAG's contrast of two colours.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string said(QAccessibleInterface* a) {
  if (!a) return "(nothing)";
  return "role " + std::to_string(int(a->role())) + " \"" + a->text(QAccessible::Name).toStdString() + "\" (" +
         a->text(QAccessible::Description).toStdString() + ")";
}

class AccessWalk : public SystemWalk {
 protected:
  void SetUp() override {
    qt_set_sequence_auto_mnemonic(true);
    SystemWalk::SetUp();
  }
  void TearDown() override {
    SystemWalk::TearDown();
    qt_set_sequence_auto_mnemonic(false);
  }
  // A first run that chooses France and writes it into Outlook.
  void firstRunWithFrance() {
    installDemo(3);
    firstStart("");
    addCategory("France");
    selectionScreen().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
    current<frmManager2>().cmdNext_Click();
    outlookThenFinish();
    endRun();
  }

  // The first Outlook entry file that holds text, its folded lines joined;
  // empty when none.
  static std::string entryHolding(const std::string& text) {
    ol::closeStore();
    for (const auto& e : fs::directory_iterator(calendarFolder().dir))
      if (e.path().extension() == ".ics") {
        std::string ics = std::regex_replace(readFile(e.path()), std::regex("\r?\n[ \t]"), "");
        if (ics.find(text) != std::string::npos) return ics;
      }
    return {};
  }

  // The leaf named text, on its tab, selected as a click selects it.
  Found selectLeaf(const std::string& text) {
    frmManagerMain& s = selectionScreen();
    Found f = findLeaf([&](int t) -> QtTreeView& { return s.categorySelector(t); }, text);
    EXPECT_GE(f.tab, 0) << text;
    if (f.tab < 0) return f;
    testing::showTab(s, f.tab);
    selectOnly(s.categorySelector(f.tab), f.key);
    s.tvCategorySelector_Click(f.tab);
    return f;
  }

  void activateFrame() {
    mainFrame().activateWindow();
    QApplication::setActiveWindow(&mainFrame());
  }

  static void sendMouse(QWidget* w, QEvent::Type type, ulong at) {
    const QPointF local = QRectF(w->rect()).center();
    QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    e.setTimestamp(at);
    QApplication::sendEvent(w, &e);
  }
};

// A record the options dialog made for a country the user never chose must
// not put it into a holiday's note: Preview then Cancel, or add then remove,
// changes nothing.
TEST_F(AccessWalk, AHolidayNamesOnlyTheChosenCountries) {
  firstRunWithFrance();
  const std::string christmas = entryHolding("SUMMARY:Christmas Day");
  ASSERT_FALSE(christmas.empty());
  EXPECT_NE(christmas.find("Public holiday in: France"), std::string::npos) << christmas;

  for (const char* how : {"preview and cancel", "add and remove"}) {
    SCOPED_TRACE(how);
    Bsql_CloseDataBank();
    start();
    toSelection();
    if (std::string(how) == "preview and cancel") {
      selectLeaf("Canada");
      int shown = 0;
      QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<frmEventPreview*>(QApplication::activeModalWidget())) {
          ++shown;
          dialog->cmdCancel_Click();
        }
      });
      selectionScreen().mnuPPreview_Click();
      EXPECT_EQ(shown, 1);
    } else {
      addCategory("Canada");
      removeCategory("Canada");
    }
    expectNoMessages("selection");
    selectionScreen().cmdNext_Click();
    // Nothing was chosen or taken out: nothing changes.
    EXPECT_EQ(Bmm_CurrentPage(), page::NoChanges);
    auto* summary = dynamic_cast<frmManager2*>(PageTable().loadedPage(page::Summary));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->datesList().rowCount(), 0);
    endRun();
  }
  const std::string after = entryHolding("SUMMARY:Christmas Day");
  EXPECT_EQ(after.find("Canada"), std::string::npos) << after;
  EXPECT_NE(after.find("Public holiday in: France"), std::string::npos) << after;
}

// Back from the last page comes to a page whose buttons work: Continue
// again reaches Finish, which stores the interval; meanwhile the exit
// question says what is true.
TEST_F(AccessWalk, BackFromTheLastPageAndOnAgainReachesFinish) {
  installDemo(3);
  start();
  walkToCalendarPage({"France"}, nullptr);
  writeToOutlook();
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  expectNoMessages("Outlook");

  current<frmUpdateSetup>().cmdBack_Click();
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  frmOutlook& outlook = current<frmOutlook>();
  EXPECT_TRUE(outlook.cmdBack->isEnabled());
  EXPECT_TRUE(outlook.cmdNext->isEnabled());
  answer = mb::No;
  Bmm_CancelProgram();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, kExitQuestionAfterWriting);
  messages.clear();
  answer = mb::OK;

  const long written = writtenEntries();
  keepTheCalendarWhenOutlookOpens();
  outlook.cmdNext_Click();
  if (Bmm_CurrentPage() == datesPlatPage(3)) current<frmOutlook>().guide()->cmdContinue_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  frmUpdateSetup& setup = current<frmUpdateSetup>();
  setup.optAuto_Click(0);
  setup.cboUpdateTime()->setCurrentIndex(setup.cboUpdateTime()->findText("Every week"));
  EXPECT_THROW(setup.cmdNext_Click(), ProgramEnded);
  expectNoMessages("Finish");
  EXPECT_EQ(Breg_GetRegSetting("AutoCUE", "TimerUnits"), "4");
  EXPECT_EQ(Breg_GetRegSetting("AutoCUE", "TimerQuantity"), "1");
  endRun();
  Bsql_OpenDataBanks();
  // The second write found every entry written: none twice.
  EXPECT_EQ(writtenEntries(), written);
  EXPECT_EQ(long(outlookSubjects().size()), written);
}

// The second click of a double-click on Continue lands where the summary's
// Next now is: the summary stays; a click of its own moves on.
TEST_F(AccessWalk, ADoubleClickOnContinueLeavesTheSummaryShown) {
  installDemo(3);
  start();
  toSelection();
  addCategory("France");
  auto* cont = selectionScreen().findChild<QPushButton*>("cmdNext");
  ASSERT_NE(cont, nullptr);
  const QPoint spot = cont->mapTo(mainFrame().clientArea(), cont->rect().center());
  const ulong t0 = 1'000'000;
  sendMouse(cont, QEvent::MouseButtonPress, t0);
  sendMouse(cont, QEvent::MouseButtonRelease, t0 + 60);
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  QWidget* under = mainFrame().clientArea()->childAt(spot);
  ASSERT_NE(under, nullptr);
  ASSERT_EQ(under->objectName(), "cmdNext") << "the summary's Next lies under the pointer";
  sendMouse(under, QEvent::MouseButtonPress, t0 + 150);
  sendMouse(under, QEvent::MouseButtonDblClick, t0 + 150);
  sendMouse(under, QEvent::MouseButtonRelease, t0 + 210);
  EXPECT_EQ(Bmm_CurrentPage(), page::Summary);
  EXPECT_TRUE(outlookSubjects().empty()) << "nothing is written before the user sees the next page";
  sendMouse(under, QEvent::MouseButtonPress, t0 + 2000);
  sendMouse(under, QEvent::MouseButtonRelease, t0 + 2060);
  EXPECT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  expectNoMessages("summary");
}

// A returning run with keys alone: the banner, a category found by typing
// its name, Continue, the summary, Outlook and Finish.
TEST_F(AccessWalk, AKeyboardOnlyRunFromTheBannerToFinish) {
  firstRunWithFrance();
  Bsql_CloseDataBank();
  start();
  mainFrame().show();
  activateFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  ASSERT_EQ(QApplication::focusWidget(), current<frmManagerTop>().imgChangeSelection());
  press(Qt::Key_Space);
  ASSERT_EQ(Bmm_CurrentPage(), page::Selection);

  frmManagerMain& s = selectionScreen();
  chooseByKeys("Germany", false);

  ASSERT_TRUE(tabTo(s.findChild<QPushButton*>("cmdNext")));
  press(Qt::Key_Space);
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  // Enter presses the page's default button, where the focus starts.
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "cmdNext");
  press(Qt::Key_Return);
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  EXPECT_EQ(QApplication::focusWidget(), current<frmOutlook>().cmdNext);
  press(Qt::Key_Return);
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  expectNoMessages("Outlook");
  frmUpdateSetup& setup = current<frmUpdateSetup>();
  QPushButton* finish = setup.findChild<QPushButton*>("cmdNext");
  EXPECT_EQ(QApplication::focusWidget(), finish);
  EXPECT_TRUE(finish->isDefault());
  // Alt+F is Finish's here, not the File menu's.
  for (QAction* a : mainFrame().menuBar()->actions()) EXPECT_FALSE(a->text().contains("&F")) << a->text().toStdString();
  // The access key presses the button as a click would, shown pressed a moment.
  press(Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(finish->isDown());
  EXPECT_FALSE(mainFrame().mnuFile()->isVisible());
  EXPECT_THROW(QTest::qWait(500), ProgramEnded);
  expectNoMessages("Finish");
  endRun();
  Bsql_OpenDataBanks();
  EXPECT_TRUE(profileCategories().count(1102));
  EXPECT_TRUE(profileCategories().count(1103));
  EXPECT_EQ(outlookSubjects().count("Tag der Deutschen Einheit"), 1u);
}

// The first Outlook write by keyboard alone: Return opens Outlook's folder
// window with the focus in its named folder tree, Return there keeps the
// calendar, and the focus comes to the guide (a dialog that reads out its
// text), whose Return writes the dates.
TEST_F(AccessWalk, TheFirstOutlookWriteByKeyboardReachesTheGuide) {
  installDemo(3);
  firstStart("");
  addCategory("France");
  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  current<frmManager2>().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  mainFrame().show();
  activateFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  frmOutlook& page = current<frmOutlook>();
  ASSERT_EQ(QApplication::focusWidget(), page.cmdNext);

  int pickers = 0;
  std::string treeName;
  QTimer::singleShot(0, [&] {
    auto* picker = qobject_cast<OutlookFolderPicker*>(QApplication::activeModalWidget());
    if (!picker) return;
    ++pickers;
    QWidget* focus = QApplication::focusWidget();
    if (focus != picker->tvFolders) {
      ADD_FAILURE() << "the picker's focus: " << (focus ? focus->objectName().toStdString() : "none");
      picker->reject();
      return;
    }
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(focus))
      treeName = a->text(QAccessible::Name).toStdString();
    press(Qt::Key_Return);
  });
  press(Qt::Key_Return);
  EXPECT_EQ(pickers, 1);
  EXPECT_FALSE(treeName.empty()) << "the folder tree has no name";

  frmOutlookGuide* guide = page.guide();
  ASSERT_TRUE(guide->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), guide->cmdContinue);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(guide);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Dialog);
  EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
  EXPECT_TRUE(a->text(QAccessible::Description).contains(guide->lblCount->text().left(20)))
      << a->text(QAccessible::Description).toStdString();
  press(Qt::Key_Return);
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  expectNoMessages("Outlook");
  EXPECT_FALSE(guide->isVisible());
  EXPECT_EQ(outlookSubjects().count("Fête nationale"), 1u);
}

// Every message box is read out with its text: a screen reader announcing
// the new window hears its title and its description, for the program's
// questions, its information boxes and the error reporter alike.
TEST_F(AccessWalk, EveryMessageBoxIsReadOutWithItsText) {
  installDemo(3);
  firstStart("");
  mainFrame().show();
  activateFrame();
  MessagePresenter recorder = setMessagePresenter(nullptr);
  installQtMessagePresenter();
  struct Case {
    const char* name;
    std::function<void()> show;
    const char* part;  // a part of the text
  };
  const Case cases[] = {
      {"the exit question", [] { mainFrame().mnuFExit_Click(); }, "Are you sure you wish to exit now?"},
      {"an information box",
       [] { MsgBox("Your handheld is updated at the next HotSync.", mb::Information, kAppTitle); }, "next HotSync"},
      {"the error reporter", [] { EXPECT_THROW(Bmm_ReportError(75, "Bmm_Test", ""), ProgramEnded); },
       "An error has occurred in the application."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    QString shown;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shown = box->text();
      box->done(box->buttons().size() > 1 ? QMessageBox::No : QMessageBox::Ok);
    });
    c.show();
    ASSERT_TRUE(shown.contains(c.part)) << shown.toStdString();
    bool announced = false;
    for (const Listener::Heard& h : listener.heard) {
      if (h.type != QAccessible::Alert && h.type != QAccessible::ObjectShow) continue;
      if (h.name != kAppTitle) continue;
      EXPECT_EQ(h.description, shown) << "role " << int(h.role);
      announced = true;
    }
    EXPECT_TRUE(announced) << "no window named \"" << kAppTitle << "\" was announced";
  }
  setMessagePresenter(recorder);
}

// Return presses the focused button on the "No changes" page as on every
// other page: Revise goes back to the selection, Settings on to the update
// settings.
TEST_F(AccessWalk, ReturnOnTheNoChangesPagePressesTheFocusedButton) {
  installDemo(3);
  firstStart("");
  mainFrame().show();
  activateFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  const std::pair<const char*, int16_t> cases[] = {{"cmdReviseSelection", page::Selection},
                                                   {"cmdUpdateSettings", page::UpdateSetup}};
  for (const auto& [button, after] : cases) {
    SCOPED_TRACE(button);
    ASSERT_EQ(Bmm_CurrentPage(), page::Selection);
    selectionScreen().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), page::NoChanges);
    ASSERT_TRUE(tabTo(PageTable().loadedPage(page::NoChanges)->findChild<QPushButton*>(button)));
    press(Qt::Key_Return);
    EXPECT_EQ(Bmm_CurrentPage(), after);
  }
  expectNoMessages("no changes");
}

// The summary by keyboard, as a screen reader meets it: the list says how it
// sorts, Ctrl+number and the Menu key sort it as a header click does, a tick
// changed with Space is announced, and each row (a "Change" too) says what
// happens to which event.
TEST_F(AccessWalk, TheSummarySortsTicksAndSpeaksFromTheKeyboard) {
  installDemo(3);
  firstStart("");
  addCategory("France");
  addCategory("Germany");
  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  frmManager2& summary = current<frmManager2>();
  // A change as the update pass lists it: the event written again as it now reads.
  previewTargets().datesList().addRow({"P9999999", "Change", {"02/03/2027", "Harbour festival"}, true});
  mainFrame().show();
  activateFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  QTreeWidget* list = summary.datesList().widget();
  ASSERT_GT(list->topLevelItemCount(), 3);
  Listener listener;
  ASSERT_TRUE(tabTo(list));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(list);
  EXPECT_TRUE(a->text(QAccessible::Description).contains("Ctrl+2 sorts by Date")) << said(a);
  EXPECT_TRUE(a->text(QAccessible::Description).contains("Menu key")) << said(a);

  // Titles in the order the rows stand, as names sort.
  auto titleKeys = [&] {
    std::vector<std::string> keys;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      keys.push_back(platform::text::nameSortKey(list->topLevelItem(i)->text(2).toStdString()));
    return keys;
  };
  const struct {
    int key;
    int column;
    Qt::SortOrder order;
    const char* says;
  } sorts[] = {{Qt::Key_3, 2, Qt::AscendingOrder, "Sorted by Event, ascending."},
               {Qt::Key_3, 2, Qt::DescendingOrder, "Sorted by Event, descending."},
               {Qt::Key_2, 1, Qt::AscendingOrder, "Sorted by Date, ascending."}};
  for (const auto& step : sorts) {
    SCOPED_TRACE(step.says);
    press(step.key, Qt::ControlModifier);
    EXPECT_EQ(list->header()->sortIndicatorSection(), step.column);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), step.order);
    EXPECT_TRUE(a->text(QAccessible::Description).endsWith(step.says)) << said(a);
    if (step.column == 2) {
      std::vector<std::string> keys = titleKeys();
      if (step.order == Qt::DescendingOrder) std::reverse(keys.begin(), keys.end());
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    }
    EXPECT_EQ(QApplication::focusWidget(), list);
  }
  // The Menu key lists the same sorts; choosing one sorts as its key does.
  QStringList offered;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) offered << action->text();
    for (QAction* action : menu->actions())
      if (action->text() == "Sort by Event") menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  press(Qt::Key_Menu);
  EXPECT_TRUE(offered.contains("Sort by Date")) << offered.join(", ").toStdString();
  EXPECT_EQ(list->header()->sortIndicatorSection(), 2);
  // The window system gives the frame back its activation once the menu is gone.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  EXPECT_EQ(QApplication::focusWidget(), list);

  // Each row says what happens to which event.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    const QString name = cellOf(list, row)->text(QAccessible::Name);
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(name.startsWith(row->text(0) + ": " + row->text(2))) << said(cellOf(list, row));
    EXPECT_TRUE(name.contains(row->text(1)));
    EXPECT_EQ(row->toolTip(2), plainTip(name));
  }
  QTreeWidgetItem* change = summary.datesList().find("P9999999");
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(cellOf(list, change)->text(QAccessible::Name),
            "Change: Harbour festival is updated and now falls on 02/03/2027");

  // Space unticks the current row and ticks it again: each change is sent.
  press(Qt::Key_Home);
  QTreeWidgetItem* first = list->currentItem();
  ASSERT_NE(first, nullptr);
  const QString firstName = cellOf(list, first)->text(QAccessible::Name);
  for (bool ticked : {false, true}) {
    SCOPED_TRACE(ticked ? "ticked again" : "unticked");
    listener.heard.clear();
    press(Qt::Key_Space);
    EXPECT_EQ(QtCheckList::ticked(first), ticked);
    EXPECT_EQ(cellOf(list, first)->state().checked, ticked);
    std::vector<Listener::Heard> sent = listener.of(QAccessible::StateChanged);
    ASSERT_EQ(sent.size(), 1u) << "no tick change was announced";
    EXPECT_TRUE(sent[0].changed.checked);
    EXPECT_EQ(sent[0].state.checked, ticked);
    EXPECT_EQ(sent[0].name, firstName);
    EXPECT_EQ(QApplication::focusWidget(), list);
  }
  expectNoMessages("summary");
}

// The selection screen as a screen reader meets it: the product tabs are a
// tab list whose shown product's tab is selected, named in plain words; the
// chosen category says it is chosen and reads at 4.5:1; no inner panel is a
// frame; every Tab stop is named.
TEST_F(AccessWalk, TheSelectionScreenSaysWhichProductIsShownAndWhatIsChosen) {
  installDemo(3);
  firstStart("");
  frmManagerMain& s = selectionScreen();
  mainFrame().show();
  activateFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  Listener listener;

  auto* strip = s.findChild<QWidget*>("fraTabs");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(strip)->role(), QAccessible::PageTabList);
  // The tabs on screen: each a named page tab, the shown product's selected.
  auto selectedTabs = [&] {
    QStringList selected;
    for (QLabel* tab : strip->findChildren<QLabel*>()) {
      if (!tab->isVisible()) continue;
      QAccessibleInterface* t = QAccessible::queryAccessibleInterface(tab);
      SCOPED_TRACE(said(t));
      EXPECT_EQ(t->role(), QAccessible::PageTab);
      EXPECT_FALSE(t->text(QAccessible::Name).isEmpty());
      for (QAccessible::Text text : {QAccessible::Name, QAccessible::Description})
        EXPECT_FALSE(t->text(text).contains('<')) << "markup read out";
      EXPECT_TRUE(t->actionInterface() &&
                  t->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
      if (t->state().selected) selected << t->text(QAccessible::Name);
    }
    return selected;
  };
  const QString shown = s.findChild<QLabel*>("imgTabSelected")->text();
  EXPECT_EQ(selectedTabs(), QStringList{shown});
  // The tab list lists its tabs in the order the screen shows them.
  auto expectTabsInScreenOrder = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<QLabel*> onScreen;
    for (QLabel* tab : strip->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (tab->isVisible() && QAccessible::queryAccessibleInterface(tab)->role() == QAccessible::PageTab)
        onScreen.push_back(tab);
    std::sort(onScreen.begin(), onScreen.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
    QStringList seen, listed;
    for (QLabel* tab : onScreen) seen << QAccessible::queryAccessibleInterface(tab)->text(QAccessible::Name);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(strip);
    for (int i = 0; i < list->childCount(); ++i) {
      QAccessibleInterface* t = list->child(i);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(list->indexOfChild(t), i);
      if (t->role() == QAccessible::PageTab && !t->state().invisible) listed << t->text(QAccessible::Name);
    }
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(listed, seen);
  };
  expectTabsInScreenOrder("at the start");

  // Another product's tab by keyboard: it becomes the selected one, says so,
  // and the focus stays on the shown product's tab.
  ClickImage* other = nullptr;
  for (auto* place : s.findChildren<ClickImage*>("imgTabsBack"))
    if (place->isVisible() && place->property("index").toInt() < 3) other = place;
  ASSERT_NE(other, nullptr);
  const QString otherName = other->accessibleName();
  ASSERT_TRUE(tabTo(other));
  listener.heard.clear();
  press(Qt::Key_Space);
  EXPECT_EQ(selectedTabs(), QStringList{otherName});
  expectTabsInScreenOrder("another product shown");
  bool told = false;
  for (const Listener::Heard& h : listener.of(QAccessible::StateChanged))
    told |= h.changed.selected && h.state.selected && h.name == otherName;
  EXPECT_TRUE(told) << "the new tab's selection was not sent";
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus->isVisible());
  EXPECT_EQ(said(QAccessible::queryAccessibleInterface(focus)),
            said(QAccessible::queryAccessibleInterface(s.findChild<QLabel*>("imgTabSelected"))));
  // Left and Right walk the tabs as they stand, stopping at either end.
  std::vector<QLabel*> shownTabs;
  for (QLabel* tab : strip->findChildren<QLabel*>())
    if (tab->isVisible()) shownTabs.push_back(tab);
  std::sort(shownTabs.begin(), shownTabs.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
  ASSERT_GE(shownTabs.size(), 2u);
  for (size_t k = 0; k < shownTabs.size(); ++k) press(Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), shownTabs.front());
  std::vector<QLabel*> walked{qobject_cast<QLabel*>(QApplication::focusWidget())};
  for (size_t k = 0; k < shownTabs.size(); ++k) {
    press(Qt::Key_Right);
    if (QApplication::focusWidget() != walked.back())
      walked.push_back(qobject_cast<QLabel*>(QApplication::focusWidget()));
  }
  EXPECT_EQ(walked, shownTabs);
  EXPECT_EQ(selectedTabs(), QStringList{otherName}) << "an arrow moves the focus, it presses nothing";

  // A chosen category: described as chosen, sent as it changes, readable.
  Found france = selectLeaf("France");
  ASSERT_GE(france.tab, 0);
  QTreeWidget* tree = s.categorySelector(france.tab).widget();
  QTreeWidgetItem* item = s.categorySelector(france.tab).item(france.key);
  QTreeWidgetItem* sibling = item->parent()->child(item->parent()->indexOfChild(item) == 0 ? 1 : 0);
  tree->setFocus();
  auto* add = s.findChild<ClickImage*>("imgEventAdd");
  ASSERT_TRUE(tabTo(add));
  listener.heard.clear();
  press(Qt::Key_Space);
  ASSERT_TRUE(s.selectedItems().exists(chosenCategoryKey(france.tab, france.key)));
  // The arrow greys itself: the focus goes on to a control that says what it is.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QAccessibleInterface* landed = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
  EXPECT_FALSE(landed->text(QAccessible::Name).isEmpty()) << said(landed);
  EXPECT_NE(landed->role(), QAccessible::Client) << said(landed);
  QAccessibleInterface* cell = cellOf(tree, item);
  ASSERT_NE(cell, nullptr) << "France is not on screen";
  EXPECT_EQ(cell->text(QAccessible::Name), "France");
  EXPECT_EQ(cell->text(QAccessible::Description), "Chosen");
  EXPECT_EQ(cellOf(tree, sibling)->text(QAccessible::Description), "") << said(cellOf(tree, sibling));
  auto descriptionSent = [&](const QString& description) {
    for (const Listener::Heard& h : listener.of(QAccessible::DescriptionChanged))
      if (h.name == "France" && h.description == description) return true;
    return false;
  };
  EXPECT_TRUE(descriptionSent("Chosen"));
  const QPalette& p = tree->palette();
  const double chosenContrast = contrast(item->foreground(0).color(), p.color(QPalette::Active, QPalette::Base));
  EXPECT_GE(chosenContrast, 4.5) << item->foreground(0).color().name().toStdString() << " on "
                                 << p.color(QPalette::Active, QPalette::Base).name().toStdString();
  // Still told apart from a leaf that can be chosen.
  EXPECT_NE(item->foreground(0).color(), sibling->foreground(0).color());
  removeCategory("France");
  EXPECT_EQ(cellOf(tree, item)->text(QAccessible::Description), "");
  EXPECT_TRUE(descriptionSent(""));

  // No inner panel is a frame: to a screen reader that is a window.
  for (QWidget* w : s.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&s)) continue;
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    if (qobject_cast<QAbstractScrollArea*>(w)) continue;  // lists and trees draw their own border
    EXPECT_NE(i->role(), QAccessible::Border) << w->objectName().toStdString() << " " << said(i);
    EXPECT_NE(i->role(), QAccessible::Window) << w->objectName().toStdString();
  }
  // Round the screen by Tab: every stop is named and has a role of its own.
  QWidget* start = s.findChild<QPushButton*>("cmdNext");
  start->setFocus();
  QStringList stops;
  for (int i = 0; i < 60; ++i) {
    press(Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr) << "the focus was lost after " << stops.join(", ").toStdString();
    if (f == start) break;
    QAccessibleInterface* stop = QAccessible::queryAccessibleInterface(f);
    stops << stop->text(QAccessible::Name);
    EXPECT_FALSE(stop->text(QAccessible::Name).trimmed().isEmpty())
        << f->objectName().toStdString() << " " << said(stop);
    EXPECT_NE(stop->role(), QAccessible::Client) << f->objectName().toStdString() << " " << said(stop);
  }
  EXPECT_EQ(QApplication::focusWidget(), start) << stops.join(", ").toStdString();
  expectNoMessages("selection");
}

}  // namespace
}  // namespace pellary

namespace pellary {
namespace {

// How many pixels of the focused picture differ from the unfocused one at
// 3:1 or more, as a focus indicator must.
int ringPixels(const QImage& focused, const QImage& unfocused) {
  if (focused.size() != unfocused.size()) return -1;
  int n = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x)
      if (contrastRatio(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 3.0) ++n;
  return n;
}

// Each window a run can show, for the screen reader and the reviewer.
class EveryWindow : public SystemWalk {
 protected:
  struct Window {
    std::string name;
    QWidget* widget;
    int16_t slot = -1;  // a wizard page's; -1 for a dialog
  };

  void TearDown() override {
    // Children of the frame: gone before it goes.
    options_.reset();
    about_.reset();
    SystemWalk::TearDown();
  }

  // The demo with Outlook, the PC pages and a Series 5 device for reference,
  // so that the Psion reference page has its device.
  void installAndStart() {
    install::Options o;
    o.datesPlat = 3;
    o.refPlat2 = 16;
    o.demo = true;
    install::Result r = install::installProgramFolder(o);
    ASSERT_TRUE(r.demoLoaded) << ::testing::PrintToString(r.notes);
    start();
  }

  // Every window shown as the run shows it, in the frame at its own size and
  // at 1024x768: a failure for each text cut short, control covered or run
  // past its panel, or text too faint.
  void expectEveryWindowLaidOut() {
    mainFrame().show();
    for (QSize frame : {QSize(), QSize(1024, 768)}) {
      if (frame.isValid()) mainFrame().resize(frame);
      for (const Window& window : windows()) {
        SCOPED_TRACE(window.name + (frame.isValid() ? " in a 1024x768 frame" : ""));
        QWidget* w = window.widget;
        if (window.slot >= 0)
          PageTable().showPage(window.slot);
        else
          w->show();
        QApplication::processEvents();
        messages.clear();
        std::vector<std::string> faults;
        layoutFaults(w, faults);
        for (const std::string& f : faults) ADD_FAILURE() << f;
        if (window.slot >= 0)
          PageTable().hidePage(window.slot);
        else
          w->hide();
      }
    }
  }

  // Every wizard page and the dialogs, created as the run creates them.
  std::vector<Window> windows() {
    std::vector<Window> out;
    for (int16_t slot : kPageFillOrder) {
      QWidget* page = nullptr;
      try {
        page = PageTable().page(slot);
      } catch (const ProgramEnded&) {
        ADD_FAILURE() << "creating page " << slot << " ended the program";
      }
      for (const MessageRequest& m : messages) ADD_FAILURE() << "page " << slot << ": " << m.text;
      messages.clear();
      if (page) out.push_back({std::to_string(slot) + "-" + pageFormName(slot), page, slot});
    }
    options_ = std::make_unique<frmEventPreview>([] {}, &mainFrame());
    out.push_back({"dialog-frmEventPreview", options_.get()});
    about_ = std::make_unique<frmAbout>(&mainFrame());
    out.push_back({"dialog-frmAbout", about_.get()});
    if (auto* outlook = dynamic_cast<frmOutlook*>(PageTable().page(datesPlatPage(3))))
      out.push_back({"dialog-frmOutlookGuide", outlook->guide()});
    return out;
  }

  // Controls a person reaches: those that take the focus or act.
  static bool interactive(QWidget* w, QAccessibleInterface* a) {
    if (w->focusPolicy() & Qt::TabFocus) return true;
    switch (a->role()) {
      case QAccessible::Button:
      case QAccessible::CheckBox:
      case QAccessible::RadioButton:
      case QAccessible::ComboBox:
      case QAccessible::EditableText:
      case QAccessible::SpinBox:
      case QAccessible::List:
      case QAccessible::Tree:
      case QAccessible::Table:
      case QAccessible::PageTab:
      case QAccessible::Slider:
      case QAccessible::Link: return true;
      default: return false;
    }
  }

  std::unique_ptr<frmEventPreview> options_;
  std::unique_ptr<frmAbout> about_;
};

// A screen reader can say every control a person can reach on every page
// and dialog: each has a role and a name.
TEST_F(EveryWindow, EveryReachableControlHasAName) {
  installAndStart();
  for (const Window& window : windows()) {
    SCOPED_TRACE(window.name);
    QWidget* root = window.widget;
    int checked = 0;
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(root) || !w->isEnabled()) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr) << w->objectName().toStdString();
      if (!interactive(w, a)) continue;
      ++checked;
      EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
          << w->metaObject()->className() << " \"" << w->objectName().toStdString() << "\" (role " << int(a->role())
          << ") has no name; accessibleName=\"" << w->accessibleName().toStdString() << "\" iface "
          << typeid(*a).name();
    }
    EXPECT_GT(checked, 0) << "nothing to reach";
  }
  // The picture buttons are buttons; page 16's choices are exclusive radio buttons.
  QAccessibleInterface* arrow =
      QAccessible::queryAccessibleInterface(selectionScreen().findChild<ClickImage*>("imgEventAdd"));
  EXPECT_EQ(arrow->role(), QAccessible::Button);
  auto* setup = dynamic_cast<frmUpdateSetup*>(PageTable().page(page::UpdateSetup));
  ASSERT_NE(setup, nullptr);
  for (int i : {0, 1})
    EXPECT_EQ(QAccessible::queryAccessibleInterface(setup->optAuto(i))->role(), QAccessible::RadioButton);
  setup->optAuto(1)->click();
  EXPECT_FALSE(setup->optAuto(0)->isChecked());
  EXPECT_TRUE(setup->optAuto(1)->isChecked());
}

// Paging never moves the side picture, the title or the buttons; every page
// is drawn into a picture under the build folder for a reviewer to look at.
TEST_F(EveryWindow, PagesShareTheirPartsAndAreDrawnForReview) {
  installAndStart();
  const fs::path shots = PELLARY_SCREENSHOT_DIR;
  fs::create_directories(shots);
  for (const Window& window : windows()) {
    SCOPED_TRACE(window.name);
    QWidget* w = window.widget;
    const QPixmap picture = w->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QString::fromStdString((shots / (window.name + ".png")).string()), "PNG"));
    if (window.name.rfind("dialog-", 0) == 0) continue;
    // The selection screen, the banner and the "no changes" page have their own design.
    const std::string form = w->objectName().toStdString();
    if (form == "frmManagerMain" || form == "frmManagerTop" || form == "frmNoSelections") continue;
    // The sign-up page offers two choices in place of Back and Next.
    if (form == "frmRegistration") {
      EXPECT_NE(defaultButton(*w), nullptr);
      continue;
    }
    for (QLabel* img : w->findChildren<QLabel*>("imgPicture", Qt::FindDirectChildrenOnly))
      EXPECT_EQ(img->geometry(), kSidePictureRect);
    if (auto* title = w->findChild<QLabel*>("lblFormTitle", Qt::FindDirectChildrenOnly)) {
      // A long title may take a second line below.
      EXPECT_EQ(title->geometry().topLeft(), kTitleRect.topLeft());
      EXPECT_EQ(title->width(), kTitleRect.width());
    }
    auto* next = w->findChild<QPushButton*>("cmdNext", Qt::FindDirectChildrenOnly);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->geometry().right() + 1, kFooterRight);
    EXPECT_EQ(next->geometry().top(), kFooterTop);
    EXPECT_EQ(next->height(), kButtonHeight);
    if (auto* back = w->findChild<QPushButton*>("cmdBack", Qt::FindDirectChildrenOnly)) {
      EXPECT_EQ(back->geometry().top(), kFooterTop);
      EXPECT_LT(back->geometry().right(), next->geometry().left());
    }
    EXPECT_EQ(defaultButton(*w), next);
  }
}

// No window shows text cut short, controls over each other or running past
// their panel, or text fainter than 4.5:1: each page as the run shows it,
// in the frame at its own size and at 1024x768 (the suite runs this again
// at 150 %).
TEST_F(EveryWindow, NoTextIsCutCoveredOrFaint) {
  installAndStart();
  expectEveryWindowLaidOut();
}

// A desktop whose font is set larger than the pages were laid out for cuts
// nothing: the program keeps its own size and the desktop's family, also when
// the desktop's theme sets its font once the event loop runs (qt6ct does) or
// the user makes it larger during the run. The suite runs this again under
// qt6ct with a 14-point font.
TEST_F(EveryWindow, ALargerDesktopFontCutsNothing) {
  const QFont before = QApplication::font();
  const bool themed = qgetenv("QT_QPA_PLATFORMTHEME") == "qt6ct";
  QFont larger = themed ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : before;
  if (themed)
    ASSERT_EQ(larger.pointSizeF(), 14) << "qt6ct's font did not reach the program";
  else
    larger.setPointSizeF(14);
  QApplication::setFont(larger);  // the desktop's font before the start
  installAndStart();
  QApplication::processEvents();  // a theme's own settings, queued at its start
  EXPECT_EQ(QApplication::font().pointSizeF(), kPagePointSize);
  QApplication::setFont(larger);  // set again during the run
  EXPECT_EQ(QApplication::font().pointSizeF(), kPagePointSize);
  EXPECT_EQ(QApplication::font().family(), larger.family());
  expectEveryWindowLaidOut();
  QApplication::setFont(before);
}

// In an open drop-down list Return chooses the entry and closes the list,
// nothing more: no button of the page or dialog is pressed with it.
TEST_F(EveryWindow, ReturnInAnOpenListOnlyChoosesTheEntry) {
  installAndStart();
  mainFrame().show();
  mainFrame().activateWindow();
  QApplication::setActiveWindow(&mainFrame());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  int lists = 0;
  for (const Window& window : windows()) {
    QWidget* w = window.widget;
    if (window.slot >= 0)
      PageTable().showPage(window.slot);
    else
      w->show();
    QApplication::processEvents();
    for (QComboBox* list : w->findChildren<QComboBox*>()) {
      if (!list->isVisible() || !list->isEnabled() || list->count() < 2) continue;
      SCOPED_TRACE(window.name + " " + list->objectName().toStdString());
      ++lists;
      int pressed = 0;
      std::vector<QMetaObject::Connection> spies;
      for (QPushButton* b : w->findChildren<QPushButton*>())
        spies.push_back(QObject::connect(b, &QPushButton::clicked, [&pressed] { ++pressed; }));
      QWidget* top = list->window();
      top->activateWindow();
      QApplication::setActiveWindow(top);
      (void)QTest::qWaitForWindowActive(top, 2000);
      list->setCurrentIndex(0);
      list->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(list->hasFocus());
      press(Qt::Key_Down, Qt::AltModifier);
      ASSERT_TRUE(list->view()->isVisible()) << "Alt+Down opens the list";
      press(Qt::Key_Down);
      press(Qt::Key_Return);
      EXPECT_FALSE(list->view()->isVisible());
      EXPECT_EQ(list->currentIndex(), 1);
      EXPECT_EQ(pressed, 0) << "a button was pressed with the list's Return";
      for (const auto& c : spies) QObject::disconnect(c);
      messages.clear();
    }
    if (window.slot >= 0)
      PageTable().hidePage(window.slot);
    else
      w->hide();
  }
  EXPECT_GT(lists, 0);
}

// The control with the focus shows a ring that stands out at 3:1 all round
// it; the default button looks different from the focused one, and a button
// without the focus shows no ring.
TEST_F(EveryWindow, TheFocusShowsAsARing) {
  installAndStart();
  mainFrame().show();
  mainFrame().activateWindow();
  QApplication::setActiveWindow(&mainFrame());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  toSelection();
  frmManagerMain& s = selectionScreen();
  ClickImage* tab = nullptr;
  for (ClickImage* place : s.findChildren<ClickImage*>("imgTabsBack"))
    if (place->isVisible()) tab = place;
  ASSERT_NE(tab, nullptr);
  auto ringShows = [](const char* what, QWidget* control) {
    SCOPED_TRACE(what);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    control->clearFocus();
    ASSERT_FALSE(control->hasFocus());
    const QImage unfocused = control->grab().toImage();
    // As a page gives its first control the focus, or a click does.
    control->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(control->hasFocus());
    const QImage focused = control->grab().toImage();
    const int changed = ringPixels(focused, unfocused);
    EXPECT_GE(changed, 2 * (control->width() + control->height()))
        << "the focus hardly shows: " << changed << " pixels change of " << focused.width() * focused.height();
  };
  QCheckBox* box = nullptr;
  for (QCheckBox* b : s.findChildren<QCheckBox*>())
    if (b->isVisible() && !box) box = b;
  ringShows("a product tab", tab);
  ringShows("the category tree", s.categorySelector(Bint_CurrentProductTab()).widget());
  ringShows("a reference box", box);
  ringShows("Continue", s.findChild<QPushButton*>("cmdNext"));
  addCategory("France");
  s.cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  QWidget* summary = PageTable().loadedPage(page::Summary);
  auto* back = summary->findChild<QPushButton*>("cmdBack");
  auto* next = summary->findChild<QPushButton*>("cmdNext");
  ringShows("Back", back);
  ringShows("Next, the default button", next);
  // Tab from Next to Back: the ring moves with the focus and Next, still
  // the default, no longer looks focused.
  next->setFocus();
  const QImage nextFocused = next->grab().toImage();
  const QImage backUnfocused = back->grab().toImage();
  QTest::keyClick(next, Qt::Key_Tab);
  ASSERT_TRUE(back->hasFocus());
  EXPECT_TRUE(next->isDefault());
  EXPECT_GE(ringPixels(nextFocused, next->grab().toImage()), 2 * (next->width() + next->height()));
  EXPECT_GE(ringPixels(back->grab().toImage(), backUnfocused), 2 * (back->width() + back->height()));
}

// An entry its column cuts short shows its whole text in a tip where it
// rests, and a screen reader reads it whole; one that fits shows no tip.
TEST_F(EveryWindow, ACutEntryShowsItsWholeTextInItsTip) {
  installAndStart();
  mainFrame().show();
  toSelection();
  addCategory("France");
  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  auto* list = PageTable().loadedPage(page::Summary)->findChild<QTreeWidget*>("lstDatePreview");
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->topLevelItemCount(), 0);
  list->header()->setStretchLastSection(false);
  list->setColumnWidth(2, 30);  // as a user narrows the column
  QTreeWidgetItem* row = list->topLevelItem(0);
  const QString whole = row->text(2);
  ASSERT_GT(list->fontMetrics().horizontalAdvance(whole), 30) << whole.toStdString();
  // A dates row says what happens to its event in a tip of its own, which
  // holds the whole title; a row with none gets the cut entry's text.
  QTextDocument ownTip;
  ownTip.setHtml(row->toolTip(2));
  EXPECT_TRUE(ownTip.toPlainText().contains(whole)) << row->toolTip(2).toStdString();
  for (int c = 0; c < list->columnCount(); ++c) row->setToolTip(c, {});
  auto restOn = [&](int column) {
    hidePlainTip();
    const QPoint at = list->visualItemRect(row).topLeft() +
                      QPoint(list->columnViewportPosition(column) + 5, list->visualItemRect(row).height() / 2);
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    return plainTipWindow() ? plainTipWindow()->text().toStdString() : std::string();
  };
  EXPECT_EQ(restOn(2), whole.toStdString());
  list->setColumnWidth(2, list->fontMetrics().horizontalAdvance(whole) + 60);
  EXPECT_EQ(restOn(2), "") << "an entry that fits needs no tip";
  list->setColumnWidth(2, 30);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->tableInterface(), nullptr);
  QAccessibleInterface* cell = a->tableInterface()->cellAt(0, 2);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), whole.toStdString());
  hidePlainTip();
}

// A second start meets a copy that runs where it cannot be asked to come
// forward (another session, cron): what a screen reader hears is a plain
// notice naming the program folder, not the error message of a crash.
TEST_F(AccessWalk, ASecondCopyIsToldPlainlyWhereTheProgramRuns) {
  installDemo(3);
  const int held = ::open((home() / ".pelmon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << "the running copy's lock";
  const MessagePresenter recorder = setMessagePresenter({});
  installQtMessagePresenter();
  Listener listener;
  struct Heard {
    int boxes = 0;
    QAccessible::Role role = QAccessible::NoRole;
    QString said;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
  } heard;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    ++heard.boxes;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
    heard.role = a->role();
    heard.said =
        a->text(QAccessible::Name) + "\n" + a->text(QAccessible::Value) + "\n" + a->text(QAccessible::Description);
    heard.icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  answer.start();
  EXPECT_THROW(Main("cue_setting"), ProgramEnded);
  answer.stop();
  setMessagePresenter(recorder);
  ::close(held);

  EXPECT_EQ(heard.boxes, 1);
  EXPECT_EQ(heard.role, QAccessible::AlertMessage);
  EXPECT_EQ(heard.icon, QMessageBox::Information);
  const std::string said = heard.said.toStdString();
  EXPECT_NE(said.find("Pellary Almoner is already running for this program folder (" + home().string() + ")"),
            std::string::npos)
      << said;
  for (const char* crash : {"An error has occurred", "Clicking", "contact", "Details:"})
    EXPECT_EQ(said.find(crash), std::string::npos) << crash << " in " << said;
  // The alert a screen reader announces is that box.
  const auto alerts = listener.of(QAccessible::Alert);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].role, QAccessible::AlertMessage);
}

}  // namespace
}  // namespace pellary
