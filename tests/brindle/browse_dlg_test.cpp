/*
 * GoogleTest cases drive the folder browser dialog against the fixture's simulated device. They
 * check the tree it builds, its navigation to a start folder, the result of OK and Cancel, and how
 * it reacts when the link or the device folder goes. Listings arrive asynchronously, so the
 * helpers poll with waitFor instead of reading the tree at once. The standins hooks hold the
 * device's answers, drop the link or remove the engine maker, and renaming the device folder
 * stands for unplugging the handheld.
 */
#include "brindle/browse_dlg.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "device_fixture.h"
#include "platform/paths.h"

namespace pellary::brindle {
namespace {

using namespace testing;
using Texts = std::vector<std::string>;

// Each open() replaces dlg_, so at most one dialog is alive per test, and it is destroyed with the
// fixture.
class BrowseDialog : public DeviceTest {
 protected:
  // Init must come before initialise, which must come before show, the order every test relies on.
  CBrowseDlg& open(const std::string& startFolder) {
    dlg_ = std::make_unique<CBrowseDlg>();
    dlg_->Init("Choose a folder", "Choose", "Where the reference goes", startFolder);
    dlg_->initialise();
    dlg_->show();
    return *dlg_;
  }
  QTreeWidget* tree() { return dlg_->tree(); }
  QTreeWidgetItem* root() { return tree()->topLevelItem(0); }
  // The item whose device path is given (the device item: "").
  QTreeWidgetItem* item(const std::string& path) {
    // Depth-first search with an explicit stack. Items not yet listed are simply absent, so it
    // returns nullptr, which the waitFor lambdas use to wait for a listing.
    std::vector<QTreeWidgetItem*> stack{root()};
    while (!stack.empty()) {
      auto* it = stack.back();
      stack.pop_back();
      if (!it) continue;
      // The match ignores case here, whereas arrivedAt compares the path exactly.
      if (paths::equalsIgnoreCase(CBrowseDlg::pathOf(it), path)) return it;
      for (int i = 0; i < it->childCount(); ++i) stack.push_back(it->child(i));
    }
    return nullptr;
  }
  Texts children(QTreeWidgetItem* it) {
    Texts t;
    for (int i = 0; it && i < it->childCount(); ++i) t.push_back(it->child(i)->text(0).toStdString());
    return t;
  }
  bool settled() {
    // True once no listing request is outstanding, the point after which the tree no longer
    // changes by itself.
    return waitFor([&] { return dlg_->pendingListings() == 0; });
  }
  bool drivesShown() {
    // Two children means both drives C and D are listed.
    return waitFor([&] { return root() && root()->childCount() == 2; });
  }
  bool arrivedAt(const std::string& path) {
    return waitFor([&] {
      // Requires both that navigation has ended and that the current item is the expected one, so
      // a passing moment during navigation does not count.
      return !dlg_->navigating() && tree()->currentItem() && CBrowseDlg::pathOf(tree()->currentItem()) == path;
    });
  }
  QPushButton* ok() { return dlg_->findChild<QPushButton*>("cmdOK"); }

  std::unique_ptr<CBrowseDlg> dlg_;
};

TEST_F(BrowseDialog, OpensTheTreeDownToTheStartFolder) {
  auto& dlg = open("C:\\Documents\\Letters");
  EXPECT_EQ(dlg.windowTitle(), "Choose a folder");
  EXPECT_EQ(ok()->text(), "Choose");
  ASSERT_TRUE(arrivedAt("C:\\Documents\\Letters"));
  EXPECT_EQ(root()->text(0), "Tessel");
  // Children appear in the order the device lists them, and the drive labels use parentheses.
  EXPECT_EQ(children(root()), (Texts{"Internal (C:)", "Card (D:)"})) << "drive Z is never shown";
  ASSERT_TRUE(item("C:\\Documents\\Letters"));
  EXPECT_EQ(tree()->currentItem(), item("C:\\Documents\\Letters"));
  EXPECT_TRUE(tree()->currentItem()->isSelected());
  EXPECT_TRUE(item("C:")->isExpanded());
  EXPECT_TRUE(item("C:\\Documents")->isExpanded());
  EXPECT_EQ(children(item("C:\\Documents")), (Texts{"Letters", "Old"})) << "files are no folders";
  // Old has no sub-folders, so it gets no placeholder child and shows no expand button.
  EXPECT_EQ(item("C:\\Documents\\Old")->childCount(), 0) << "no expand button without sub-folders";
  EXPECT_TRUE(ok()->isEnabled());
  QTest::mouseClick(ok(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dlg.isVisible(); }));
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(dlg.folderName(), "C:\\Documents\\Letters");
}

// The folder tree is the first control a user meets: a screen reader names it.
TEST_F(BrowseDialog, TheFolderTreeHasAName) {
  open("C:\\Documents");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tree());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Tree);
  EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty());
}

TEST_F(BrowseDialog, AStartFolderThatIsNotThereLeavesTheTreeOpenAsFarAsItGot) {
  auto& dlg = open("C:\\Documents\\Nowhere\\Deeper");
  // The start folder's second level is missing, so the test waits for the deepest level that does
  // exist to open and for navigation to stop.
  ASSERT_TRUE(
      waitFor([&] { return item("C:\\Documents") && item("C:\\Documents")->isExpanded() && !dlg.navigating(); }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(item("C:\\Documents")->isExpanded());
  // With navigation stopped short of the start folder, OK stays disabled.
  EXPECT_FALSE(ok()->isEnabled());
}

TEST_F(BrowseDialog, ExpandingAnotherItemTakesOverFromTheNavigation) {
  // Answers are held during open, so the navigation's listing requests are still pending when the
  // user expands D:.
  standins::tessel::holdAnswers(true);
  auto& dlg = open("C:\\Documents\\Letters");
  standins::tessel::holdAnswers(false);
  ASSERT_TRUE(waitFor([&] { return item("D:") != nullptr; }));
  item("D:")->setExpanded(true);
  // Expanding another item ends the navigation at once, not when its answers arrive.
  EXPECT_FALSE(dlg.navigating());
  ASSERT_TRUE(settled());
  EXPECT_FALSE(item("C:\\Documents") && item("C:\\Documents")->isExpanded());
}

TEST_F(BrowseDialog, AcceptWhileListingsArePendingEndsAtTheNextAnswer) {
  auto& dlg = open("");
  ASSERT_TRUE(drivesShown());
  root()->setExpanded(true);
  ASSERT_TRUE(settled());
  standins::tessel::holdAnswers(true);
  item("C:")->setExpanded(true);
  // With answers held, the expansion leaves at least one listing pending when OK is pressed.
  ASSERT_GT(dlg.pendingListings(), 0u);
  tree()->setCurrentItem(item("C:"));
  QTest::mouseClick(ok(), Qt::LeftButton);
  QTest::qWait(20);
  // The accept is deferred; releasing the answers lets it finish with the item that was current.
  EXPECT_TRUE(dlg.isVisible()) << "the dialog waits for its listings";
  standins::tessel::holdAnswers(false);
  ASSERT_TRUE(waitFor([&] { return !dlg.isVisible(); }));
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(dlg.folderName(), "C:");
}

TEST_F(BrowseDialog, CollapsingReReadsTheFolderFromTheDevice) {
  open("C:\\Documents");
  ASSERT_TRUE(arrivedAt("C:\\Documents"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(children(item("C:")), (Texts{"Documents", "System"}));
  // A folder is made directly in the device folder behind the dialog's back, to show that collapse
  // and re-expand re-lists C: rather than keeping the old children.
  std::filesystem::create_directories(standins::tessel::deviceRoot() / "C" / "Added");
  item("C:")->setExpanded(false);
  ASSERT_TRUE(settled());
  item("C:")->setExpanded(true);
  ASSERT_TRUE(settled());
  EXPECT_EQ(children(item("C:")), (Texts{"Added", "Documents", "System"}));
  EXPECT_EQ(item("C:\\Documents")->childCount(), 2) << "the opened level is scanned one ahead";
}

TEST_F(BrowseDialog, CancelAndLinkDown) {
  auto& dlg = open("");
  ASSERT_TRUE(drivesShown());
  standins::tessel::dropLink();
  // After dropLink the root item is relabelled and emptied; restoreLink repopulates it without a
  // new open.
  ASSERT_TRUE(waitFor([&] { return root()->text(0) == "Not connected"; }));
  EXPECT_EQ(root()->childCount(), 0);
  EXPECT_FALSE(ok()->isEnabled());
  standins::tessel::restoreLink();
  ASSERT_TRUE(drivesShown());
  QTest::mouseClick(dlg.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dlg.isVisible(); }));
  // Cancel yields result 0, against 1 for OK.
  EXPECT_EQ(dlg.result(), 0);
}

TEST_F(BrowseDialog, TheDeviceFolderComingAndGoingIsNoticedWhileOpen) {
  const fs::path device = standins::tessel::deviceRoot();
  const fs::path away = device.string() + ".away";
  // Moving the device folder aside before open makes the dialog start unconnected; the 300 ms wait
  // gives it time to poll for the device.
  fs::rename(device, away);
  auto& dlg = open("C:\\Documents\\Letters");
  QTest::qWait(300);
  EXPECT_EQ(root()->text(0), "Not connected");
  fs::rename(away, device);
  ASSERT_TRUE(arrivedAt("C:\\Documents\\Letters")) << "a later link-up navigates to the start folder";
  EXPECT_TRUE(ok()->isEnabled());
  fs::rename(device, away);
  ASSERT_TRUE(waitFor([&] { return root()->text(0) == "Not connected"; }));
  EXPECT_EQ(root()->childCount(), 0);
  EXPECT_FALSE(ok()->isEnabled());
  fs::rename(away, device);
  ASSERT_TRUE(arrivedAt("C:\\Documents\\Letters"));
  QTest::mouseClick(ok(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dlg.isVisible(); }));
  EXPECT_EQ(dlg.result(), 1);
  // folderName returns an optional, which is empty when nothing was chosen.
  EXPECT_EQ(dlg.folderName(), std::optional<std::string>("C:\\Documents\\Letters"));
}

TEST_F(BrowseDialog, WithoutTheEngineOnlyNotConnectedShows) {
  // setEngineMaker returns the previous maker. It is restored right after open, so only this
  // dialog is built without an engine.
  auto old = standins::tessel::setEngineMaker({});
  auto& dlg = open("C:\\Documents");
  standins::tessel::setEngineMaker(old);
  QTest::qWait(20);
  EXPECT_EQ(root()->text(0), "Not connected");
  EXPECT_FALSE(ok()->isEnabled());
  EXPECT_FALSE(dlg.folderName());
}

}  // namespace
}  // namespace pellary::brindle
