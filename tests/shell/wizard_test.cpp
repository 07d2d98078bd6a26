/*
 * Tests the shell's page wizard through the ShellTest fixture. Each test installs, writes the
 * FirstRun setting and runs Main with a command line. It then moves between pages by clicking page
 * buttons or calling the Bmm_ navigation functions, and checks which PageTable slot is current and
 * visible, along with the menus, tips, help requests and exit questions. Placeholder pages put
 * into slots before start make a walk depend only on the engine's page order. The help and
 * desktop-launch hooks are swapped for recorders and reset to nullptr afterwards.
 */
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QMenuBar>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

#include "core/databank.h"
#include "core/gui/help_keys.h"
#include "core/gui/placement.h"
#include "core/gui/plain_tip.h"
#include "core/gui/qt_messages.h"
#include "core/gui/qt_tree_view.h"
#include "core/gui/wizard/page_table.h"
#include "core/gui/wizard/placeholder_page.h"
#include "core/products.h"
#include "core/registry.h"
#include "core/tree_keys.h"
#include "core/wizard/page_engine.h"
#include "platform/dao/dao.h"
#include "platform/errors.h"
#include "platform/help/help.h"
#include "platform/oledate.h"
#include "platform/process/process.h"
#include "shell/frmMDIMain.h"
#include "shell/frmManagerMain.h"
#include "shell/reporter.h"
#include "shell/selection_procedures.h"
#include "shell/shell_fixture.h"
#include "shell/small_pages.h"
#include "shell/start.h"
#include "update/pages/frmUpdateSetup.h"

namespace pellary {
namespace {

using testing::ShellTest;

// Fixture helpers on ShellTest: start a run, list what is visible, and fetch the current page as a
// concrete type.
class Wizard : public ShellTest {
 protected:
  // Plain pages in these slots, so that a walk tests the engine alone.
  void usePlaceholders(std::initializer_list<std::pair<int16_t, PageOutput>> pages) {
    for (const auto& entry : pages) {
      int16_t slot = entry.first;
      PageOutput output = entry.second;
      // Slot and output are captured by value, so each factory builds its own placeholder whenever
      // the engine asks for that slot; a later entry for the same slot replaces the earlier one.
      pageOverrides()[slot] = [slot, output]() -> QWidget* { return new PlaceholderPage(pageFormName(slot), output); };
    }
  }

  // install comes before the FirstRun write, and Main must succeed without recording any message.
  // An ASSERT failing here returns only from this helper, so the calling test goes on running.
  void start(const char* firstRun, const std::string& commandLine = "") {
    install();
    Breg_WriteRegSettings("User", "FirstRun", firstRun);
    ASSERT_TRUE(Main(commandLine));
    ASSERT_TRUE(messages.empty());
  }
  // Lists, in slot order, every slot below kPageCount whose page is loaded and visible; slots
  // where loadedPage gives null are skipped.
  std::vector<int16_t> visiblePages() const {
    std::vector<int16_t> v;
    for (int16_t i = 0; i < kPageCount; ++i)
      if (QWidget* w = PageTable().loadedPage(i); w && w->isVisible()) v.push_back(i);
    return v;
  }
  // Every visible child of the client area.
  int visibleChildren() const {
    int n = 0;
    for (QObject* o : mainFrame().clientArea()->children())
      if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) ++n;
    return n;
  }
  template <class T>
  T& current() {
    // Throwing instead of returning null makes a wrong page fail the test with its page number,
    // rather than crash on a null reference.
    auto* p = dynamic_cast<T*>(PageTable().loadedPage(Bmm_CurrentPage()));
    if (!p) throw std::runtime_error("unexpected page " + std::to_string(Bmm_CurrentPage()));
    return *p;
  }
  bool fileMenuEnabled() const { return mainFrame().mnuFile()->menuAction()->isEnabled(); }
};

TEST_F(Wizard, FirstRunShowsTheIntroductionInAFilledTable) {
  start("True");
  EXPECT_EQ(Bmm_CurrentPage(), 0);
  EXPECT_EQ(visiblePages(), std::vector<int16_t>{0});
  EXPECT_EQ(visibleChildren(), 1);
  EXPECT_EQ(PageTable().loadedPage(0)->pos(), QPoint(0, 0));
  // The first page and the summary (which Continue fills before showing it)
  // are loaded; the others load when first shown.
  for (int16_t slot : kPageFillOrder) EXPECT_EQ(PageTable().isLoaded(slot), slot == 0 || slot == page::Summary) << slot;
  // These slots are fetched through page(); each must carry its form's object name and sit in the
  // frame's client area.
  for (int16_t slot : {16, 17, 19, 20}) {
    QWidget* w = PageTable().page(slot);
    ASSERT_NE(w, nullptr) << slot;
    EXPECT_EQ(w->objectName().toStdString(), pageFormName(slot));
    EXPECT_EQ(w->parentWidget(), mainFrame().clientArea());
  }
  EXPECT_FALSE(fileMenuEnabled());
  // The splash exists but is hidden once the first page shows; the logo stays hidden with no
  // partner product, unlike the partner test below.
  ASSERT_NE(splashWindow(), nullptr);
  EXPECT_FALSE(splashWindow()->isVisible());
  EXPECT_EQ(splashWindow()->findChild<QLabel*>("lblCopyright")->text(), kCopyrightNotice);
  EXPECT_TRUE(splashWindow()->findChild<QLabel*>("imgOrreryLogo")->isHidden());
}

// From the table: a FirstRun of "True" always opens page 0. Otherwise "cue_setting", matched in
// any letter case, opens page 1 with the File menu enabled, and any other line opens page 19.
TEST_F(Wizard, FirstPageByFirstRunAndRunMode) {
  struct Case {
    const char* firstRun;
    const char* line;
    int16_t page;
    bool fileMenu;
  } cases[] = {{"True", "", 0, false},
               {"True", "cue_setting", 0, false},
               {"False", "", 19, false},
               {"false", "CUE_SETTING", 1, true},
               {"0", "anything", 19, false}};
  for (const Case& c : cases) {
    start(c.firstRun, c.line);
    EXPECT_EQ(Bmm_CurrentPage(), c.page) << c.firstRun << " " << c.line;
    EXPECT_EQ(visiblePages(), std::vector<int16_t>{c.page});
    EXPECT_TRUE(mainFrame().isVisible());
    EXPECT_EQ(fileMenuEnabled(), c.fileMenu) << c.firstRun << " " << c.line;
    // Tear down the frame, shell state and databank so the next case's start begins fresh.
    destroyMainFrame();
    resetShellState();
    Bsql_CloseDataBank();
  }
}

TEST_F(Wizard, SilentRunCanCreateAPageWithoutAFrame) {
  install();
  // No update server is reachable, so the silent run ends; its page table stays.
  EXPECT_THROW(Main("cue_timed"), ProgramEnded);
  // Drops the messages the ended run recorded.
  messages.clear();
  EXPECT_EQ(splashWindow(), nullptr);
  // page() creates the PalmRef form even though no frame exists; it stays hidden.
  QWidget* palm = PageTable().page(page::PalmRef);
  ASSERT_NE(palm, nullptr);
  EXPECT_EQ(palm->objectName(), "frmPalmRef");
  EXPECT_FALSE(palm->isVisible());
  EXPECT_FALSE(mainFrameExists());
}

TEST_F(Wizard, PartnerLogoOnTheSplashWithTheFirstPartnerProduct) {
  install();
  {
    dao::Database db = dao::Database::open((home() / "almoner.db").string());
    db.execute(
        "INSERT INTO Products (ProductID, ProgProductID, ProductName, Status, Viewers, GenDates) "
        "VALUES (7, 70, 'Partner edition', 1, 1, 0)");
  }
  // Node0 names product 7 and HighNodeCount is 0; with these, the logo hidden in the first-run
  // test shows.
  Breg_WriteRegSettings("Support", "Node0", "7");
  Breg_WriteRegSettings("Support", "HighNodeCount", "0");
  ASSERT_TRUE(Main(""));
  EXPECT_FALSE(splashWindow()->findChild<QLabel*>("imgOrreryLogo")->isHidden());
}

TEST_F(Wizard, IntroductionStepsThenTheSelectionScreen) {
  start("True");
  frmIntro& intro = current<frmIntro>();
  // True when the named label on the intro page is not hidden.
  auto visible = [&](const char* name) { return !intro.findChild<QLabel*>(name)->isHidden(); };
  struct State {
    bool image0, image1, mark0, mark1, mark2, label2, label3, logo;
  } states[] = {{true, false, true, false, false, false, false, false},
                {false, true, false, true, false, true, false, false},
                {false, false, false, false, true, true, true, true}};
  for (int step = 0; step < 3; ++step) {
    const State& s = states[step];
    EXPECT_EQ(intro.step(), step);
    EXPECT_EQ(!intro.sideImage(0)->isHidden(), s.image0) << step;
    EXPECT_EQ(!intro.sideImage(1)->isHidden(), s.image1) << step;
    EXPECT_EQ(!intro.stepMark(0)->isHidden(), s.mark0) << step;
    EXPECT_EQ(!intro.stepMark(1)->isHidden(), s.mark1) << step;
    EXPECT_EQ(!intro.stepMark(2)->isHidden(), s.mark2) << step;
    EXPECT_EQ(visible("Label2"), s.label2) << step;
    EXPECT_EQ(visible("Label3"), s.label3) << step;
    EXPECT_EQ(visible("imgPellLogo"), s.logo) << step;
    EXPECT_TRUE(visible("Label1"));
    // On page 0, Back has no page to return to, so the current page stays 0.
    intro.findChild<QPushButton*>("cmdBack")->click();  // does nothing here
    EXPECT_EQ(Bmm_CurrentPage(), 0);
    intro.findChild<QPushButton*>("cmdNext")->click();
  }
  // The third Next leaves the intro: page 1 shows alone, page 0 is unloaded and the File menu is
  // enabled.
  EXPECT_EQ(Bmm_CurrentPage(), 1);
  EXPECT_EQ(visiblePages(), std::vector<int16_t>{1});
  EXPECT_FALSE(PageTable().isLoaded(0));
  EXPECT_TRUE(fileMenuEnabled());
  // The tips count from the first entry to the selection screen.
  EXPECT_TRUE(selectionScreen().findChild<QTimer*>("tmrToolTips")->isActive());
  EXPECT_EQ(intro.findChild<QLabel*>("Label1")->text().toStdString(),
            "Choose from a wealth of information on the left...\n\n"
            "...to create your own selection on the right ready for your electronic calendar");
}

TEST_F(Wizard, AStartOnTheSelectionScreenRunsTheTipTimer) {
  start("False", "cue_setting");
  ASSERT_EQ(Bmm_CurrentPage(), page::Selection);
  EXPECT_TRUE(selectionScreen().findChild<QTimer*>("tmrToolTips")->isActive());
  // The stamp is taken at start, so it must lie within two seconds of now.
  EXPECT_NEAR(Bint_ToolTipStamp(), toolTipStampNow(), 2);
}

// A tip is the topic's text near the pointer; no browser starts. It is
// wrapped to a readable width, holds the topic's text without the page's
// links, sits clear of the pointer and lets the next click through.
TEST_F(Wizard, ATipShowsInsideTheProgram) {
  start("False", "cue_setting");
  std::vector<std::string> opened;
  // Records each launch target and reports 42; the tip must not start anything.
  platform::process::setDesktopLauncher([&](const std::string& target, const std::string&) {
    opened.push_back(target);
    return 42;
  });
  mainFrame().show();
  mainFrame().activateWindow();
  QApplication::setActiveWindow(&mainFrame());
  ASSERT_EQ(QApplication::activeWindow(), &mainFrame());
  frmManagerMain& screen = selectionScreen();
  ASSERT_TRUE(screen.isVisible());
  const QPoint pointer = screen.mapToGlobal(screen.rect().center());
  QCursor::setPos(pointer);
  int32_t topic = 94;
  Bint_ManMainToolTips(topic);
  platform::process::setDesktopLauncher(nullptr);
  EXPECT_TRUE(opened.empty());
  QLabel* tip = plainTipWindow();
  ASSERT_NE(tip, nullptr);
  const QString text = tip->text();
  EXPECT_TRUE(text.contains("remove arrow")) << text.toStdString();
  EXPECT_FALSE(text.contains("Contents")) << text.toStdString();
  EXPECT_FALSE(text.contains("Search")) << text.toStdString();
  EXPECT_EQ(tip->textFormat(), Qt::PlainText);
  EXPECT_LE(tip->width(), kTipMaxWidth);
  EXPECT_TRUE(tip->wordWrap());
  // The tip's rectangle, grown by 8 pixels on each side, must still not contain the pointer.
  EXPECT_FALSE(tip->geometry().adjusted(-8, -8, 8, 8).contains(QCursor::pos())) << "the tip lies where the pointer is";
  // A tip that ignores input lets a click at the pointer reach the window below.
  EXPECT_TRUE(tip->windowFlags() & Qt::WindowTransparentForInput);
  hidePlainTip();
}
// A tip belongs over the selection screen: none shows for a pointer that
// has left it, one shown stays inside it, and it goes when the pointer
// leaves; the pending tip goes with it.
TEST_F(Wizard, TipsStayOverTheSelectionScreen) {
  start("False", "cue_setting");
  mainFrame().show();
  mainFrame().activateWindow();
  QApplication::setActiveWindow(&mainFrame());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainFrame()));
  frmManagerMain& screen = selectionScreen();
  ASSERT_TRUE(screen.isVisible());
  const QRect over(screen.mapToGlobal(QPoint(0, 0)), screen.size());
  struct Case {
    const char* name;
    QPoint pointer;
    bool shown;
  } cases[] = {{"over the screen", over.center(), true},
               {"near its top left", over.topLeft() + QPoint(4, 4), true},
               {"near its bottom right", over.bottomRight() - QPoint(4, 4), true},
               {"left it", over.bottomRight() + QPoint(60, 60), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears any tip from the previous case so the lookup below sees only this case's tip.
    hidePlainTip();
    QCursor::setPos(c.pointer);
    int32_t topic = 94;
    Bint_ManMainToolTips(topic);
    QLabel* tip = plainTipWindow();
    ASSERT_EQ(tip != nullptr, c.shown);
    if (tip) {
      EXPECT_TRUE(over.contains(tip->geometry())) << "the tip lies outside the screen";
    }
  }

  QCursor::setPos(over.center());
  int32_t topic = 94;
  Bint_ManMainToolTips(topic);
  ASSERT_NE(plainTipWindow(), nullptr);
  // Marks topic 94 as pending, so the leave below must clear it as well as the shown tip.
  screen.ToolTipTopic = 94;
  QCursor::setPos(over.bottomRight() + QPoint(60, 60));
  QEvent leave(QEvent::Leave);
  // The Leave event is sent straight to the screen, without waiting for real pointer movement.
  QApplication::sendEvent(&screen, &leave);
  EXPECT_EQ(plainTipWindow(), nullptr) << "the tip stays after the pointer left";
  // The timer's tick, when a tip is due, finds nothing to show.
  Bint_ToolTipStamp() = int32_t(platform::secondsSinceMidnight()) - 2;
  screen.tmrToolTips_Timer();
  EXPECT_EQ(plainTipWindow(), nullptr);
  hidePlainTip();
}

// F1 on an error message explains errors; on any other message, the page.
TEST_F(Wizard, F1OnAnErrorMessageOpensTheErrorTopic) {
  start("False");
  // setMessagePresenter returns the presenter it replaces. The recorder is taken out, the Qt box
  // presenter is installed, and the recorder is put back while the Qt presenter is kept in qtBox
  // for direct calls.
  MessagePresenter recorder = setMessagePresenter(nullptr);
  installQtMessagePresenter();
  MessagePresenter qtBox = setMessagePresenter(recorder);
  ASSERT_TRUE(qtBox);
  std::vector<platform::help::Request> asked;
  platform::help::setHelpHook([&](const platform::help::Request& r) { asked.push_back(r); });
  struct Case {
    const char* name;
    int style;
    int32_t topic;
  } cases[] = {{"error", mb::OKOnly | mb::Critical, helptopic::ErrorMessage},
               {"warning", mb::OKOnly | mb::Exclamation, pageHelpTopic(Bmm_CurrentPage())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    bool seen = false;
    // A zero-delay timer runs once the box's own event loop is running: it presses F1 on the box
    // and closes it with Ok, and seen proves a box was shown.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = true;
      QTest::keyClick(box, Qt::Key_F1);
      box->done(QMessageBox::Ok);
    });
    qtBox(MessageRequest{"Something went wrong.", c.style, "Pellary Almoner"});
    ASSERT_TRUE(seen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].command, platform::help::Command::Topic);
    EXPECT_EQ(asked[0].topic, c.topic);
  }
  platform::help::setHelpHook(nullptr);
}

TEST_F(Wizard, ExitQuestionNoLeavesEverythingYesEnds) {
  start("False");
  // Pending dates make exiting ask first.
  Bint_DatesPending() = true;
  answer = mb::No;
  mainFrame().mnuFExit_Click();
  // The close event asks again; a No refuses the close, hence two identical questions.
  EXPECT_FALSE(mainFrame().close());
  ASSERT_EQ(messages.size(), 2u);
  for (const MessageRequest& m : messages) {
    EXPECT_EQ(m.text, kExitQuestion);
    EXPECT_EQ(m.style, mb::YesNo | mb::Exclamation | mb::DefaultButton2);
    EXPECT_EQ(m.title, "Pellary Almoner");
  }
  EXPECT_TRUE(mainFrame().isVisible());
  EXPECT_EQ(Bmm_CurrentPage(), 19);
  EXPECT_EQ(visiblePages(), std::vector<int16_t>{19});
  EXPECT_TRUE(Bint_DatesPending());
  EXPECT_TRUE(Bsql_DataBank().isOpen());
  answer = mb::Yes;
  // With Yes, both the menu's exit and the unload end the program, and the databank is closed.
  EXPECT_THROW(mainFrame().mnuFExit_Click(), ProgramEnded);
  EXPECT_THROW(mainFrame().QueryUnload(), ProgramEnded);
  EXPECT_FALSE(Bsql_DataBank().isOpen());
}

TEST_F(Wizard, NothingChangedExitEndsWithoutAQuestion) {
  // Slots 1 and 2 produce nothing and slot 4 produces dates, and no pending flag is set, so Next
  // from the selection page reaches page 20.
  usePlaceholders({{1, PageOutput::None}, {2, PageOutput::None}, {4, PageOutput::Dates}});
  start("False", "cue_setting");
  current<PlaceholderPage>().findChild<QPushButton*>("cmdNext")->click();
  ASSERT_EQ(Bmm_CurrentPage(), 20);
  frmNoSelections& page = current<frmNoSelections>();
  EXPECT_EQ(page.findChild<QLabel*>("lblFormInfo")->text().toStdString(),
            "You have not made any changes to your selection!    \n\nYou can either return to make some changes "
            "to your selection, configure your Internet update service, or exit the program at this point");
  page.findChild<QPushButton*>("cmdReviseSelection")->click();
  EXPECT_EQ(Bmm_CurrentPage(), 1);
  // From page 1, advancing with nothing pending leads back to page 20.
  Bmm_FormAdvance();
  current<frmNoSelections>().findChild<QPushButton*>("cmdUpdateSettings")->click();
  EXPECT_EQ(Bmm_CurrentPage(), 16);
  Bmm_FormReverse();  // back to the calendar page of code 3
  EXPECT_EQ(Bmm_CurrentPage(), 4);
  // Shows page 20 again, coming from page 4, to try the exit button.
  Bmm_ChangeForms(20, Bmm_CurrentPage());
  EXPECT_THROW(current<frmNoSelections>().cmdExitProgram_Click(), ProgramEnded);
  // With nothing changed the exit asks no question.
  EXPECT_TRUE(messages.empty());
}

TEST_F(Wizard, OnePageVisibleThroughTheWholeWalk) {
  usePlaceholders({{1, PageOutput::None},
                   {2, PageOutput::None},
                   {4, PageOutput::Dates},
                   {18, PageOutput::PcRef},
                   {22, PageOutput::DeviceRef}});
  start("False");
  Bset().Bset_RefPlat2 = 4;
  // The banner moves on with a double click even while busy.
  frmManagerTop& banner = current<frmManagerTop>();
  // The busy cursor checks that a double click still moves on while busy.
  banner.imgChangeSelection()->setCursor(Qt::WaitCursor);
  // A single click leaves the banner in place.
  banner.imgChangeSelection_Click();
  EXPECT_EQ(Bmm_CurrentPage(), 19);
  banner.imgChangeSelection_DblClick();
  ASSERT_EQ(Bmm_CurrentPage(), 1);
  // Leaving the banner unloads it.
  EXPECT_FALSE(PageTable().isLoaded(19));
  // With all three outputs pending, the walk visits each output page: 1, 2, 18, 22, 4, then 16.
  Bint_Ref1Pending() = Bint_Ref2Pending() = Bint_DatesPending() = true;
  std::vector<int16_t> walk = {Bmm_CurrentPage()};
  // The ten-step cap stops the loop if 16 is never reached.
  while (Bmm_CurrentPage() != 16 && walk.size() < 10) {
    current<PlaceholderPage>().findChild<QPushButton*>("cmdNext")->click();
    walk.push_back(Bmm_CurrentPage());
    EXPECT_EQ(visibleChildren(), 1) << Bmm_CurrentPage();
    EXPECT_EQ(visiblePages(), std::vector<int16_t>{Bmm_CurrentPage()});
  }
  EXPECT_EQ(walk, (std::vector<int16_t>{1, 2, 18, 22, 4, 16}));
  // The summary's side picture travelled along.
  QImage summary = pagePicture(*PageTable().page(2)).toImage();
  EXPECT_EQ(pagePicture(*PageTable().page(16)).toImage(), summary);
  // Back to the summary and the selection screen: the banner does not return.
  Bmm_FormReverse();
  Bmm_FormReverse();
  Bmm_FormReverse();
  EXPECT_EQ(Bmm_CurrentPage(), 1);
  EXPECT_FALSE(PageTable().isLoaded(19));
  EXPECT_EQ(visibleChildren(), 1);
}

TEST_F(Wizard, FrameClientAreaIsFixedInTwips) {
  for (double tpp : {15.0, 12.0}) {
    setTwipsPerPixelOverride(tpp, tpp);
    start("True");
    frmMDIMain& frame = mainFrame();
    QWidget* client = frame.clientArea();
    // The client area is 9420 by 6105 twips: at 15 twips per pixel that is 628 by 407, and at 12
    // it is 785 by 508.75, rounded to 509.
    EXPECT_EQ(client->width(), roundToLong(9420 / tpp));
    EXPECT_EQ(client->height(), roundToLong(6105 / tpp));
    // Equal minimum and maximum sizes fix the frame, so the attempted resize leaves the client
    // area unchanged.
    EXPECT_EQ(frame.minimumSize(), frame.maximumSize());
    frame.resize(frame.width() + 100, frame.height() + 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(client->size(), QSize(roundToLong(9420 / tpp), roundToLong(6105 / tpp)));
    // Pages fill the client area.
    EXPECT_EQ(PageTable().loadedPage(0)->size(), client->size());
    destroyMainFrame();
    resetShellState();
    Bsql_CloseDataBank();
  }
  // Zero clears the override for the tests that follow.
  setTwipsPerPixelOverride(0, 0);
}

TEST_F(Wizard, HelpMenuOpensContentsAndSupportPage) {
  start("True");
  std::vector<platform::help::Command> help;
  platform::help::setHelpHook([&](const platform::help::Request& r) { help.push_back(r.command); });
  std::vector<std::string> opened;
  platform::process::setDesktopLauncher([&](const std::string& target, const std::string&) {
    opened.push_back(target);
    return 42;
  });
  // Contents goes through the help hook; technical support opens kTechnicalSupport through the
  // launcher.
  mainFrame().mnuHContents_Click();
  mainFrame().mnuHTechnicalSupport_Click();
  platform::help::setHelpHook(nullptr);
  platform::process::setDesktopLauncher(nullptr);
  EXPECT_EQ(help, std::vector<platform::help::Command>{platform::help::Command::Contents});
  EXPECT_EQ(opened, std::vector<std::string>{kTechnicalSupport});
  EXPECT_EQ(mainFrame().cursor().shape(), Qt::ArrowCursor);
  // Lists a menu's action object names, with "-" for each separator.
  auto names = [](QMenu* m) {
    std::vector<std::string> v;
    for (QAction* a : m->actions()) v.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    return v;
  };
  EXPECT_EQ(names(mainFrame().mnuFile()), std::vector<std::string>{"mnuFExit"});
  EXPECT_EQ(names(mainFrame().mnuHelp()),
            (std::vector<std::string>{"mnuHThisPage", "mnuHContents", "-", "mnuHTechnicalSupport", "-", "mnuHAbout"}));
}

// While the selection screen is on screen its own File and Help menus stand in
// the frame's menu bar; its About is modal over the frame like the frame's.
TEST_F(Wizard, TheSelectionScreensMenusReplaceTheFramesWhileItShows) {
  usePlaceholders({{2, PageOutput::Dates}});
  start("False", "cue_setting");
  ASSERT_EQ(Bmm_CurrentPage(), page::Selection);
  // Collects, in order, the menus of visible menu bar actions.
  auto bar = [] {
    std::vector<QMenu*> v;
    for (QAction* a : mainFrame().menuBar()->actions())
      if (a->isVisible() && a->menu()) v.push_back(a->menu());
    return v;
  };
  frmManagerMain& screen = selectionScreen();
  ASSERT_EQ(bar(), (std::vector<QMenu*>{screen.mnuFile(), screen.mnuHelp()}));
  auto names = [](QMenu* m) {
    std::vector<std::string> v;
    for (QAction* a : m->actions()) v.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    return v;
  };
  EXPECT_EQ(names(screen.mnuFile()), std::vector<std::string>{"mnuFExit"});
  EXPECT_EQ(names(screen.mnuHelp()), (std::vector<std::string>{"mnuHThisPage", "mnuHContents", "mnuHDontShowMeTips",
                                                               "-", "mnuHTechnicalSupport", "-", "mnuHAbout"}));
  EXPECT_TRUE(screen.mnuFile()->menuAction()->isEnabled());

  bool modal = false;
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    // The selection screen's About counts as modal over the frame when its window is not the frame
    // itself.
    modal = w->objectName() == "frmAbout" && w->window() != &mainFrame();
    w->findChild<QPushButton*>("cmdOk")->click();
  });
  screen.findChild<QAction*>("mnuHAbout")->trigger();
  EXPECT_TRUE(modal);

  // Leaving the selection screen puts the frame's own menus back in the bar.
  Bmm_FormAdvance();  // the summary: the frame's menus are back
  ASSERT_NE(Bmm_CurrentPage(), page::Selection);
  EXPECT_EQ(bar(), (std::vector<QMenu*>{mainFrame().mnuFile(), mainFrame().mnuHelp()}));
}

TEST_F(Wizard, AboutBoxIsModalOverTheFrameAndOpensTheHomePage) {
  start("True");
  mainFrame().setWindowIcon(QIcon(makeLogo("P", Qt::red)));
  std::string shownName;
  bool modal = false;
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    shownName = w->objectName().toStdString();
    // The frame's About is modal with the frame as its parent widget.
    modal = w->parentWidget() == &mainFrame();
    w->findChild<QPushButton*>("cmdOk")->click();
  });
  mainFrame().mnuHAbout_Click();
  EXPECT_EQ(shownName, "frmAbout");
  EXPECT_TRUE(modal);

  // A second About, built directly, is used to check its icon and link without a modal loop.
  frmAbout about(&mainFrame());
  // Equal cache keys show the About took the frame's own icon.
  EXPECT_EQ(about.windowIcon().cacheKey(), mainFrame().windowIcon().cacheKey());
  EXPECT_TRUE(about.findChild<QTextEdit*>("txtInstalledComponents")->toPlainText().contains("Pellary Almoner"));
  std::vector<std::string> opened;
  platform::process::setDesktopLauncher([&](const std::string& target, const std::string&) {
    opened.push_back(target);
    // Returns 2, a failed start, yet no message may be recorded.
    return 2;  // a failed start is not reported
  });
  about.lblWebLink_Click();
  platform::process::setDesktopLauncher(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{kMakerHome});
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace pellary

namespace pellary {
namespace {

// Every page and dialog has a topic of its own in the installed help, and F1
// opens the topic of the window in front.
TEST_F(Wizard, F1OpensTheTopicOfThePageOrDialogInFront) {
  start("False");
  // Every page in the fill order needs a positive help topic with text in the installed help.
  for (int16_t slot : kPageFillOrder) {
    const int32_t topic = pageHelpTopic(slot);
    ASSERT_GT(topic, 0) << slot;
    EXPECT_FALSE(platform::help::topicText(topic).empty()) << "slot " << slot << " topic " << topic;
  }
  for (int32_t topic : {helptopic::EventOptions, helptopic::About, helptopic::OutlookGuide, helptopic::Portal,
                        helptopic::UpdatePreview, helptopic::ErrorMessage})
    EXPECT_FALSE(platform::help::topicText(topic).empty()) << topic;

  std::vector<platform::help::Request> asked;
  platform::help::setHelpHook([&](const platform::help::Request& r) { asked.push_back(r); });
  mainFrame().activateWindow();
  QApplication::setActiveWindow(&mainFrame());
  ASSERT_EQ(Bmm_CurrentPage(), page::Banner);
  // F1 on the banner page and the Help menu's This Page each ask for the banner's topic, and F1 in
  // the About asks for its own: three requests.
  QTest::keyClick(PageTable().loadedPage(page::Banner), Qt::Key_F1);
  // The Help menu asks for the same topic.
  mainFrame().mnuHThisPage_Click();
  frmAbout about(&mainFrame());
  // Runs inside exec's modal loop: presses F1 on the About, then closes it so exec returns.
  QTimer::singleShot(0, [&] {
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_F1);
    about.close();
  });
  about.exec();
  platform::help::setHelpHook(nullptr);
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& r : asked) EXPECT_EQ(r.command, platform::help::Command::Topic);
  EXPECT_EQ(asked[0].topic, pageHelpTopic(page::Banner));
  EXPECT_EQ(asked[1].topic, pageHelpTopic(page::Banner));
  EXPECT_EQ(asked[2].topic, helptopic::About);
}

// A name from the databank in a tree's tip is text: markup shows as its
// characters and loads nothing.
TEST_F(Wizard, ATreeTipShowsADatabankNameAsPlainText) {
  start("False", "cue_setting");
  frmManagerMain& screen = selectionScreen();
  QtTreeView& chosen = screen.selectedItems();
  // A name holding markup that would load a file and make bold text if it were read as rich text.
  const std::string name = "<img src=\"file:///dev/zero\"> <b>bold</b>";
  chosen.add(kNewItemsKey, TreeRelation::Next, "K00P0010010010471100004", name);
  QTreeWidget* tree = chosen.widget();
  tree->show();
  QTreeWidgetItem* item = chosen.item("K00P0010010010471100004");
  ASSERT_NE(item, nullptr);
  const QPoint at = tree->visualItemRect(item).center();
  // A tooltip help event at the item's center, sent to the viewport, is what a pointer hovering
  // there would produce.
  QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &help);
  QLabel* tip = plainTipWindow();
  ASSERT_NE(tip, nullptr);
  // The tip holds the name character for character, in plain text format, and the standard
  // QToolTip is not used.
  EXPECT_EQ(tip->text().toStdString(), name);
  EXPECT_EQ(tip->textFormat(), Qt::PlainText);
  EXPECT_FALSE(QToolTip::isVisible());
  hidePlainTip();
}

}  // namespace
}  // namespace pellary
