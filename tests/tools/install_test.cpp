#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "core/databank.h"
#include "core/registry.h"
#include "platform/dao/dao.h"
#include "platform/settings/settings_tree.h"
#include "standins/daytimer/daytimer_db.h"
#include "standins/handheld/handheld.h"
#include "standins/notes/notes_control.h"
#include "standins/organizer/organizer_control.h"
#include "standins/psiwin/psiwin_engine.h"
#include "standins/wince/cecomms.h"
#include "support/fixtures.h"
#include "tools/install.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;

class Install : public testing::IsolatedEnvTest {
 protected:
  void TearDown() override {
    Bsql_CloseDataBank();
    IsolatedEnvTest::TearDown();
  }
};

TEST_F(Install, FreshFolderIsReadyToOpen) {
  install::Result r = install::installProgramFolder({});
  EXPECT_TRUE(r.createdDatabank);
  EXPECT_EQ(Breg_GetRegSetting("Support", "Name"), "almoner.db");
  EXPECT_EQ(Breg_GetRegSetting("Support", "DatesPlat"), "3");
  EXPECT_EQ(Breg_GetRegSetting("Support", "DatesPlatShortName"), "Outlook");
  EXPECT_EQ(Breg_GetRegSetting("Support", "RefPlat1"), "1");
  EXPECT_EQ(Breg_GetRegSetting("Support", "RefPlat2"), "");
  EXPECT_EQ(Breg_GetRegSetting("User", "FirstRun"), "True");
  for (const char* sub : {"CUE", "Updates", "Reference", "Help"}) EXPECT_TRUE(fs::is_directory(home() / sub)) << sub;
  EXPECT_TRUE(fs::exists(home() / "Help" / "index.htm"));
  EXPECT_TRUE(fs::exists(home() / "Products" / "index.htm"));  // the other-products tab's page
  // The portal shows it while an update run starts.
  EXPECT_NE(testing::readFile(home() / "cueinit.htm").find("update is starting"), std::string::npos);

  Bsql_OpenDataBanks();
  dao::Recordset action = Bsql_DataBank().openRecordset("Action");
  EXPECT_GT(action.recordCount(), 0);
  dao::Recordset profile = Bsql_DataBank().openRecordset("SELECT * FROM Profiles WHERE ProfileID = 1");
  EXPECT_EQ(profile.recordCount(), 1);
}

TEST_F(Install, SecondRunKeepsWhatIsThere) {
  install::installProgramFolder({});
  Breg_WriteRegSettings("User", "FirstRun", "False");
  Bsql_OpenDataBanks();
  Bsql_DataBank().execute("INSERT INTO Products (ProductID, ProgProductID, ProductName) VALUES (7, 70, 'Kept')");
  Bsql_CloseDataBank();

  install::Result again = install::installProgramFolder({});
  EXPECT_FALSE(again.createdDatabank);
  EXPECT_EQ(Breg_GetRegSetting("User", "FirstRun"), "False");
  Bsql_OpenDataBanks();
  EXPECT_EQ(Bsql_DataBank().openRecordset("SELECT * FROM Products WHERE ProductID = 7").recordCount(), 1);
}

TEST_F(Install, NamedPlatformsReplaceTheDefaults) {
  install::installProgramFolder({});
  install::Options o;
  o.datesPlat = 12;
  o.refPlat2 = 4;
  install::installProgramFolder(o);
  EXPECT_EQ(Breg_GetRegSetting("Support", "DatesPlat"), "12");
  EXPECT_EQ(Breg_GetRegSetting("Support", "DatesPlatShortName"), "Palm");
  EXPECT_EQ(Breg_GetRegSetting("Support", "RefPlat1"), "1");
  EXPECT_EQ(Breg_GetRegSetting("Support", "RefPlat2"), "4");
  EXPECT_EQ(Breg_GetRegSetting("Support", "RefPlat2ShortName"), "Handheld PC");
}

TEST_F(Install, DemoLoadsTheShippedTableFiles) {
  // Hushbank, beside this program, loads the copied file and deletes it.
  fs::path data = root() / "data";
  testing::writeFile(data / "CUE" / "Primary.cue", "1,1,\"Holidays\",1\r\n");
  install::Options o;
  o.demo = true;
  o.dataFolder = data;
  install::installProgramFolder(o);
  EXPECT_FALSE(fs::exists(home() / "CUE" / "Primary.cue"));
  Bsql_OpenDataBanks();
  EXPECT_EQ(Bsql_DataBank().openRecordset("SELECT * FROM Primary WHERE PrimaryName = 'Holidays'").recordCount(), 1);
}

}  // namespace
}  // namespace pellary

#include "platform/automation/class_registry.h"
#include "platform/automation/dispatch.h"

namespace pellary {
namespace {

// Pelmon's Series 3 writer creates the agenda component by this class name.
TEST_F(Install, RegistersTheAgendaComponent) {
  install::Result r = install::installProgramFolder({});
  fs::path quoll = install::defaultComponents().front();
  if (!fs::exists(quoll)) GTEST_SKIP() << "component not built: " << quoll;
  EXPECT_TRUE(platform::automation::clsidFromProgId("QuollLibCtl.KestQuoll").has_value());
  EXPECT_NE(platform::automation::createObject("QuollLibCtl.KestQuoll"), nullptr);
  install::installProgramFolder({});  // registering again is harmless
  EXPECT_TRUE(platform::automation::clsidFromProgId("QuollLibCtl.KestQuoll").has_value());
}

}  // namespace
}  // namespace pellary

#include "standins/palm/palm_desktop.h"

namespace pellary {
namespace {

TEST_F(Install, RegistersTheFileBrowserControls) {
  install::installProgramFolder({});
  fs::path brindle = install::defaultComponents().back();
  if (!fs::exists(brindle)) GTEST_SKIP() << "component not built: " << brindle;
  EXPECT_TRUE(platform::automation::clsidFromProgId("BrindleLib.Brindle").has_value());
  EXPECT_TRUE(platform::automation::clsidFromProgId("BrindleLib.Gantry").has_value());
}

TEST_F(Install, PalmTargetGetsADesktopWithAUser) {
  install::Options o;
  o.datesPlat = 12;
  install::installProgramFolder(o);
  EXPECT_EQ(standins::palm::users().size(), 1u);
  EXPECT_TRUE(fs::exists(home() / "Palm" / "Orrery.prc"));
  install::installProgramFolder(o);  // a second run adds no second user
  EXPECT_EQ(standins::palm::users().size(), 1u);
}

// The Series 5 page needs PsiWin 2.2 and an agenda on the device; one the
// user already keeps there is left alone.
TEST_F(Install, Series5TargetGetsPsiWinAndAnAgenda) {
  namespace psi = standins::psiwin;
  namespace st = platform::settings;
  install::Options o;
  o.datesPlat = 15;
  install::installProgramFolder(o);
  EXPECT_TRUE(st::readValue(st::Root::LocalMachine, "Software\\Psion\\PsiWin32", "Installation Directory"));
  EXPECT_TRUE(st::keyExists(st::Root::ClassesRoot, psi::kAgendaClass));
  const fs::path agenda = psi::devicePath(install::kSeries5DemoAgenda);
  EXPECT_TRUE(psi::readAgendaFile(agenda).empty());
  psi::AgendaEntry kept;
  kept.text = "Dentist";
  psi::writeAgendaFile(agenda, {kept}, 2);
  install::installProgramFolder(o);
  EXPECT_EQ(psi::readAgendaFile(agenda).size(), 1u);
}

// Every Psion target gets the handheld that PsiWin and the device dialogs
// share, with the drives it writes to and an empty agenda for a dates target.
TEST_F(Install, EveryPsionTargetGetsTheHandheld) {
  namespace hh = standins::handheld;
  struct Case {
    std::optional<int> datesPlat, refPlat2;
    const char* drives;
    const char* agenda;  // nullptr: none
  } cases[] = {
      // In this order: a device reference target, once set, stays set.
      {3, std::nullopt, "", nullptr},
      {1, std::nullopt, "C", install::kSeries3DemoAgenda},
      {16, std::nullopt, "C", install::kSeries5DemoAgenda},
      {3, 32, "CM", nullptr},
      {3, 256, "C", nullptr},
      {12, 4, "", nullptr},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.datesPlat.value_or(0)) + "/" + std::to_string(c.refPlat2.value_or(0));
    fs::remove_all(home());
    fs::remove_all(standins());
    install::Options o;
    o.datesPlat = c.datesPlat;
    o.refPlat2 = c.refPlat2;
    install::installProgramFolder(o);
    Bsql_CloseDataBank();
    std::string drives;
    for (char d : hh::driveLetters()) drives += d;
    EXPECT_EQ(drives, c.drives) << name;
    EXPECT_EQ(hh::linked(), *c.drives != '\0') << name;
    if (!c.agenda) continue;
    const fs::path agenda = hh::existingDevicePath(c.agenda);
    ASSERT_FALSE(agenda.empty()) << name;
    if (c.datesPlat == 1) {
      // A Series 3 agenda Quoll opens: the header says its records start at 20.
      const std::string bytes = testing::readFile(agenda);
      ASSERT_EQ(bytes.size(), 20u) << name;
      EXPECT_EQ(uint8_t(bytes[18]) | uint8_t(bytes[19]) << 8, 20) << name;
    } else {
      EXPECT_TRUE(standins::psiwin::readAgendaFile(agenda).empty()) << name;
    }
  }
}

// Organizer, Notes and Day-Timer targets find a file of their stand-in to
// write to, and a Windows CE reference target its device; only the target
// chosen gets one, and one the user keeps there already is left alone.
TEST_F(Install, EveryFileTargetGetsSomethingToPick) {
  namespace org = standins::organizer;
  namespace nt = standins::notes;
  namespace dt = standins::daytimer;
  namespace ce = standins::wince;
  const fs::path organizer = org::filePath(install::kOrganizerDemoFile);
  const fs::path notes = nt::databasePath("", install::kNotesDemoDatabase);
  const fs::path dayTimer = dt::databaseFile(std::string(dt::kDatabaseFolder) + "\\" + install::kDayTimerDemoName);
  struct Case {
    std::optional<int> datesPlat, refPlat2;
    const char* made;  // which of the four: O, N, D, W
  } cases[] = {
      {3, std::nullopt, ""}, {6, std::nullopt, "O"}, {9, std::nullopt, "N"}, {4, std::nullopt, "D"},
      {3, 4, "W"},           {12, 8, "W"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.datesPlat.value_or(0)) + "/" + std::to_string(c.refPlat2.value_or(0));
    fs::remove_all(home());
    fs::remove_all(standins());
    fs::remove_all(settings());
    install::Options o;
    o.datesPlat = c.datesPlat;
    o.refPlat2 = c.refPlat2;
    const install::Result r = install::installProgramFolder(o);
    Bsql_CloseDataBank();
    const std::string made = c.made;
    EXPECT_EQ(fs::exists(organizer), made == "O") << name;
    EXPECT_EQ(fs::exists(notes), made == "N") << name;
    EXPECT_EQ(fs::exists(dayTimer), made == "D") << name;
    EXPECT_EQ(fs::is_directory(ce::deviceRoot()), made == "W") << name;
    EXPECT_EQ(r.notes.size() > 0 && std::any_of(r.notes.begin(), r.notes.end(),
                                                [](const std::string& n) {
                                                  return n.find("stand-in with") != std::string::npos ||
                                                         n.find("Windows CE device") != std::string::npos;
                                                }),
              !made.empty())
        << name << ": the notes say what was made";
    if (made == "O") {
      // Offered as the last file used; a section for each entry type.
      EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgLastFile"), install::kOrganizerDemoFile);
      const org::OrganizerFile f = org::readFile(organizer);
      EXPECT_TRUE(f.password.empty());
      std::set<int> types;
      for (const auto& s : f.sections) types.insert(s.type);
      EXPECT_EQ(types, (std::set<int>{0, 1, 2}));
    }
    if (made == "N") {
      // The database is there; the Notes page names none before a write run
      // has stored one (only the demo offers its own).
      EXPECT_EQ(Breg_GetRegSetting("Settings", "LotusUserFile"), "");
      EXPECT_TRUE(nt::readDatabase(notes).password.empty());
    }
    if (made == "D") {
      // Listed first among the databases the Day-Timer used last.
      const std::string ini = testing::readFile(dt::windowsFolder() / "daytimer.ini");
      EXPECT_NE(ini.find(std::string("Path0=") + dt::kDatabaseFolder + "\r\n"), std::string::npos) << ini;
      EXPECT_NE(ini.find(std::string("DatabaseName0=") + install::kDayTimerDemoName + "\r\n"), std::string::npos);
      EXPECT_TRUE(dt::readDatabase(dayTimer).noLogin);
    }
  }

  // What the user keeps there stays: a file with entries, a device with files.
  org::OrganizerFile kept;
  kept.sections = {{0, "Mine", "Mine"}};
  org::writeFile(organizer, kept);
  nt::writeDatabase(notes, {"secret", {}});
  dt::DatabaseContent keptDb;
  keptDb.dbPassword = "secret";
  dt::writeDatabase(dayTimer, keptDb);
  testing::writeFile(dt::windowsFolder() / "daytimer.ini", "[LastPaths]\r\nPath0=D:\\Mine\r\n");
  testing::writeFile(ce::deviceRoot() / "mine.txt", "mine");
  Breg_WriteRegSettings("Settings", "OrgLastFile", "C:\\Mine.or5");
  for (int plat : {6, 9, 4}) {
    install::Options o;
    o.datesPlat = plat;
    o.refPlat2 = 4;
    install::installProgramFolder(o);
    Bsql_CloseDataBank();
  }
  EXPECT_EQ(org::readFile(organizer).sections.size(), 1u);
  EXPECT_EQ(Breg_GetRegSetting("Settings", "OrgLastFile"), "C:\\Mine.or5");
  EXPECT_EQ(nt::readDatabase(notes).password, "secret");
  EXPECT_EQ(dt::readDatabase(dayTimer).dbPassword, "secret");
  EXPECT_EQ(testing::readFile(dt::windowsFolder() / "daytimer.ini"), "[LastPaths]\r\nPath0=D:\\Mine\r\n");
  EXPECT_EQ(testing::readFile(ce::deviceRoot() / "mine.txt"), "mine");
}

TEST_F(Install, ReferenceSourcesAndOutputFolders) {
  install::installProgramFolder({});
  EXPECT_TRUE(fs::is_directory(home() / "PCMappa"));
  EXPECT_TRUE(fs::is_directory(home() / "Reference" / "HPC" / "Output"));
  EXPECT_TRUE(fs::exists(home() / "Reference" / "PC" / "Source" / "4.tem"));
}

}  // namespace
}  // namespace pellary
