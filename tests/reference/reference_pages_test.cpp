#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "core/registry.h"
#include "reference/pages/frmReference.h"
#include "reference/pages/frmWinCEReference.h"
#include "reference/reference_journal.h"
#include "reference/wince/wince_copier.h"
#include "reference_fixture.h"
#include "standins/wince/cecomms.h"

namespace pellary::testing {
namespace {

namespace ce = standins::wince;

class ReferencePages : public ReferenceTest {
 protected:
  void SetUp() override {
    ReferenceTest::SetUp();
    resetWinCECopier();
    ce::resetConnection();
    // The choices are made before Bhtm_LoadReferenceStructure so that the loaded structure
    // includes them.
    for (long t : {1, 2, 4}) choose(101, t);
    Bhtm_LoadReferenceStructure();
  }
  void TearDown() override {
    resetWinCECopier();
    ce::resetConnection();
    ReferenceTest::TearDown();
  }
  // Finds a descendant widget by object name, or returns nullptr when none has it.
  template <class W>
  static W* child(QWidget& page, const char* name) {
    return page.findChild<W*>(name);
  }
};

TEST_F(ReferencePages, PcPageAppliesTheJournalGeneratesAndMovesOn) {
  Bset().Bset_RefPlat1 = 1;
  Wizard().Bint_Ref1Pending = true;
  Wizard().Bmm_CurrentPage = page::Reference;
  // Records a profile change for topic 22 of product 101, which the run must carry into both the
  // generated pages and the profile.
  Bhtm_TrackProfileChanges(101, 22, true, "R00R001022");
  frmReference form;
  EXPECT_EQ(child<QLabel>(form, "lblFormTitle")->text(), "Setting up your reference section");
  EXPECT_EQ(child<QPushButton>(form, "cmdNext")->text(), "&Continue >");
  // isVisibleTo works even though the form is never shown: it asks whether the bar would be
  // visible if the form were.
  EXPECT_FALSE(child<QProgressBar>(form, "pbReference")->isVisibleTo(&form));
  child<QPushButton>(form, "cmdNext")->click();
  EXPECT_EQ(reported, 0) << where;
  EXPECT_TRUE(child<QProgressBar>(form, "pbReference")->isVisibleTo(&form));
  // The journal's topic is in the pages and in the profile.
  EXPECT_NE(readFile(home() / "PCMappa/101_1.htm").find("101_22.htm target=main"), std::string::npos);
  EXPECT_TRUE(profileRefs().count("101_22"));
  EXPECT_FALSE(Bint_Ref1Pending());
  EXPECT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  // Nothing more pending: the tree was emptied.
  EXPECT_EQ(Bhtm_LookupProductPosition(101), -1);
  EXPECT_EQ(child<QProgressBar>(form, "pbReference")->value(), 2);
}

TEST_F(ReferencePages, WinCEPageConnectsFirstThenGeneratesAndCopies) {
  struct Case {
    int16_t code;
    const char* title;
    const char* output;
  } cases[] = {{4, "Updating up your handheld PC\nreference section", "HPC"},
               {8, "Updating up your palm sized PC\nreference section", "PPC"}};
  for (const Case& c : cases) {
    resetWinCECopier();
    ce::setDeviceAttached(false);
    ce::setDeviceAttached(true);
    Bset().Bset_RefPlat2 = c.code;
    Wizard().Bint_Ref2Pending = true;
    Wizard().Bmm_CurrentPage = page::WinCERef;
    frmWinCEReference form;
    EXPECT_EQ(child<QLabel>(form, "lblFormTitle")->text(), c.title);
    auto* combo = child<QComboBox>(form, "cboWinCELocation");
    EXPECT_FALSE(combo->isEnabled());
    auto* next = child<QPushButton>(form, "cmdNext");
    // The first press only connects: the location choice becomes usable with Internal Memory
    // offered, nothing is generated yet and the transfer stays pending.
    next->click();
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->currentText(), "Internal Memory");
    EXPECT_TRUE(child<QGroupBox>(form, "fraWinCELocation")->isVisibleTo(&form));
    EXPECT_FALSE(fs::exists(home() / "Reference" / c.output / "Output" / "101_1.htm"));  // nothing generated yet
    EXPECT_TRUE(Bint_Ref2Pending());

    // The second press generates, copies to the chosen location and stores that location.
    next->click();
    EXPECT_EQ(reported, 0) << where;
    EXPECT_TRUE(fs::exists(ce::onDevice("\\Program Files\\Reference\\101_2.htm")));
    EXPECT_FALSE(Bint_Ref2Pending());
    EXPECT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
    EXPECT_EQ(child<QLabel>(form, "lblStatusMessage")->text(), "Copying reference section to mobile device . . .");
    EXPECT_EQ(Breg_GetRegSetting("Settings", "Ref2Loc"), "Internal Memory");
    // Generation empties the tree, so it is reloaded for the next case.
    Bhtm_LoadReferenceStructure();
  }
}

// By keyboard alone: Return on Continue connects, and the focus comes to the
// location choice it offers (Continue was out of use meanwhile); Return there
// goes on to the copy. A device that does not answer leaves it on Continue.
TEST_F(ReferencePages, WinCEPageKeepsTheFocusThroughItsSetup) {
  struct Case {
    const char* name;
    bool attached;
    const char* focus;
  } cases[] = {{"device answers", true, "cboWinCELocation"}, {"no device", false, "cmdNext"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetWinCECopier();
    ce::setDeviceAttached(false);
    ce::setDeviceAttached(c.attached);
    Bset().Bset_RefPlat2 = 4;
    Wizard().Bint_Ref2Pending = true;
    Wizard().Bmm_CurrentPage = page::WinCERef;
    frmWinCEReference form;
    // Keyboard focus exists only on a shown, active window; qWaitForWindowActive waits until the
    // window system has activated it.
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* next = child<QPushButton>(form, "cmdNext");
    next->setFocus(Qt::OtherFocusReason);
    // Return on the focused button presses it, and the focus must then move to the widget named by
    // the case.
    QTest::keyClick(next, Qt::Key_Return);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "the focus was lost";
    EXPECT_EQ(focus->objectName().toStdString(), c.focus);
    EXPECT_TRUE(focus->isVisible());
    if (c.attached) {
      QTest::keyClick(focus, Qt::Key_Return);
      EXPECT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
      // The copy emptied the tree, so it is reloaded before the next case.
      Bhtm_LoadReferenceStructure();
    }
    form.hide();
  }
}

}  // namespace
}  // namespace pellary::testing
