/*
 * Drives the selection screen (frmManagerMain), its modal options dialog (frmEventPreview) and the
 * summary page (frmManager2) through widget events against a profile loaded by the SelectionDb
 * fixture. Each test checks what the widgets show and what the stored settings and category
 * records hold afterwards. Small helpers find trees by object name and items by their key role,
 * and select an item as a click would. SelectionScreen writes settings before it builds the
 * screen, sends message boxes into a list with a settable answer, and reaches the blocking options
 * dialog through a zero-delay timer queued before the call that opens it.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "core/gui/check_list.h"
#include "core/gui/placement.h"
#include "core/gui/plain_text.h"
#include "core/gui/qt_tree_view.h"
#include "core/update_run.h"
#include "platform/msgbox.h"
#include "selection_fixture.h"
#include "shell/frmEventPreview.h"
#include "shell/frmManager2.h"
#include "shell/frmManagerMain.h"
#include "shell/small_pages.h"

namespace pellary {
namespace {

// Returns the first QTreeWidget child with this object name. With index -1 any match counts;
// otherwise only a tree whose "index" property equals index does, so same-named trees can be told
// apart. Gives nullptr when none matches, and callers use the result without checking.
QTreeWidget* tree(QWidget& w, const char* name, int index = -1) {
  for (QTreeWidget* t : w.findChildren<QTreeWidget*>(name))
    if (index < 0 || t->property("index").toInt() == index) return t;
  return nullptr;
}

// Walks every item depth-first and compares column 0's kKeyRole data as a std::string. The first
// match wins, so with duplicate keys the earliest in iteration order is returned. Gives nullptr
// when no item has the key.
QTreeWidgetItem* itemOf(QTreeWidget* t, const std::string& key) {
  for (QTreeWidgetItemIterator it(t); *it; ++it)
    if ((*it)->data(0, QtTreeView::kKeyRole).toString().toStdString() == key) return *it;
  return nullptr;
}

void select(QTreeWidget* t, const std::string& key) {
  QTreeWidgetItem* item = itemOf(t, key);
  // Inside a void helper, ASSERT_NE records a fatal failure and returns from this helper only, so
  // the calling test carries on.
  ASSERT_NE(item, nullptr) << key;
  // The selection is cleared first so key is the only item selected, and the current item is set
  // too, so code that reads either currentItem or selectedItems finds the same item.
  t->clearSelection();
  t->setCurrentItem(item);
  item->setSelected(true);
}

// Fixture for the selection screen. Messages, answer and previous_ live for the whole test, and
// tests change answer between calls to steer the next message box.
class SelectionScreen : public testing::SelectionDb {
 protected:
  void SetUp() override {
    SelectionDb::SetUp();
    // Records each message request and returns answer, which starts as mb::No, so a question such
    // as the exit prompt is refused unless the test sets answer first.
    previous_ = setMessagePresenter([this](const MessageRequest& m) {
      messages.push_back(m);
      return answer;
    });
    // These are written before loadProfile and before the screen is built, because the captions
    // and ticks read them back. Ref1 "ON" gives chkRef1 ticked and Ref2 "off" gives chkRef2
    // unticked, and the short names feed " for PC & Palm".
    Breg_WriteRegSettings("User", "ShowTips", "True");
    Breg_WriteRegSettings("Support", "DatesPlatShortName", "Outlook");
    Breg_WriteRegSettings("Support", "RefPlat1ShortName", "PC");
    Breg_WriteRegSettings("Support", "RefPlat2ShortName", "Palm");
    Breg_WriteRegSettings("Support", "RefPlat2", "8");
    Breg_WriteRegSettings("Settings", "Ref1", "ON");
    Breg_WriteRegSettings("Settings", "Ref2", "off");
    loadProfile();
    // The screen is built, then attached to the screen link, then initialised through that link,
    // and the category lists are set up last; the tests select in the category tree right after
    // SetUp.
    screen = std::make_unique<frmManagerMain>();
    screen->attachToScreenLink();
    screenLink().managerMainInitialize();
    Bset_CategoryLists();
  }
  void TearDown() override {
    // The screen is destroyed first, while the message presenter and the fixture's data still
    // exist, and only then are those restored and torn down.
    screen.reset();
    setMessagePresenter(previous_);
    SelectionDb::TearDown();
  }
  // Picks the category tree whose "index" property is 0. tvSelectedItems is taken by name alone.
  QTreeWidget* categoriesTree() { return tree(*screen, "tvCategorySelector", 0); }
  QTreeWidget* chosenTree() { return tree(*screen, "tvSelectedItems"); }
  ClickImage* arrow(const char* name) { return screen->findChild<ClickImage*>(name); }
  static const std::string& league() {
    // Built once on first use and is the same key the tests spell out as tertiaryKey(7, 12, 3,
    // 4711, 4); record 4711 is the record these tests inspect.
    static const std::string key = tertiaryKey(7, 12, 3, 4711, 4);
    return key;
  }
  // The options dialog opened from the category tree's popup on the league,
  // act run inside it; false when it never showed.
  bool inLeagueOptions(const std::function<void(frmEventPreview*)>& act) { return inOptions(league(), act); }
  // Selects the category, then queues act on a zero-delay timer before calling mnuPPreview_Click.
  // The test relies on that click blocking while the modal dialog runs, so the timer fires inside
  // the dialog's event loop and finds it as the active modal widget. act is expected to close the
  // dialog so the click can return. seen is captured by reference and read only after the click
  // returns, so it reports whether the dialog was found.
  bool inOptions(const std::string& category, const std::function<void(frmEventPreview*)>& act) {
    select(categoriesTree(), category);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<frmEventPreview*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "the options dialog did not open";
        return;
      }
      seen = true;
      act(dialog);
    });
    screen->mnuPPreview_Click();
    return seen;
  }

  std::unique_ptr<frmManagerMain> screen;
  std::vector<MessageRequest> messages;
  int answer = mb::No;
  MessagePresenter previous_;
};

// With nothing selected the arrows show images 2 and 4. Later tests see 1 and 3 once the add and
// remove arrows are enabled.
TEST_F(SelectionScreen, LoadShowsHeadingsCaptionsAndTicks) {
  EXPECT_TRUE(screen->loaded());
  EXPECT_TRUE(screen->TipsOn);
  QtTreeView& chosen = screen->selectedItems();
  ASSERT_TRUE(chosen.exists(kNewItemsKey));
  EXPECT_TRUE(chosen.bold(kNewItemsKey));
  EXPECT_EQ(chosen.text(headingKey(30)), "Your existing Events Guide selection");
  EXPECT_TRUE(screen->referenceSelected().exists(headingKey(30)));
  EXPECT_FALSE(chosen.exists(headingKey(1)));  // the other-products entry has none
  EXPECT_EQ(screen->findChild<QLabel*>("lblDatesPlatform")->text(), "for Outlook");
  // The reference caption joins the two reference short names with " & " after a leading " for ".
  EXPECT_EQ(screen->findChild<QLabel*>("lblRefPlatforms")->text(), " for PC & Palm");
  auto* ref1 = screen->findChild<QCheckBox*>("chkRef1");
  auto* ref2 = screen->findChild<QCheckBox*>("chkRef2");
  EXPECT_TRUE(ref1->isChecked());
  EXPECT_FALSE(ref2->isChecked());
  EXPECT_FALSE(ref2->isHidden());
  // The second tick box's caption is "on " followed by RefPlat2ShortName.
  EXPECT_EQ(ref2->text(), "on Palm");
  EXPECT_FALSE(categoriesTree()->isHidden());
  EXPECT_TRUE(screen->findChild<QTextBrowser*>("wbpOtherProducts")->isHidden());
  EXPECT_EQ(frmManagerMain::arrowImage(arrow("imgEventAdd")), 2);
  EXPECT_EQ(frmManagerMain::arrowImage(arrow("imgEventRem")), 4);
  // Two entries: two tab places, no scroll buttons, the cover at 2400 twips.
  EXPECT_TRUE(screen->findChild<QPushButton*>("cmdLeft")->isHidden());
  EXPECT_TRUE(screen->findChild<QPushButton*>("cmdRight")->isHidden());
  auto* cover = screen->findChild<QWidget*>("fraCover");
  EXPECT_FALSE(cover->isHidden());
  // At the default 15 twips per pixel, the cover's 2400 twips is 160 pixels.
  EXPECT_EQ(cover->x(), 2400 / 15);
  QList<ClickImage*> tabs = screen->findChildren<ClickImage*>("imgTabsBack");
  // With two products there are four tab places. Place 0 is the selected one and is hidden, place
  // 1 is "Other products" and is shown, and place 2 is unused and hidden.
  ASSERT_EQ(tabs.size(), 4);
  EXPECT_TRUE(tabs[0]->isHidden());  // the selected place shows the page behind it
  EXPECT_FALSE(tabs[1]->isHidden());
  EXPECT_TRUE(tabs[2]->isHidden());
  EXPECT_EQ(tabs[1]->property("product").toInt(), 1);
  // Each tab is named; the selected one is drawn at its place.
  auto* selected = screen->findChild<QLabel*>("imgTabSelected");
  ASSERT_NE(selected, nullptr);
  EXPECT_FALSE(selected->isHidden());
  EXPECT_EQ(selected->geometry(), tabs[0]->geometry());
  EXPECT_EQ(selected->text(), "Events Guide");
  EXPECT_EQ(tabs[1]->toolTip(), plainTip(std::string("Other products")));
}

// The screen's controls are laid out in twips through the screen's own
// twips per pixel, as the frame is, not a fixed 15.
TEST_F(SelectionScreen, ItsControlsFollowTheScreensTwipsPerPixel) {
  // At 12 twips per pixel the tree sits at 5520/12 = 460, 960/12 = 80 and measures 3735/12 =
  // 311.25, rounded to 311, by 2775/12 = 231.25, rounded to 231. The page is 785 by 6105/12 =
  // 508.75, rounded to 509. A fixed 15 would give different sizes.
  for (double tpp : {15.0, 12.0}) {
    setTwipsPerPixelOverride(tpp, tpp);
    frmManagerMain page;
    EXPECT_EQ(tree(page, "tvSelectedItems")->geometry(),
              QRect(roundToLong(5520 / tpp), roundToLong(960 / tpp), roundToLong(3735 / tpp), roundToLong(2775 / tpp)))
        << tpp;
    EXPECT_EQ(page.size(), QSize(roundToLong(9420 / tpp), roundToLong(6105 / tpp))) << tpp;
  }
  // EXPECT failures do not leave the loop, so this reset always runs before later tests build
  // screens.
  setTwipsPerPixelOverride(0, 0);
}

TEST_F(SelectionScreen, AMissingShowTipsSettingEndsTheLoad) {
  // The fixture's screen is dropped and ShowTips deleted before a fresh screen is loaded, so the
  // load meets the missing setting. The name that endsWith reports is compared with the load
  // routine's.
  screen.reset();
  Breg_DeleteRegSetting("User", "ShowTips");
  screen = std::make_unique<frmManagerMain>();
  screen->attachToScreenLink();
  EXPECT_EQ(endsWith([&] { screen->ensureLoaded(); }), "ManagerMain_frmLoad");
}

TEST_F(SelectionScreen, ArrowsAddAndRemoveTheSelectedCategories) {
  const std::string league = tertiaryKey(7, 12, 3, 4711, 4);
  select(categoriesTree(), "P007");
  // P007 has children, so it cannot be added and its arrow stays disabled.
  EXPECT_FALSE(arrow("imgEventAdd")->isEnabled());  // a node with children
  select(categoriesTree(), league);
  ASSERT_TRUE(arrow("imgEventAdd")->isEnabled());
  EXPECT_EQ(frmManagerMain::arrowImage(arrow("imgEventAdd")), 1);
  // A selectable leaf also switches the help topic to 93. On the "Other products" tab the topic is
  // 91.
  EXPECT_EQ(screen->ToolTipTopic, 93);
  QTest::mouseClick(arrow("imgEventAdd"), Qt::LeftButton);
  const std::string chosenKey = chosenCategoryKey(0, league);
  ASSERT_TRUE(screen->selectedItems().exists(chosenKey));
  // "(1 of 2)" counts the league's two matching events, of which the default "Most" option ticks
  // one; after "All" the same node reads "(2 of 2)".
  EXPECT_EQ(screen->selectedItems().text(chosenKey), "(1 of 2) League, Football, Sport");
  EXPECT_EQ(screen->selectedItems().item(chosenKey)->toolTip(0), "(1 of 2) League, Football, Sport");
  // An added category is drawn grey in the selector, and the add arrow turns off because it is
  // already chosen.
  EXPECT_EQ(screen->categorySelector(0).foreColor(league), kColorGrayText);
  EXPECT_FALSE(arrow("imgEventAdd")->isEnabled());

  // A heading selected: nothing to remove.
  select(chosenTree(), kNewItemsKey);
  // A heading row cannot be removed: the arrow stays off and a double-click leaves the chosen
  // entry in place.
  EXPECT_FALSE(arrow("imgEventRem")->isEnabled());
  screen->tvSelectedItems_DblClick();
  EXPECT_TRUE(screen->selectedItems().exists(chosenKey));

  select(chosenTree(), chosenKey);
  ASSERT_TRUE(arrow("imgEventRem")->isEnabled());
  EXPECT_EQ(frmManagerMain::arrowImage(arrow("imgEventRem")), 3);
  QTest::mouseClick(arrow("imgEventRem"), Qt::LeftButton);
  EXPECT_FALSE(screen->selectedItems().exists(chosenKey));
  EXPECT_NE(screen->categorySelector(0).foreColor(league), kColorGrayText);
  // After removal the grey goes and record 4711 drops back to catstate::NotSelected.
  EXPECT_EQ(record(4711).Status, catstate::NotSelected);
}

// The remove arrow follows the selection however it was made: a right-click
// that selects and opens the menu, and the focus coming back to the tree.
TEST_F(SelectionScreen, TheRemoveArrowFollowsARightClickAndTheFocusComingBack) {
  const std::string league = tertiaryKey(7, 12, 3, 4711, 4);
  // Adds the league by double-click so that a removable entry exists before the focus steps.
  select(categoriesTree(), league);
  screen->tvCategorySelector_DblClick(0);
  const std::string chosenKey = chosenCategoryKey(0, league);
  ASSERT_TRUE(screen->selectedItems().exists(chosenKey));
  screen->show();
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  QTreeWidget* chosen = chosenTree();
  select(chosen, kNewItemsKey);
  // The heading is selected and the tree focused first, so the remove arrow starts disabled and
  // any later enabling comes from the right-click.
  chosen->setFocus(Qt::MouseFocusReason);
  ASSERT_FALSE(arrow("imgEventRem")->isEnabled());

  const QPoint at = chosen->visualItemRect(itemOf(chosen, chosenKey)).center();
  // QTest does not turn a mouse press into a context-menu event, so press, context menu and
  // release are sent in the order a real right-click produces them.
  QTest::mousePress(chosen->viewport(), Qt::RightButton, {}, at);
  QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, at, chosen->viewport()->mapToGlobal(at));
  QApplication::sendEvent(chosen->viewport(), &menuAsked);
  QTest::mouseRelease(chosen->viewport(), Qt::RightButton, {}, at);
  auto* menu = screen->findChild<QMenu*>("mnuRightPopUpMenu");
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(chosen->currentItem(), itemOf(chosen, chosenKey));
  EXPECT_TRUE(arrow("imgEventRem")->isEnabled()) << "while the menu is open";
  menu->hide();
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  // Closing the menu hands the focus back to the chosen tree, and the arrow must stay on through
  // that return.
  EXPECT_EQ(QApplication::focusWidget(), chosen);
  EXPECT_TRUE(arrow("imgEventRem")->isEnabled()) << "after the menu closed";
  EXPECT_EQ(frmManagerMain::arrowImage(arrow("imgEventRem")), 3);

  // Tab away: the arrow goes grey; back into the tree, it follows the selection again.
  screen->findChild<QPushButton*>("cmdNext")->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(arrow("imgEventRem")->isEnabled());
  chosen->setFocus(Qt::BacktabFocusReason);
  EXPECT_TRUE(arrow("imgEventRem")->isEnabled());
  screen->hide();
}

// The add arrow too: Tab away from the tree greys it, Tab back into the
// tree brings it back for the node still selected there, so that the next
// Tab reaches it.
TEST_F(SelectionScreen, TheAddArrowFollowsTheFocusComingBack) {
  screen->show();
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  QTreeWidget* tree = categoriesTree();
  tree->setFocus(Qt::TabFocusReason);
  // select() changes the selection without a click signal, so the click handler is called directly
  // to update the arrow.
  select(tree, tertiaryKey(7, 12, 3, 4711, 4));
  screen->tvCategorySelector_Click(0);
  ASSERT_TRUE(arrow("imgEventAdd")->isEnabled());
  screen->findChild<QPushButton*>("cmdNext")->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(arrow("imgEventAdd")->isEnabled());
  tree->setFocus(Qt::BacktabFocusReason);
  EXPECT_TRUE(arrow("imgEventAdd")->isEnabled());
  EXPECT_EQ(frmManagerMain::arrowImage(arrow("imgEventAdd")), 1);
  // A disabled widget cannot take the focus, so Tab reaches the arrow only if re-entering the tree
  // re-enabled it.
  QTest::keyClick(tree, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), arrow("imgEventAdd"));
  screen->hide();
}

TEST_F(SelectionScreen, DoubleClicksAddAndRemove) {
  const std::string league = tertiaryKey(7, 12, 3, 4711, 4);
  select(categoriesTree(), league);
  QTreeWidgetItem* item = itemOf(categoriesTree(), league);
  // Emits the tree's double-click signal directly, which runs the screen's connected handler
  // without a real mouse event.
  emit categoriesTree()->itemDoubleClicked(item, 0);
  const std::string chosenKey = chosenCategoryKey(0, league);
  ASSERT_TRUE(screen->selectedItems().exists(chosenKey));
  select(chosenTree(), chosenKey);
  // The right-click menu's remove item takes the same path as the remove arrow.
  screen->mnuRRemoveFromMySelection_Click();
  EXPECT_FALSE(screen->selectedItems().exists(chosenKey));
}

TEST_F(SelectionScreen, TheOtherProductsTabShowsTheWebPanel) {
  QTest::mouseClick(screen->findChildren<ClickImage*>("imgTabsBack")[1], Qt::LeftButton);
  // Clicking tab place 1 makes product tab 1 current. The category tree is hidden and the web
  // panel is shown in its place.
  EXPECT_EQ(Bint_CurrentProductTab(), 1);
  EXPECT_TRUE(categoriesTree()->isHidden());
  EXPECT_FALSE(screen->findChild<QTextBrowser*>("wbpOtherProducts")->isHidden());
  EXPECT_EQ(screen->ToolTipTopic, 91);
  EXPECT_EQ(screen->findChild<QLabel*>("imgTabSelected")->text(), "Other products");
  EXPECT_EQ(screen->findChild<QLabel*>("imgTabSelected")->geometry(),
            screen->findChildren<ClickImage*>("imgTabsBack")[1]->geometry());
  // The panel leaves the chosen items and Continue uncovered.
  const QRect panel = screen->findChild<QTextBrowser*>("wbpOtherProducts")->geometry();
  for (const char* name : {"tvSelectedItems", "tvReferenceSelected", "cmdNext", "chkRef1"}) {
    auto* w = screen->findChild<QWidget*>(name);
    EXPECT_FALSE(panel.intersects(w->geometry())) << name;
  }
  // Web links open outside, local pages inside.
  EXPECT_FALSE(screen->wbpOtherProducts_BeforeNavigate(QUrl("hTtP://example.invalid/")));
  EXPECT_TRUE(screen->wbpOtherProducts_BeforeNavigate(QUrl::fromLocalFile("/nonexistent/page.htm")));
}

TEST_F(SelectionScreen, TheTipsMenuItemSwitchesTipsAndTheSetting) {
  auto* tips = screen->findChild<QAction*>("mnuHDontShowMeTips");
  auto* timer = screen->findChild<QTimer*>("tmrToolTips");
  // A checked item means tips are off. Each trigger flips TipsOn, starts or stops tmrToolTips, and
  // writes "False" or "True" back to ShowTips.
  ASSERT_FALSE(tips->isChecked());
  tips->trigger();
  EXPECT_TRUE(tips->isChecked());
  EXPECT_FALSE(screen->TipsOn);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(Breg_GetRegSetting("User", "ShowTips"), "False");
  tips->trigger();
  EXPECT_FALSE(tips->isChecked());
  EXPECT_TRUE(screen->TipsOn);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(Breg_GetRegSetting("User", "ShowTips"), "True");
}

TEST_F(SelectionScreen, ExitAsksFirst) {
  // With answer left at mb::No the exit is declined after one Yes/No question whose default is the
  // second button. Once answer is mb::Yes, the same call throws ProgramEnded.
  screen->mnuFExit_Click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].style, mb::YesNo | mb::Exclamation | mb::DefaultButton2);
  answer = mb::Yes;
  EXPECT_THROW(screen->mnuFExit_Click(), ProgramEnded);
}

TEST_F(SelectionScreen, ContinueStoresTheReferenceTicks) {
  screen->findChild<QCheckBox*>("chkRef1")->setChecked(false);
  screen->findChild<QCheckBox*>("chkRef2")->setChecked(true);
  // Continue is handled from the Selection page. It writes the ticks back in lower case, "off" and
  // "on", stops the tip timer, and this profile then leads to page::NoChanges.
  Bmm_CurrentPage() = page::Selection;
  QTest::mouseClick(screen->findChild<QPushButton*>("cmdNext"), Qt::LeftButton);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "Ref1"), "off");
  EXPECT_EQ(Breg_GetRegSetting("Settings", "Ref2"), "on");
  EXPECT_FALSE(screen->findChild<QTimer*>("tmrToolTips")->isActive());
  EXPECT_EQ(Bmm_CurrentPage(), page::NoChanges);
}

// The options dialog opened from the category tree's popup: the choice
// "All", an untick, and OK adding the category.
TEST_F(SelectionScreen, TheOptionsDialogChangesAndAddsTheCategory) {
  ASSERT_TRUE(inLeagueOptions([&](frmEventPreview* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Pellary Almoner");
    EXPECT_EQ(dialog->findChild<QLabel*>("lblCurrentCategory")->text(), "League, Football, Sport");
    EXPECT_EQ(dialog->findChild<QLabel*>("lblCurrentCategory")->textFormat(), Qt::PlainText)
        << "names from the databank are never read as markup";
    // The unit list holds 12 entries, and the seventh entry's data is 2049.
    EXPECT_EQ(dialog->findChild<QComboBox*>("cboUnit")->count(), 12);
    EXPECT_EQ(dialog->findChild<QComboBox*>("cboUnit")->itemData(6).toInt(), 2049);
    auto* list = dialog->findChild<QTreeWidget*>("lstPreviews");
    ASSERT_EQ(list->topLevelItemCount(), 3);  // the placeholder and the two matches
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(list->topLevelItem(2)->checkState(0), Qt::Unchecked);  // "Most" leaves the minor one out
    dialog->findChild<QRadioButton*>("optAllEvents")->click();
    // After "All", the bits of record 4711 under 0x0180 read 0x0100. In the cancel test, "Only key
    // events" leaves them at 0x0080.
    EXPECT_EQ(record(4711).Status & 0x0180, 0x0100);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QTreeWidgetItem* minor = list->topLevelItem(2);
    EXPECT_EQ(minor->checkState(0), Qt::Checked);
    minor->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(Bsda().Bsda_ProfileEventList[size_t(Bsda_GetEventIDIndex(2))].Status, 1);  // unticked, not written
    // The unticked minor event is drawn in a colour other than the palette's text colour.
    EXPECT_NE(minor->foreground(1).color(), list->palette().color(QPalette::Active, QPalette::Text));
    // Esc with the date panel open closes the panel only.
    dialog->findChild<QPushButton*>("cmdSetDates")->click();
    auto* panel = dialog->findChild<QGroupBox*>("fraSetDates");
    EXPECT_TRUE(panel->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    dialog->findChild<QPushButton*>("cmdOk")->click();
  }));
  const std::string chosenKey = chosenCategoryKey(0, league());
  ASSERT_TRUE(screen->selectedItems().exists(chosenKey));
  EXPECT_EQ(screen->selectedItems().text(chosenKey), "(1 of 2) League, Football, Sport");
  EXPECT_EQ(screen->selectedItems().item(chosenKey)->toolTip(0), "(1 of 2) League, Football, Sport");
  // OK both stores the "All" option and marks the category added, so the record reads 0x0100 |
  // catstate::Added.
  EXPECT_EQ(record(4711).Status, 0x0100 | catstate::Added);
}

// What a keyboard and screen-reader user meets in the options dialog: the
// product's name as its title with what it is for beside it, the "Blank"
// row in view and read out as a row with no event, Return adding the
// category from the list, and an open Preferences panel that nothing behind
// it shows through.
TEST_F(SelectionScreen, TheOptionsDialogShowsItsPlaceholderNamedAndReturnAdds) {
  // The placeholder row is key kPlaceholderRowKey with text "Blank", and it must be visible and
  // appear among the list's accessible child names.
  ASSERT_TRUE(inLeagueOptions([&](frmEventPreview* dialog) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog);
    EXPECT_EQ(window->text(QAccessible::Name), "Pellary Almoner");
    EXPECT_TRUE(window->text(QAccessible::Description).contains("Event options"))
        << window->text(QAccessible::Description).toStdString();
    auto* list = dialog->findChild<QTreeWidget*>("lstPreviews");
    QTreeWidgetItem* blank = list->topLevelItem(0);
    ASSERT_EQ(QtCheckList::keyOf(blank), kPlaceholderRowKey);
    EXPECT_FALSE(blank->isHidden());
    EXPECT_EQ(blank->text(0), "Blank");
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(rows, nullptr);
    QStringList names;
    for (int i = 0; i < rows->childCount(); ++i) names << rows->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains(kPlaceholderAccessibleName)) << names.join(" | ").toStdString();

    // The open panel hides what lies behind it, its caption's strip too.
    auto* panel = dialog->findChild<QGroupBox*>("fraSetDates");
    auto* happen = dialog->findChild<QCheckBox*>("chkHappen");
    dialog->findChild<QPushButton*>("cmdSetDates")->click();
    ASSERT_TRUE(panel->isVisible());
    // The panel area is grabbed with and without chkHappen's caption. Equal images mean the panel
    // covers that caption completely.
    const QImage withText = dialog->grab(panel->geometry()).toImage();
    const QString text = happen->text();
    happen->setText(QString());
    const QImage withoutText = dialog->grab(panel->geometry()).toImage();
    happen->setText(text);
    EXPECT_TRUE(withText == withoutText) << "\"Events happen\" shows through the Preferences panel";
    // Esc goes to the focused combo box inside the panel and still closes the panel, so Return can
    // then be tried on the list.
    QTest::keyClick(dialog->findChild<QComboBox*>("cboUnit"), Qt::Key_Escape);
    ASSERT_FALSE(panel->isVisible());

    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Return);
    // If Return left the dialog open, the test closes it with done so that the blocking click in
    // inOptions returns.
    if (dialog->isVisible()) {
      ADD_FAILURE() << "Return left the dialog open" << (panel->isVisible() ? ", with Preferences open" : "");
      dialog->done(QDialog::Rejected);
    }
  }));
  EXPECT_TRUE(screen->selectedItems().exists(chosenCategoryKey(0, league())));
}

// A category with no events lists the placeholder row alone, and ticking it
// stores nothing.
TEST_F(SelectionScreen, TheOptionsDialogOfACategoryWithNoEventsShowsBlankAlone) {
  // Record 4712 has no events, so the list holds the placeholder row alone. Ticking that row
  // leaves the profile event list the same size.
  const std::string cup = tertiaryKey(7, 12, 4, 4712, 4);
  ASSERT_TRUE(inOptions(cup, [&](frmEventPreview* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Pellary Almoner");
    auto* list = dialog->findChild<QTreeWidget*>("lstPreviews");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* blank = list->topLevelItem(0);
    EXPECT_EQ(blank->text(0), "Blank");
    EXPECT_EQ(QtCheckList::keyOf(blank), kPlaceholderRowKey);
    EXPECT_FALSE(blank->isHidden());
    EXPECT_EQ(list->visualItemRect(blank).isEmpty(), false);
    EXPECT_EQ(blank->data(0, Qt::AccessibleTextRole).toString(), kPlaceholderAccessibleName);
    const size_t events = Bsda().Bsda_ProfileEventList.size();
    blank->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Bsda().Bsda_ProfileEventList.size(), events);
    dialog->findChild<QPushButton*>("cmdCancel")->click();
  }));
}

TEST_F(SelectionScreen, CancelKeepsTheOptionsAndAddsNothing) {
  // Escape cancels without adding the category, yet the "Only key events" choice stays stored in
  // record 4711 as 0x0080.
  inLeagueOptions([](frmEventPreview* dialog) {
    dialog->findChild<QRadioButton*>("optOnlyKeyEvents")->click();
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(screen->selectedItems().exists(chosenCategoryKey(0, league())));
  EXPECT_EQ(record(4711).Status, 0x0080);
}

TEST_F(SelectionScreen, OkFromAChosenNodeRecountsItAndAddsNothing) {
  const std::string league = tertiaryKey(7, 12, 3, 4711, 4);
  select(categoriesTree(), league);
  // Adds the league first, so that the dialog opened from the chosen tree works on an entry that
  // already exists.
  screen->tvCategorySelector_DblClick(0);
  const std::string chosenKey = chosenCategoryKey(0, league);
  ASSERT_EQ(screen->selectedItems().text(chosenKey), "(1 of 2) League, Football, Sport");
  select(chosenTree(), chosenKey);
  int nodes = screen->selectedItems().count();
  // This dialog is opened from the chosen tree's menu, not through inOptions, so it is found here
  // directly. Its ASSERT returns from the lambda only.
  QTimer::singleShot(0, [&] {
    auto* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    auto* ok = dialog->findChild<QPushButton*>("cmdOk");
    // From a chosen node the OK button reads "&Change my selection". Clicking it recounts the
    // entry, from 1 of 2 to 2 of 2, and adds no new node.
    EXPECT_EQ(ok->text(), "&Change my selection");
    EXPECT_EQ(dialog->findChild<QLabel*>("lblCurrentCategory")->text(), "League, Football, Sport");
    dialog->findChild<QRadioButton*>("optAllEvents")->click();
    ok->click();
  });
  screen->mnuRPreview_Click();
  EXPECT_EQ(screen->selectedItems().text(chosenKey), "(2 of 2) League, Football, Sport");
  EXPECT_EQ(screen->selectedItems().count(), nodes);
  EXPECT_EQ(record(4711).Status, 0x0100 | catstate::Added);
}

// The options dialog keeps its size; its date panel is framed and takes the
// dialog while open; "Set date range" then OK without touching the dates
// stores a year from today instead of being refused.
TEST_F(SelectionScreen, TheDatePanelTakesTheDialogAndItsDefaultRangeIsAccepted) {
  ASSERT_TRUE(inLeagueOptions([&](frmEventPreview* dialog) {
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    auto* panel = dialog->findChild<QGroupBox*>("fraSetDates");
    dialog->findChild<QPushButton*>("cmdSetDates")->click();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->title().isEmpty());
    // While the panel is open, the buttons and the list behind it are disabled.
    for (const char* behind : {"cmdOk", "cmdCancel", "cmdSetDates"})
      EXPECT_FALSE(dialog->findChild<QPushButton*>(behind)->isEnabled()) << behind;
    EXPECT_FALSE(dialog->findChild<QTreeWidget*>("lstPreviews")->isEnabled());
    auto* start = dialog->findChild<QDateEdit*>("calStartDate");
    auto* end = dialog->findChild<QDateEdit*>("calEndDate");
    dialog->findChild<QCheckBox*>("chkSetDateRange")->click();
    // Ticking "Set date range" sets the end date to one year after the start date.
    EXPECT_EQ(end->date(), start->date().addYears(1));
    dialog->findChild<QPushButton*>("cmdOkDates")->click();
    EXPECT_FALSE(panel->isVisible()) << "the range was refused";
    EXPECT_TRUE(dialog->findChild<QPushButton*>("cmdOk")->isEnabled());
    dialog->findChild<QPushButton*>("cmdCancel")->click();
  }));
  EXPECT_TRUE(messages.empty());
  // The dates are stored when the panel's OK is clicked, so the dialog's later Cancel does not
  // undo them.
  EXPECT_TRUE(record(4711).Duration & 0x4000);
  EXPECT_GT(record(4711).EndDate, record(4711).StartDate);
}

class SummaryPage : public testing::SelectionDb {
 protected:
  // Sets the short names directly on Bset instead of through the settings. Without
  // RefPlat2ShortName, the reference caption names the PC alone.
  void SetUp() override {
    SelectionDb::SetUp();
    Bset().Bset_DatesPlatShortName = "Outlook";
    Bset().Bset_RefPlat1ShortName = "PC";
    loadProfile();
  }
};

TEST_F(SummaryPage, ItsListsAreThePreviewTargetsWhileItLives) {
  {
    frmManager2 page;
    // The page registers its two lists as preview targets when it is built and clears them when it
    // is destroyed.
    EXPECT_EQ(previewTargets().dates, &page.datesList());
    EXPECT_EQ(previewTargets().reference, &page.referenceList());
    EXPECT_EQ(page.findChild<QLabel*>("lblDatesChanges")->text(), "These changes will be made to your Outlook");
    EXPECT_EQ(page.findChild<QLabel*>("lblReferenceChanges")->text(),
              "These changes will be made to the reference information on your PC");
  }
  EXPECT_EQ(previewTargets().dates, nullptr);
  EXPECT_EQ(previewTargets().reference, nullptr);
  // With a second reference platform set, the summary names it "handheld device" rather than its
  // short name.
  Bset().Bset_RefPlat2ShortName = "Palm";
  frmManager2 page;
  EXPECT_EQ(page.findChild<QLabel*>("lblReferenceChanges")->text(),
            "These changes will be made to the reference information on your PC & handheld device");
}

TEST_F(SummaryPage, UntickingADateRowExcludesAndGreysIt) {
  frmManager2 page;
  // Adds event 42 with Status 2. Unticking its row changes the stored Status to 9, and ticking it
  // again gives 0x4002.
  Bsda_AddToProfileEventList(42, 4711, 2, 0, 0, 0, "");
  previewTargets().dates->addRow(PreviewRow{"P0000042", "Add", {"02/03/2027", "key match"}, true});
  auto* list = page.findChild<QTreeWidget*>("lstDatePreview");
  ASSERT_EQ(list->topLevelItemCount(), 1);
  QTreeWidgetItem* row = list->topLevelItem(0);
  const QColor normal = list->palette().color(QPalette::Active, QPalette::Text);
  EXPECT_EQ(row->foreground(1).color(), normal);
  row->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(Bsda().Bsda_ProfileEventList[size_t(Bsda_GetEventIDIndex(42))].Status, 9);
  // Columns 1 and 2 are greyed when the row is unticked, while column 0, which holds the tick box,
  // keeps the normal colour.
  EXPECT_NE(row->foreground(1).color(), normal);
  EXPECT_NE(row->foreground(2).color(), normal);
  EXPECT_EQ(row->foreground(0).color(), normal);
  row->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Bsda().Bsda_ProfileEventList[size_t(Bsda_GetEventIDIndex(42))].Status, 0x4002);
  EXPECT_EQ(row->foreground(1).color(), normal);
}

// The user clicks the header itself: dates sort by day, titles as names sort.
TEST_F(SummaryPage, HeaderClicksSortAscendingThenDescending) {
  frmManager2 page;
  // The page is shown so that the header has geometry for the clicks below to land on.
  page.show();
  struct Row {
    const char* date;
    const char* title;
  } rows[] = {{"02/03/2027", "Zypern"}, {"01/12/2026", "\xc3\x96sterreich"}, {"15/01/2027", "oman"}};
  for (const Row& r : rows)
    previewTargets().dates->addRow(PreviewRow{std::string("P") + r.title, "Add", {r.date, r.title}, true});
  auto* list = page.findChild<QTreeWidget*>("lstDatePreview");
  auto column = [&](int c) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(c).toStdString());
    return out;
  };
  auto click = [&](int section) {
    QHeaderView* h = list->header();
    // Aims at the middle of the section, in the header viewport's coordinates.
    const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
  };
  using V = std::vector<std::string>;
  click(2);
  // Titles sort by name: a plain byte order would put "Zypern" before "oman", and the escaped
  // title after both.
  EXPECT_EQ(column(2), (V{"oman", "\xc3\x96sterreich", "Zypern"}));
  click(2);
  EXPECT_EQ(column(2), (V{"Zypern", "\xc3\x96sterreich", "oman"}));
  click(1);
  // Dates compare by day, not by text. A text sort would give 01/12/2026, 02/03/2027, 15/01/2027.
  EXPECT_EQ(column(1), (V{"01/12/2026", "15/01/2027", "02/03/2027"}));
  click(1);
  EXPECT_EQ(column(1), (V{"02/03/2027", "15/01/2027", "01/12/2026"}));
}

TEST_F(SummaryPage, NextAndBackGoThroughThePageEngine) {
  frmManager2 page;
  Bmm_CurrentPage() = page::Summary;
  // From Summary, Back goes to Selection. While an update run is flagged, Back leaves the page at
  // Summary.
  page.findChild<QPushButton*>("cmdBack")->click();
  EXPECT_EQ(Bmm_CurrentPage(), page::Selection);
  Bmm_CurrentPage() = page::Summary;
  Bupd_UpdateRun() = true;
  page.findChild<QPushButton*>("cmdBack")->click();
  // The flag is cleared straight after the click so that it does not carry over into later tests.
  Bupd_UpdateRun() = false;
  EXPECT_EQ(Bmm_CurrentPage(), page::Summary);
}

}  // namespace
}  // namespace pellary

namespace pellary {
namespace {

// Every device's caption shows whole, and nothing of it lies under Continue.
TEST_F(SelectionScreen, TheDeviceTickBoxCaptionIsNeverUnderContinue) {
  // Each device name is written, then a fresh screen is built and initialised, because the caption
  // is read from the settings when the screen initialises.
  for (const char* device : {"Palm", "Handheld PC", "Palm-size PC", "Series 3", "Series 5"}) {
    Breg_WriteRegSettings("Support", "RefPlat2ShortName", device);
    screen.reset();
    screen = std::make_unique<frmManagerMain>();
    screen->attachToScreenLink();
    screenLink().managerMainInitialize();
    auto* ref2 = screen->findChild<QCheckBox*>("chkRef2");
    auto* next = screen->findChild<QPushButton*>("cmdNext");
    ASSERT_EQ(ref2->text(), QString("on ") + device);
    // A width of at least the size hint means the whole caption shows. The other checks keep the
    // box clear of Continue and chkRef1 and inside the screen.
    EXPECT_GE(ref2->width(), ref2->sizeHint().width()) << device;
    EXPECT_FALSE(ref2->geometry().intersects(next->geometry())) << device;
    EXPECT_FALSE(ref2->geometry().intersects(screen->findChild<QCheckBox*>("chkRef1")->geometry())) << device;
    EXPECT_TRUE(screen->rect().contains(ref2->geometry())) << device;
  }
}

}  // namespace
}  // namespace pellary
