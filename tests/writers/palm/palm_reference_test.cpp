/*
 * Tests the Palm reference writer and its page. The fixture builds a product's topic tree by hand
 * in the shared reference state and runs Bpm_PalmReferenceHandler. The tests check the
 * comma-separated table it writes to the Palm folder and to the chosen user's folder, along with
 * the pair queue, conduit registration, the HotSync restart and the viewer install. The later
 * tests drive frmPalmRef through its widgets and keys, with the chosen user held in Bpm_PalmUserID
 * and the registry. Fatal reports go into `reports` instead of a box, so an empty list shows that
 * nothing ended the program.
 */
#include "writers/palm/palm_module.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/gui/wizard/page_table.h"
#include "core/products.h"
#include "core/registry.h"
#include "core/wizard/page_engine.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "reference/html_generator.h"
#include "reference/reference_tree.h"
#include "standins/palm/palm_desktop.h"
#include "support/fixtures.h"
#include "writers/pages/frmPalmRef.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
namespace palm = standins::palm;
using testing::readFile;
using testing::writeFile;

class PalmRef : public testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    fs::create_directories(home() / "Palm");
    resetPalmModule();
    resetReferenceTree();
    resetWizardState();
    resetProductSetup();
    // The tests build the tree by hand: no journal to apply from a databank.
    resetHtmlGenerator();
    // Set only after resetHtmlGenerator, which comes first in SetUp and would otherwise be free to
    // clear it.
    Bhtm_Generator().Bhtm_Initialised = true;
    palm::installDesktop();
    palm::registerPalmControls();
    ann = palm::addUser("Ann");
    // Only the number and location are kept; tests compare them with the name of the routine that
    // gave up.
    setReportHandler([this](long number, std::string_view location, std::string_view) {
      reports.push_back({number, std::string(location)});
    });
  }
  void TearDown() override {
    // SetUp never touches the page table, but TheWriterUsesTheLoadedPageWithoutShowingIt fills a
    // slot in it, so it is cleared here.
    resetPageTable();
    // The handler captures this, so it must be cleared before the fixture object goes away.
    setReportHandler({});
    resetReferenceTree();
    resetPalmModule();
    resetWizardState();
    resetProductSetup();
    resetHtmlGenerator();
    IsolatedEnvTest::TearDown();
  }

  // Product 7:  1 -> {2, 3, 6},  2 -> {4, 7},  6 -> {5};  6 and 7 not chosen.
  void loadTree() {
    // ParentNodes is indexed by topic ID, so resizing it to 7 gives slots 0 to 6 for the three
    // parents 1, 2 and 6.
    RefProductRecord p;
    p.ProductID = 7;
    p.ParentNodes.resize(7);
    // Wraps each child list in 0 at both ends; kids(1, {2, 3, 6}) stores {0, 2, 3, 6, 0}.
    auto kids = [&](int parent, std::vector<int32_t> c) {
      RefParentNode& n = p.ParentNodes[static_cast<size_t>(parent)];
      n.HasChildren = true;
      n.ChildIDs = {0};
      n.ChildIDs.insert(n.ChildIDs.end(), c.begin(), c.end());
      n.ChildIDs.push_back(0);
    };
    kids(1, {2, 3, 6});
    kids(2, {4, 7});
    kids(6, {5});
    // Indexed by topic ID with slot 0 unused; topic 5 is chosen but sits under topic 6, which is
    // not.
    p.Selected = {false, true, true, true, true, true, false, false};
    p.TopicNames = {"", "Root", "Arts", "Sport", "Op\xC3\xA9ra", "Hidden", "Closed", "Off"};
    // Every test ends the product list with a default record after the real products.
    Bhtm().Bhtm_RefProducts = {p, RefProductRecord{}};
  }

  struct Report {
    long number;
    std::string location;
  };
  palm::PalmUser ann;
  std::vector<Report> reports;
};

TEST_F(PalmRef, TableIsWrittenBreadthFirstAndPlacedForTheUser) {
  loadTree();
  // Topic text is read from <product>_<topic>.txt, and only its first line reaches the table.
  writeFile(home() / "Reference" / "Palm" / "7_3.txt", "Sport line1\r\nsecond line\r\n");
  // Topic 5 lies under the unchosen topic 6, so this file must never appear in the table.
  writeFile(home() / "Reference" / "Palm" / "7_5.txt", "never reached");
  // An earlier table under another letter case must be replaced, not kept beside the new one.
  writeFile(home() / "Palm" / "kestorry.CDI", "old table");
  Bpm_PalmUserID() = ann.id;
  Bpm_PalmReferenceHandler();

  // There are eleven header lines, then one record per kept topic, numbered breadth first: two
  // fixed hex fields, a three-digit record number, the child count, the children's numbers run
  // together, the name and the text. Root has the two chosen children 002 and 003. Topic 7 is
  // dropped from Arts. Names are written in a one-byte code page, and the last record has no CR
  // LF.
  const std::string expected =
      "#CDBID: CASL\r\n#MAJREV: 2\r\n#MINREV: 0\r\n#FLDCNT: 5\r\n#RECCNT: 4\r\n#SYNCMODE: PC_to_PDA\r\n"
      "#FLDNUM:1 TYPE:S SIZE:0\r\n#FLDNUM:2 TYPE:N SIZE:0\r\n#FLDNUM:3 TYPE:S SIZE:0\r\n"
      "#FLDNUM:4 TYPE:S SIZE:0\r\n#FLDNUM:5 TYPE:S SIZE:0\r\n"
      "0x00000000,0x0000,\"001\",2,\"002003\",\"Root\",\"\"\r\n"
      "0x00000000,0x0000,\"002\",1,\"004\",\"Arts\",\"\"\r\n"
      "0x00000000,0x0000,\"003\",0,\"\",\"Sport\",\"Sport line1\"\r\n"
      "0x00000000,0x0000,\"004\",0,\"\",\"Op\xE9ra\",\"\"";
  EXPECT_EQ(readFile(home() / "Palm" / "KestOrry.cdi"), expected);
  EXPECT_FALSE(fs::exists(home() / "Palm" / "kestorry.CDI"));  // the older table is gone
  // The same bytes are copied under the user's Brackwater\Mappa folder for the conduit to pick up.
  EXPECT_EQ(readFile(palm::userFolder(ann) / "Brackwater" / "Mappa" / "KestOrry.cdi"), expected);
  EXPECT_TRUE(reports.empty());
}

// Record numbers are three digits each: past 999 records the table keeps the
// first 999 (whole subtrees go), every number in it names a record in it, and
// a message says how many topics were left out.
TEST_F(PalmRef, ATableOfMoreThan999TopicsKeepsToWhatItCanNumber) {
  // Only the root and the 40 branches have child lists; the leaf IDs, 42 to 1241, lie past
  // ParentNodes.
  RefProductRecord p;
  p.ProductID = 7;
  const int32_t branches = 40, leaves = 30;  // 1 + 40 + 1200 records
  p.ParentNodes.resize(size_t(branches) + 2);
  p.TopicNames = {"", "Root"};
  p.Selected = {false, true};
  auto kids = [&](int parent, std::vector<int32_t> c) {
    RefParentNode& n = p.ParentNodes[static_cast<size_t>(parent)];
    n.HasChildren = true;
    n.ChildIDs = {0};
    n.ChildIDs.insert(n.ChildIDs.end(), c.begin(), c.end());
    n.ChildIDs.push_back(0);
  };
  std::vector<int32_t> branchIds;
  for (int32_t b = 0; b < branches; ++b) branchIds.push_back(2 + b);
  kids(1, branchIds);
  for (int32_t b = 0; b < branches; ++b) {
    p.TopicNames.push_back("Branch " + std::to_string(b));
    p.Selected.push_back(true);
  }
  // Leaf IDs start right after the last branch ID, 41, and run in branch order.
  int32_t next = 2 + branches;
  for (int32_t b = 0; b < branches; ++b) {
    std::vector<int32_t> c;
    for (int32_t l = 0; l < leaves; ++l, ++next) {
      c.push_back(next);
      p.TopicNames.push_back("Leaf " + std::to_string(next));
      p.Selected.push_back(true);
    }
    kids(2 + b, c);
  }
  Bhtm().Bhtm_RefProducts = {p, RefProductRecord{}};
  std::vector<std::string> messages;
  // Collects the one warning box and answers OK; the old presenter goes back in place right after
  // the handler runs.
  MessagePresenter old = setMessagePresenter([&](const MessageRequest& r) {
    messages.push_back(r.text);
    return mb::OK;
  });
  Bpm_PalmUserID() = ann.id;
  Bpm_PalmReferenceHandler();
  setMessagePresenter(old);
  EXPECT_TRUE(reports.empty());

  const std::string table = readFile(home() / "Palm" / "KestOrry.cdi");
  // There are 1 + 40 + 1200 = 1241 chosen topics, and only 999 three-digit numbers.
  EXPECT_NE(table.find("#RECCNT: 999\r\n"), std::string::npos);
  size_t records = 0;
  // Walks every record by finding its fixed prefix.
  for (size_t at = table.find("0x00000000,0x0000,\""); at != std::string::npos;
       at = table.find("0x00000000,0x0000,\"", at + 1)) {
    ++records;
    // at + 19 passes the 19-character prefix. The next `",` closes the record number, and the `,"`
    // after the child count opens the children field.
    const size_t open = table.find(",\"", table.find("\",", at + 19) + 2);
    const std::string kids = table.substr(open + 2, table.find('"', open + 2) - open - 2);
    // Each child is a fixed three-digit number, so the field length must be a multiple of 3.
    ASSERT_EQ(kids.size() % 3, 0u);
    for (size_t k = 0; k < kids.size(); k += 3) {
      const int n = std::stoi(kids.substr(k, 3));
      // Record 001 is the root, so no child can carry that number.
      EXPECT_GE(n, 2);
      EXPECT_LE(n, 999) << "a child number past the table";
    }
  }
  EXPECT_EQ(records, 999u);
  ASSERT_EQ(messages.size(), 1u);
  // 1241 topics less the 999 kept gives the 242 named in the message.
  EXPECT_NE(messages[0].find("242 of the topics chosen were left out"), std::string::npos) << messages[0];
}

// A line break in a topic's name never starts a record of its own.
TEST_F(PalmRef, ControlCharactersInNamesStayInsideTheirRecord) {
  loadTree();
  // The name carries CR LF and a whole forged record after it.
  Bhtm().Bhtm_RefProducts[0].TopicNames[2] = "Arts\r\n0x00000000,0x0000,\"009\",0,\"\",\"Forged\",\"\"";
  Bpm_PalmUserID() = ann.id;
  Bpm_PalmReferenceHandler();
  const std::string table = readFile(home() / "Palm" / "KestOrry.cdi");
  EXPECT_NE(table.find("#RECCNT: 4\r\n"), std::string::npos);
  // Eleven header lines, plus three separators between four records; the last record has no line
  // end.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 11 + 3) << "one line per record";
  // CR and LF each become one space, which gives the two spaces before the forged text.
  EXPECT_NE(table.find("\"Arts  0x00000000"), std::string::npos) << table;
}

// Several products keep their topics in the one table the device takes:
// record 1 lists each product with chosen topics; one with none is left out.
TEST_F(PalmRef, SeveralProductsShareOneTable) {
  loadTree();
  RefProductRecord second;
  second.ProductID = 9;
  second.ParentNodes.resize(2);
  second.ParentNodes[1].HasChildren = true;
  second.ParentNodes[1].ChildIDs = {0, 2, 0};
  second.Selected = {false, true, true};
  // The characters the code page cannot hold become ? in the table, while & and < pass through
  // unescaped.
  second.TopicNames = {"", "Guide \xC2\xA9", "F\xC3\xAAtes & <neu> \xCE\xA9"};
  // A copy of the second product with nothing chosen, so it must add no record at all.
  RefProductRecord none = second;
  none.ProductID = 11;
  none.Selected = {false, false, false};
  // The empty product sits between the two others, yet the numbering runs on without a gap.
  Bhtm().Bhtm_RefProducts = {Bhtm().Bhtm_RefProducts[0], none, second, RefProductRecord{}};
  writeFile(home() / "Reference" / "Palm" / "9_2.txt", "Feasts");
  Bpm_PalmUserID() = ann.id;
  Bpm_PalmReferenceHandler();
  const std::string table = readFile(home() / "Palm" / "KestOrry.cdi");
  // One record for the shared top record, four from product 7 and two from product 9.
  EXPECT_NE(table.find("#RECCNT: 7\r\n"), std::string::npos) << table;
  // Record 001 is the added top record, whose children are the two product roots, 002 and 006.
  // Each root's subtree then follows in breadth-first order.
  const std::string rows =
      "0x00000000,0x0000,\"001\",2,\"002006\",\"Mappa Reference Data\",\"\"\r\n"
      "0x00000000,0x0000,\"002\",2,\"003004\",\"Root\",\"\"\r\n"
      "0x00000000,0x0000,\"003\",1,\"005\",\"Arts\",\"\"\r\n"
      "0x00000000,0x0000,\"004\",0,\"\",\"Sport\",\"\"\r\n"
      "0x00000000,0x0000,\"005\",0,\"\",\"Op\xE9ra\",\"\"\r\n"
      "0x00000000,0x0000,\"006\",1,\"007\",\"Guide \xA9\",\"\"\r\n"
      "0x00000000,0x0000,\"007\",0,\"\",\"F\xEAtes & <neu> ?\",\"Feasts\"";
  EXPECT_NE(table.find(rows), std::string::npos) << table;
  EXPECT_EQ(readFile(palm::userFolder(ann) / "Brackwater" / "Mappa" / "KestOrry.cdi"), table);
  EXPECT_TRUE(reports.empty());
}

TEST_F(PalmRef, ARootWithoutChosenTopicsIsOneLeaf) {
  loadTree();
  // The root itself is unchosen too, yet the table still holds it as a single record with no
  // children.
  Bhtm().Bhtm_RefProducts[0].Selected.assign(8, false);
  writeFile(home() / "Reference" / "Palm" / "7_1.txt", "Only text");
  Bpm_PalmUserID() = ann.id;
  Bpm_PalmReferenceHandler();
  std::string table = readFile(home() / "Palm" / "KestOrry.cdi");
  EXPECT_NE(table.find("#RECCNT: 1\r\n"), std::string::npos);
  EXPECT_TRUE(table.ends_with("#FLDNUM:5 TYPE:S SIZE:0\r\n0x00000000,0x0000,\"001\",0,\"\",\"Root\",\"Only text\""));
}

TEST_F(PalmRef, WithoutAUserNothingIsPlacedOutsideTheDesktop) {
  loadTree();
  // No user has id 99, so there is no user folder to place the table in.
  Bpm_PalmUserID() = 99;
  // Ends the program and is reported under the routine that places the table, with PathNotFound.
  EXPECT_THROW(Bpm_PalmReferenceHandler(), ProgramEnded);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, err::PathNotFound);
  EXPECT_EQ(reports[0].location, "Bpm_OutputPalmReference");
}

TEST_F(PalmRef, QueueHandsOutPairsInOrder) {
  Bpm_enQueue(5, 2);
  Bpm_enQueue(9, 3);
  // Pairs come out in the order they went in.
  Bpm_deQueue();
  EXPECT_EQ(Bpm().currentPair, std::make_pair(5, 2));
  Bpm_deQueue();
  EXPECT_EQ(Bpm().currentPair, std::make_pair(9, 3));
  // Dequeuing from an empty queue ends the program and is reported under Bpm_deQueue.
  EXPECT_THROW(Bpm_deQueue(), ProgramEnded);
  EXPECT_EQ(reports.back().location, "Bpm_deQueue");
}

TEST_F(PalmRef, ConduitRegistrationIsStartedWithItsParameters) {
  Bpm_RegisterRefConduit();
  auto starts = palm::toolStarts();
  ASSERT_EQ(starts.size(), 1u);
  // The program and parameters use the short path name, while the working folder keeps the full
  // application path.
  std::string p = Breg_ReturnShortPathName(paths::appPath());
  EXPECT_EQ(starts[0].program, p + "\\Palm\\condreg.exe");
  EXPECT_EQ(starts[0].parameters, p + "\\Palm -AppName \"Mappa\" -CreatorID Orry -Directory \"Brackwater\\Mappa\"");
  EXPECT_EQ(starts[0].folder, paths::appPath());
}

TEST_F(PalmRef, HotSyncRestartFallsBackToTheToolOnlyWhenNeeded) {
  // The first call finds the manager restartable, so no helper tool is started.
  Bpm_RestartHotsync();  // the control restarts the manager itself
  EXPECT_TRUE(palm::toolStarts().empty());
  EXPECT_EQ(palm::hotSyncState().starts, 1);

  palm::HotSyncState s = palm::hotSyncState();
  s.restartable = false;
  palm::setHotSyncState(s);
  // When the manager cannot be restarted, RestartHS.exe is started and the manager is seen running
  // afterwards.
  Bpm_RestartHotsync();
  ASSERT_EQ(palm::toolStarts().size(), 1u);
  EXPECT_EQ(palm::toolStarts()[0].program, paths::appPath() + "\\Palm\\RestartHS.exe");
  EXPECT_TRUE(palm::hotSyncState().running);

  // A manager that will not stop is left alone.
  s = palm::hotSyncState();
  s.running = false;
  palm::setHotSyncState(s);
  // Nothing more is started here, so the tool count stays at one.
  Bpm_RestartHotsync();
  EXPECT_EQ(palm::toolStarts().size(), 1u);
}

TEST_F(PalmRef, ViewerIsQueuedAndFailuresReachTheCaller) {
  writeFile(home() / "Palm" / "Orrery.prc", "viewer");
  Bpm_InstallRefViewer(ann.id);
  // A viewer already in the queue counts as success, and the queue keeps a single entry.
  Bpm_InstallRefViewer(ann.id);  // already queued (-512) is success
  EXPECT_EQ(palm::installQueue(ann.id), std::vector<std::string>{"Orrery.prc"});
  try {
    // An unknown user comes back as an AppError carrying the device status and the routine's name,
    // and the program does not end.
    Bpm_InstallRefViewer(99);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.number(), palm::status::NoSuchUser);
    EXPECT_EQ(e.description(), "Bpm_InstallRefViewer");
  }
  fs::remove(home() / "Palm" / "Orrery.prc");
  // Without Orrery.prc in the Palm folder, installing fails with FileNotFound.
  EXPECT_EQ(testing::errorOf([&] { Bpm_InstallRefViewer(ann.id); }), palm::status::FileNotFound);
  EXPECT_TRUE(reports.empty());
}

// --- the page ---------------------------------------------------------------------

template <class T>
T* child(QWidget& page, const char* name) {
  // A missing widget fails the test under its object name, but the null pointer is still returned
  // to the caller.
  T* w = page.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST_F(PalmRef, PageStartsWithTheViewerBoxTickedOnlyForANewUser) {
  // A second user, shown as a profile, with id 30.
  palm::addUser("Shared", true, 30);
  {
    // No user id is stored yet, so the page starts with the viewer box ticked and no row chosen.
    frmPalmRef page;
    EXPECT_TRUE(child<QCheckBox>(page, "chkInstallViewer")->isChecked());
    auto* list = child<QListWidget>(page, "lstPilotUsers");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "Shared - Profile");
    EXPECT_EQ(list->currentItem(), nullptr);
    list->setCurrentRow(1);
    // Return on the current row chooses it, which fills the name box and Bpm_PalmUserID.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    EXPECT_EQ(child<QLineEdit>(page, "txtPilotUser")->text(), "Shared - Profile");
    EXPECT_EQ(Bpm_PalmUserID(), 30);
  }
  // A stored id clears the viewer box even when no listed user has it.
  Breg_WriteRegSettings("User", "PalmUserID", "55");  // matches nobody
  {
    frmPalmRef page;
    EXPECT_FALSE(child<QCheckBox>(page, "chkInstallViewer")->isChecked());
    EXPECT_EQ(child<QListWidget>(page, "lstPilotUsers")->currentItem(), nullptr);
    EXPECT_TRUE(child<QLineEdit>(page, "txtPilotUser")->text().isEmpty());
  }
  // When the stored user is a profile whose references are in use, the list is locked on that
  // user.
  Bset().Bset_NoProfileRefs = false;  // a profile with topics keeps its device
  Breg_WriteRegSettings("User", "PalmUserID", "30");
  frmPalmRef page;
  EXPECT_FALSE(child<QListWidget>(page, "lstPilotUsers")->isEnabled());
  EXPECT_EQ(child<QLineEdit>(page, "txtPilotUser")->text(), "Shared - Profile");
}

TEST_F(PalmRef, ContinueWritesTheSectionAndInstallsOnlyWhenTicked) {
  loadTree();
  writeFile(home() / "Palm" / "Orrery.prc", "viewer");
  // Ann is stored, so the viewer box starts unticked.
  Breg_WriteRegSettings("User", "PalmUserID", std::to_string(ann.id));
  frmPalmRef page;
  Bint_Ref2Pending() = true;
  // With the box unticked, Continue writes the section and clears the pending flag, but registers
  // no conduit and queues no viewer.
  child<QPushButton>(page, "cmdNext")->click();
  EXPECT_FALSE(Bint_Ref2Pending());
  EXPECT_TRUE(palm::toolStarts().empty());
  EXPECT_TRUE(palm::installQueue(ann.id).empty());
  EXPECT_TRUE(fs::exists(palm::userFolder(ann) / "Brackwater" / "Mappa" / "KestOrry.cdi"));

  child<QCheckBox>(page, "chkInstallViewer")->setChecked(true);
  // With the box ticked, the conduit is registered once, the viewer is queued and the chosen id is
  // saved to the registry.
  page.cmdNext_Click();
  ASSERT_EQ(palm::toolStarts().size(), 1u);
  EXPECT_TRUE(palm::toolStarts()[0].program.ends_with("condreg.exe"));
  EXPECT_EQ(palm::installQueue(ann.id), std::vector<std::string>{"Orrery.prc"});
  EXPECT_EQ(Breg_GetRegSetting("User", "PalmUserID"), std::to_string(ann.id));
  EXPECT_TRUE(reports.empty());
}

// Focus chooses nobody; the arrows and Space choose as a click does; Continue
// with nobody chosen asks for a user and stays, the section unwritten.
TEST_F(PalmRef, TheKeyboardChoosesAUserAndContinueWithoutOneAsks) {
  loadTree();
  writeFile(home() / "Palm" / "Orrery.prc", "viewer");  // no user stored: the viewer box starts ticked
  palm::addUser("Shared", true, 30);
  std::vector<std::string> messages;
  const MessagePresenter old = setMessagePresenter([&](const MessageRequest& r) {
    messages.push_back(r.text);
    return mb::OK;
  });
  frmPalmRef page;
  auto* list = child<QListWidget>(page, "lstPilotUsers");
  const auto press = [&](Qt::Key k) {
    // Space needs its text for the list to treat it as a key press that chooses.
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(list, &e);
  };
  // Tabbing in gives the list focus, which alone must not choose a user.
  QFocusEvent tabIn(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(list, &tabIn);
  EXPECT_EQ(Bpm_PalmUserID(), 0) << "focus alone";
  Bint_Ref2Pending() = true;
  // With nobody chosen, Continue shows the request box, stays on the page and writes nothing; it
  // is not a fatal report.
  page.cmdNext_Click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Please select the user name", 0), 0u) << messages[0];
  EXPECT_TRUE(Bint_Ref2Pending());
  EXPECT_TRUE(reports.empty()) << "no fatal box";
  EXPECT_FALSE(fs::exists(palm::userFolder(ann) / "Brackwater" / "Mappa" / "KestOrry.cdi"));

  // Space chooses the current row, Ann, as a click would.
  press(Qt::Key_Space);
  EXPECT_EQ(Bpm_PalmUserID(), ann.id) << "Space";
  // Each arrow moves the row and chooses the user on it.
  press(Qt::Key_Down);
  EXPECT_EQ(Bpm_PalmUserID(), 30) << "an arrow";
  EXPECT_EQ(child<QLineEdit>(page, "txtPilotUser")->text(), "Shared - Profile");
  press(Qt::Key_Up);
  EXPECT_EQ(Bpm_PalmUserID(), ann.id);
  // A user is now chosen, so Continue asks nothing and writes the section.
  page.cmdNext_Click();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(Bint_Ref2Pending());
  EXPECT_TRUE(fs::exists(palm::userFolder(ann) / "Brackwater" / "Mappa" / "KestOrry.cdi"));
  EXPECT_TRUE(reports.empty());
  setMessagePresenter(old);
}

// A stored user who is no longer a HotSync user, with the list in use (a
// profile without topics) and with the list a returning profile keeps: in
// both the list is open, Continue asks for a user, and once one is chosen it
// writes the section for that user and goes on.
class PalmRefGoneUser : public PalmRef, public ::testing::WithParamInterface<bool> {};

TEST_P(PalmRefGoneUser, TheListStaysOpenAndContinueGoesOnOnceAUserIsChosen) {
  loadTree();
  // true means profiles keep no references, so the list is in use.
  Bset().Bset_NoProfileRefs = GetParam();
  // The stored id matches no listed user.
  Breg_WriteRegSettings("User", "PalmUserID", "55");  // removed from Palm Desktop since
  std::vector<std::string> messages;
  const MessagePresenter old = setMessagePresenter([&](const MessageRequest& r) {
    messages.push_back(r.text);
    return mb::OK;
  });
  frmPalmRef page;
  auto* list = child<QListWidget>(page, "lstPilotUsers");
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(list->currentItem(), nullptr);
  EXPECT_TRUE(child<QLineEdit>(page, "txtPilotUser")->text().isEmpty());
  EXPECT_TRUE(child<QPushButton>(page, "cmdNext")->isEnabled());
  Bint_Ref2Pending() = true;
  page.cmdNext_Click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Please select the user name for the Palm Computing device on which you wish to view your reference "
            "information");
  EXPECT_TRUE(Bint_Ref2Pending());

  // Choosing a row is enough for Continue to go on with that user.
  list->setCurrentRow(0);
  EXPECT_EQ(child<QLineEdit>(page, "txtPilotUser")->text(), "Ann");
  page.cmdNext_Click();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(Bint_Ref2Pending());
  EXPECT_EQ(Breg_GetRegSetting("User", "PalmUserID"), std::to_string(ann.id));
  EXPECT_TRUE(fs::exists(palm::userFolder(ann) / "Brackwater" / "Mappa" / "KestOrry.cdi"));
  EXPECT_TRUE(reports.empty());
  setMessagePresenter(old);
}

INSTANTIATE_TEST_SUITE_P(BothListStates, PalmRefGoneUser, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // true is named ListInUse and false ProfileWithTopics, after
                           // Bset_NoProfileRefs.
                           return info.param ? std::string("ListInUse") : std::string("ProfileWithTopics");
                         });

TEST_F(PalmRef, TheWriterUsesTheLoadedPageWithoutShowingIt) {
  // The slot only holds a factory, so the page does not exist until something loads it.
  PageTable().setSlot(page::PalmRef, [] { return new frmPalmRef; });
  Bpm_PalmUserID() = ann.id;
  // Looking up the name loads the page through the table.
  EXPECT_EQ(Bpm_GetUserName(ann.id), "Ann");
  auto* page = dynamic_cast<frmPalmRef*>(PageTable().loadedPage(page::PalmRef));
  ASSERT_NE(page, nullptr);
  // The page is loaded but never shown.
  EXPECT_FALSE(page->isVisible());
  // The writer's user data and the page's UserData1 must be the same value.
  EXPECT_EQ(palmRefUserData(), page->UserData1);
  EXPECT_EQ(Bpm_GetUserName(12345), "");  // not the previous user's folder
}

}  // namespace
}  // namespace pellary
