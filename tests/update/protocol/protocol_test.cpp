#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <regex>

#include "core/databank.h"
#include "core/gui/placement.h"
#include "core/idindex.h"
#include "core/profile_lists.h"
#include "core/registry.h"
#include "platform/msgbox.h"
#include "update/pages/proxy_question.h"
#include "update/protocol/update_fixture.h"

namespace pellary {
namespace {

using testing::UpdateRunTest;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr const char* kSections =
    "Primary\r\n1,10,\"Holidays\",1\r\n/Primary\r\n"
    "Tertiary\r\n1,10,2,3,501,\"Bank holidays\",5,1\r\n/Tertiary\r\n";

// --- enrolment ---------------------------------------------------------------

class Enrolment : public UpdateRunTest {};

TEST_F(Enrolment, FirstContactStoresRandomIdOpensSignUpAndEnds) {
  server->reply("/update/register.pl", "<RANDOM_ID>\r\nR123\r\n");
  EXPECT_TRUE(endsProgram([] { Bupd_MainHandler(2); }));
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].method, "GET");
  EXPECT_EQ(server->requests()[0].path, "/update/register.pl");
  EXPECT_EQ(Breg_GetRegSetting("CUE", "RndGenerationID"), "R123");
  EXPECT_EQ(Breg_GetRegSetting("CUE", "CustomerID"), "");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], server->address() + "/update/register.pl?mode=CUE_client&Random_Id=R123");
  EXPECT_TRUE(Bupd_UpdateRun());
  EXPECT_FALSE(portalExists() && portalPage().isVisible());
}

TEST_F(Enrolment, CustomerCheckStoresBothIdsShowsPortalAndInitialises) {
  Breg_WriteRegSettings("CUE", "RndGenerationID", "R123");
  server->reply("/update/register.pl?mode=CUE_CheckCustomer_Id&Random_Id=R123",
                "<CUSTOMER_ID>\r\nC77\r\nanything\r\n<SOURCE_ID>\r\nS5\r\n");
  serveScripts(false);
  // A timed run: no update, so the program ends after the call.
  EXPECT_TRUE(endsProgram([] { Bupd_MainHandler(0); }));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Breg_GetRegSetting("CUE", "CustomerID"), "C77");
  EXPECT_EQ(Breg_GetRegSetting("CUE", "SourceID"), "S5");
  ASSERT_TRUE(portalExists());
  EXPECT_TRUE(portalPage().isVisible());  // shown even in a timed run
  EXPECT_EQ(server->requestsTo("/update/update_init.pl").size(), 1u);
  EXPECT_EQ(server->requestsTo("/update/update.pl").size(), 1u);
  EXPECT_TRUE(server->requestsTo("/update/finish.pl").empty());
}

TEST_F(Enrolment, ErrorCodeOneSendsTheUserToSignUpAgainAndStoresNothing) {
  Breg_WriteRegSettings("CUE", "RndGenerationID", "R9");
  server->reply("/update/register.pl", "<ERROR_CODE>\r\n1\r\n");
  EXPECT_TRUE(endsProgram([] { Bupd_MainHandler(2); }));
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("?mode=CUE_client&Random_Id=R9"), std::string::npos);
  EXPECT_EQ(Breg_GetRegSetting("CUE", "CustomerID"), "");
}

// --- replies that end in an error report ----------------------------------------

struct BadReplyCase {
  const char* name;
  const char* rndId;   // stored RndGenerationID ("" first contact), or nullptr: enrolled
  const char* script;  // the script whose reply is bad
  const char* reply;
  int32_t browser;  // the default browser's result
  long number;
  const char* location;
  const char* text;
};

const BadReplyCase kBadReplies[] = {
    {"FirstContactUnknownTag", "", "/update/register.pl", "<WHAT>\r\n", 42, 20009, "Bupd_MainHandler",
     "Undefined error assigning CustomerID"},
    {"FirstContactErrorBrowserFails", "", "/update/register.pl", "<ERROR>\r\n<p>x</p>\r\n", 2, 20007,
     "Bupd_MainHandler", "Unable to launch default web (*.htm, html) browser"},
    {"SignUpBrowserFails", "", "/update/register.pl", "<RANDOM_ID>\r\nR1\r\n", 31, 20009, "Bupd_MainHandler",
     "Unable to launch default web (*.htm, html) browser"},
    {"CustomerCheckWithoutSourceId", "R1", "/update/register.pl", "<CUSTOMER_ID>\r\nC1\r\nx\r\n<WRONG>\r\nS\r\n", 42,
     20009, "Bupd_MainHandler", "Error converting to CustomerID"},
    {"InitialiseUnknownTag", nullptr, "/update/update_init.pl", "<HELLO>\r\n", 42, 20010, "Bupd_UpdateInitialise",
     "Undefined update initialisation error"},
    {"InitialiseErrorBrowserFails", nullptr, "/update/update_init.pl", "<error>\r\n", 2, 20009, "Bupd_UpdateInitialise",
     "Unable to launch default web (*.htm, html) browser"},
    {"CallUnknownTag", nullptr, "/update/update.pl", "nonsense\r\n", 42, 20010, "Bupd_CallUpdate",
     "Undefined update process error"},
    {"CallErrorBrowserFails", nullptr, "/update/update.pl", "<ERROR>\r\n", 2, 20009, "Bupd_CallUpdate",
     "Unable to launch default web (*.htm, html) browser"},
    {"CallFlagNotANumber", nullptr, "/update/update.pl", "<UPDATE_STATISTICS>\r\nx\r\nUPDATE=yes\r\n", 42, 13,
     "Bupd_CallUpdate", ""},
    {"CallReplyTooShort", nullptr, "/update/update.pl", "<UPDATE_STATISTICS>\r\nx", 42, 62, "Bupd_CallUpdate", ""},
};

class BadReply : public UpdateRunTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReply, ReportsThePartsNumberAndText) {
  const BadReplyCase& c = GetParam();
  if (c.rndId)
    Breg_WriteRegSettings("CUE", "RndGenerationID", c.rndId);
  else
    enrolled();
  serveScripts(false);
  server->reply(c.script, c.reply);
  browserResult = c.browser;
  EXPECT_TRUE(endsProgram([] { Bupd_MainHandler(2); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, c.number);
  EXPECT_EQ(reports[0].location, c.location);
  EXPECT_EQ(reports[0].extra, c.text);
  EXPECT_EQ(Breg_GetRegSetting("CUE", "CustomerID"), c.rndId ? "" : "C77");
}

INSTANTIATE_TEST_SUITE_P(Replies, BadReply, ::testing::ValuesIn(kBadReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// --- initialisation and the update call ------------------------------------------

class UpdateCall : public UpdateRunTest {
 protected:
  void profile() {
    db().execute(
        "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, TimeStamp) "
        "VALUES (1, 1, 1, 1, 12, 'a', 500)");
    db().execute(
        "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, TimeStamp) "
        "VALUES (1, 1, 1, 2, 15, 'b', 510)");
    db().execute(
        "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, TimeStamp) "
        "VALUES (1, 1, 1, 3, 16, 'not chosen', 520)");
    db().execute("INSERT INTO ProfileCatList (ProfileID, CatID) VALUES (1, 12)");
    db().execute("INSERT INTO ProfileCatList (ProfileID, CatID) VALUES (1, 15)");
    db().execute("INSERT INTO ProfileCatList (ProfileID, CatID) VALUES (2, 16)");
    db().execute("INSERT INTO RETemplate (Product_Id, Template_Id, Name, TimeStamp) VALUES (1, 7, 'x', 500)");
    db().execute("INSERT INTO ProfileRefList (ProfileID, RefID, Product_Id, Status) VALUES (1, 7, 1, 1)");
    Bset().Bset_DatesPlat = 3;
    Bset().Bset_ProductCount = 3;
    Bset().Bset_ProductID = {1, 100, 9};
    Bset().Bset_ProgProductID = {5, 2, 1};
    Breg_WriteRegSettings("Support", "RefPlat1", "1");
    Breg_WriteRegSettings("Support", "RefPlat2", "4");
  }
};

TEST_F(UpdateCall, ProfileStringIsExact) {
  profile();
  EXPECT_EQ(Bcue_WriteProfileSettings(), "&CAL_PLAT=3&DE=12~500,15~510&Products=1&RE=1~7~500&Machines=1,4");
}

TEST_F(UpdateCall, ProfileStringWithoutCategoriesReferencesOrProducts) {
  Bset().Bset_DatesPlat = 12;
  Bset().Bset_ProductCount = 1;
  Bset().Bset_ProductID = {100};
  Bset().Bset_ProgProductID = {2};
  EXPECT_EQ(Bcue_WriteProfileSettings(), "&CAL_PLAT=12&Products=");
}

TEST_F(UpdateCall, InitialisationAndCallSendTheExactBodiesAndCredentials) {
  profile();
  enrolled();
  serveScripts(false);
  writeFile(home() / "Updates" / "stale.new", "old");
  Bupd_MainHandler(2);
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(fs::exists(home() / "Updates" / "stale.new"));
  auto init = server->requestsTo("/update/update_init.pl");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].method, "POST");
  EXPECT_EQ(init[0].body, "CUE_VERSION=3&ALMO_VERSION=2.1&Customer_Id=C77&Source_Id=S5");
  EXPECT_EQ(init[0].authorization, "");
  EXPECT_FALSE(fs::exists(home() / "CUE" / "UpdateINI.htm"));
  EXPECT_EQ(Bupd().Bupd_CUEVersion, "4");
  EXPECT_EQ(Bupd().Bupd_UploadProfileSettings, 1);

  auto call = server->requestsTo("/update/update.pl");
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(call[0].body,
            "TimeStamp=800&Customer_Id=C77&Source_Id=S5&Customer_Profile_Id=1&Profile_Change=1&make_portal=1"
            "&CAL_PLAT=3&DE=12~500,15~510&Products=1&RE=1~7~500&Machines=1,4");
  // Basic scriptuser:secret, through the library, not in the address.
  EXPECT_EQ(call[0].authorization, "Basic c2NyaXB0dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(call[0].target, "/update/update.pl");
}

TEST_F(UpdateCall, NoUpdateTimedRunEndsWithoutWindowOrFinish) {
  enrolled();
  serveScripts(false);
  EXPECT_TRUE(endsProgram([] { Bupd_MainHandler(0); }));
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(portalExists() && portalPage().isVisible());
  EXPECT_FALSE(Breg_GetRegSetting("AutoCUE", "LocalLastUpdate").empty());
  EXPECT_TRUE(server->requestsTo("/update/finish.pl").empty());
}

TEST_F(UpdateCall, NoUpdateOnDemandShowsTheReplyWithCloseOnly) {
  enrolled();
  serveScripts(false);
  Bupd_MainHandler(2);
  EXPECT_TRUE(reports.empty());
  frmPortalPage& portal = portalPage();
  EXPECT_TRUE(portal.isVisible());
  EXPECT_TRUE(portal.cmdClose()->isVisible());
  EXPECT_FALSE(portal.cmdYes()->isVisible());
  EXPECT_FALSE(portal.cmdNo()->isVisible());
  EXPECT_EQ(portal.page(), fileUrl((home() / "CUE" / "CallUpdate.htm").string()));
  EXPECT_EQ(portal.mousePointer(), 0);
  EXPECT_TRUE(server->requestsTo("/update/finish.pl").empty());
  EXPECT_TRUE(server->requestsTo(packetPath()).empty());
}

TEST_F(UpdateCall, OfferedUpdateShowsYesAndNoAndKeepsTheStatistics) {
  enrolled();
  serveScripts(true, "1234");
  Bupd_MainHandler(2);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(portalPage().cmdYes()->isVisible());
  EXPECT_TRUE(portalPage().cmdNo()->isVisible());
  EXPECT_FALSE(portalPage().cmdClose()->isVisible());
  EXPECT_EQ(Bupd().Bupd_TimeStamp, "1234");
  EXPECT_EQ(Bupd().Bupd_UpdateSize, 1200);
}

// --- the update run ---------------------------------------------------------------

class UpdateRun : public UpdateRunTest {
 protected:
  void offer() {
    enrolled();
    serveScripts(true, "900");
    db().execute(
        "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, TimeStamp) "
        "VALUES (1, 10, 2, 3, 501, 'old', 100)");
    db().execute(
        "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, TimeStamp) "
        "VALUES (1, 10, 2, 4, 502, 'other', 100)");
    Bsda_AddToProfileCatList(501, 1, 0, 0, 0, 0);  // 501 is in the profile
    db().execute("INSERT INTO RETemplate (Product_Id, Template_Id, Name, TimeStamp) VALUES (1, 7, 'mine', 100)");
    db().execute("INSERT INTO RETemplate (Product_Id, Template_Id, Name, TimeStamp) VALUES (1, 8, 'not', 100)");
    // Template numbers are per product: another product's 7 is not chosen.
    db().execute("INSERT INTO RETemplate (Product_Id, Template_Id, Name, TimeStamp) VALUES (3, 7, 'theirs', 100)");
    db().execute("INSERT INTO ProfileRefList (ProfileID, RefID, Product_Id, Status) VALUES (1, 7, 1, 1)");
    db().execute("INSERT INTO ProfileRefList (ProfileID, RefID, Product_Id, Status) VALUES (2, 8, 1, 1)");
    Bupd_MainHandler(2);
    ASSERT_TRUE(reports.empty());
  }
  bool finished() { return !server->requestsTo("/update/finish.pl").empty(); }
};

TEST_F(UpdateRun, AcceptedUpdateIsDownloadedLoadedStampedAndReported) {
  servePacket(kSections);
  offer();
  Bupd_ProcessUpdate(1);
  ASSERT_TRUE(reports.empty()) << reports[0].location << " " << reports[0].number;

  auto packet = server->requestsTo(packetPath());
  ASSERT_EQ(packet.size(), 1u);
  EXPECT_EQ(packet[0].authorization, "Basic c2NyaXB0dXNlcjpzZWNyZXQ=");
  EXPECT_FALSE(fs::exists(home() / "Updates" / "Packet.upd"));
  EXPECT_FALSE(fs::exists(home() / "Updates" / "C77_S5_1.new"));
  EXPECT_FALSE(fs::exists(home() / "CUE" / "Primary.cue"));
  EXPECT_FALSE(fs::exists(home() / "CUE" / "Tertiary.cue"));

  EXPECT_EQ(rows("SELECT PID, PrimaryName FROM [Primary]"), (std::vector<std::string>{"10|Holidays"}));
  EXPECT_EQ(rows("SELECT TID, TertiaryName, TimeStamp FROM Tertiary ORDER BY TID"),
            (std::vector<std::string>{"3|Bank holidays|900", "4|other|100"}));
  EXPECT_EQ(rows("SELECT Product_Id, Template_Id, TimeStamp FROM RETemplate ORDER BY Product_Id, Template_Id"),
            (std::vector<std::string>{"1|7|900", "1|8|100", "3|7|100"}));
  EXPECT_EQ(Breg_GetRegSetting("CUE", "LastUpdate"), "900");

  auto finish = server->requestsTo("/update/finish.pl");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].body, "Customer_Id=C77&Source_Id=S5&Customer_Profile_Id=1&TimeStamp=900&User_Decision=1");
  EXPECT_FALSE(fs::exists(home() / "Process.htm"));

  frmPortalPage& portal = portalPage();
  EXPECT_EQ(portal.lblCurrentStatus()->text(), "Update process completed");
  EXPECT_TRUE(portal.cmdClose()->isVisible());
  EXPECT_FALSE(portal.cmdYes()->isVisible());
  EXPECT_FALSE(portal.pbPortalStatus()->isVisible());
}

// A run killed while it stored a reply left its temporary file: the next
// transfer of that reply clears it, but never one a running transfer holds.
TEST_F(UpdateRun, TemporaryFilesOfAKilledRunAreClearedByTheNextTransfer) {
  const fs::path cue = home() / "CUE";
  fs::create_directories(cue);
  testing::writeFile(cue / ".CallUpdate.htm.Ab12Cd", "half a reply");
  testing::writeFile(cue / ".CallUpdate.htm.Zz99Zz", "another run's reply");
  testing::writeFile(cue / ".CallUpdate.htm.notmine-at-all", "not a temporary file of ours");
  const int held = ::open((cue / ".CallUpdate.htm.Zz99Zz").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  servePacket(kSections);
  offer();
  Bupd_ProcessUpdate(1);
  ::close(held);
  ASSERT_TRUE(reports.empty()) << reports[0].location << " " << reports[0].number;
  EXPECT_FALSE(fs::exists(cue / ".CallUpdate.htm.Ab12Cd"));
  EXPECT_TRUE(fs::exists(cue / ".CallUpdate.htm.Zz99Zz"));
  EXPECT_TRUE(fs::exists(cue / ".CallUpdate.htm.notmine-at-all"));
}

TEST_F(UpdateRun, PreviewRowsShowTheWindowAndCancelSkipsFollowOnAndFinish) {
  servePacket(kSections);
  offer();
  // The preview lists one change: the window is shown, and Cancel ends there.
  frmManager2Update& preview = updatePreviewWindow();
  preview.datesList().addRow({"P0000001", "Add", {"01/01/2027", "New Year"}, true});
  bool shown = false;
  frmManager2Update::modalHook() = [&](frmManager2Update& w) {
    shown = true;
    w.cmdNext_Click();
  };
  // In an update run the final preview adds to the window's list, never empties it.
  Bupd_ProcessUpdate(1);
  ASSERT_TRUE(reports.empty());
  ASSERT_GT(preview.datesList().rowCount(), 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Bupd().Bupd_UpdateCancelled);
  EXPECT_FALSE(finished());
  EXPECT_EQ(Breg_GetRegSetting("CUE", "LastUpdate"), "800");
  EXPECT_EQ(rows("SELECT PID FROM [Primary]"), (std::vector<std::string>{"10"}));  // loads stay
  EXPECT_EQ(portalPage().lblCurrentStatus()->text(), "Update process completed");
}

TEST_F(UpdateRun, DeclinedUpdateOnlyReportsTheDecision) {
  servePacket(kSections);
  offer();
  Bupd_ProcessUpdate(0);
  ASSERT_TRUE(reports.empty());
  EXPECT_TRUE(server->requestsTo(packetPath()).empty());
  auto finish = server->requestsTo("/update/finish.pl");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].body, "Customer_Id=C77&Source_Id=S5&Customer_Profile_Id=1&TimeStamp=900&User_Decision=0");
  EXPECT_EQ(count("SELECT * FROM [Primary]"), 0);
  EXPECT_EQ(Breg_GetRegSetting("CUE", "LastUpdate"), "800");
  EXPECT_TRUE(portalPage().cmdClose()->isVisible());
}

TEST_F(UpdateRun, FailedLoadRollsBackEveryTableStampsNothingAndPostsNoFinish) {
  servePacket("Primary\r\n1,10,\"Holidays\",1\r\n/Primary\r\nSecondary\r\n1,10,2,\"Bad\",70000\r\n/Secondary\r\n");
  offer();
  EXPECT_TRUE(endsProgram([] { Bupd_ProcessUpdate(1); }));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].location, "Bcue_LoadNewSecondary");
  Bsql_OpenDataBanks();
  EXPECT_EQ(count("SELECT * FROM [Primary]"), 0);
  EXPECT_EQ(rows("SELECT TimeStamp FROM Tertiary WHERE CatID = 501"), (std::vector<std::string>{"100"}));
  EXPECT_EQ(Breg_GetRegSetting("CUE", "LastUpdate"), "800");
  EXPECT_FALSE(finished());
  // The packet goes whole: a later one never meets its files.
  EXPECT_FALSE(fs::exists(home() / "CUE" / "Primary.cue"));
  EXPECT_FALSE(fs::exists(home() / "CUE" / "Secondary.cue"));
}

TEST_F(UpdateRun, FinishReplyOtherThanOkRaises20012) {
  servePacket(kSections);
  offer();
  server->reply("/update/finish.pl", "<NOT OK>\r\n");
  EXPECT_TRUE(endsProgram([] { Bupd_ProcessUpdate(0); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 20012);
  EXPECT_EQ(reports[0].location, "Bupd_ProcessUpdate");
}

TEST_F(UpdateRun, MissingPacketFileRaises20011) {
  EXPECT_TRUE(endsProgram([] { Bupd_OpenUpdatePacket(); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 20011);
  EXPECT_EQ(reports[0].location, "Bupd_OpenUpdatePacket");
}

struct UnsafeMember {
  const char* name;
  testing::ZipMember member;
};

class UnsafePacket : public UpdateRun, public ::testing::WithParamInterface<UnsafeMember> {};

TEST_P(UnsafePacket, IsRefusedWholeBeforeAnythingIsWritten) {
  server->reply(packetPath(), testing::buildZip(root(), {{"Updates/C77_S5_1.new", kSections}, GetParam().member}));
  offer();
  EXPECT_TRUE(endsProgram([] { Bupd_ProcessUpdate(1); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, err::PathFileAccess);
  EXPECT_EQ(reports[0].location, "Bupd_OpenUpdatePacket");
  EXPECT_FALSE(fs::exists(home() / "Updates" / "C77_S5_1.new"));
  EXPECT_FALSE(fs::exists(root() / "evil.txt"));
  EXPECT_FALSE(finished());
}

INSTANTIATE_TEST_SUITE_P(Members, UnsafePacket,
                         ::testing::Values(UnsafeMember{"DotDot", {"../evil.txt", "x"}},
                                           UnsafeMember{"DotDotBackslash", {"Updates\\..\\..\\evil.txt", "x"}},
                                           UnsafeMember{"Absolute", {"/tmp/evil.txt", "x"}},
                                           UnsafeMember{"DriveLetter", {"C:\\evil.txt", "x"}},
                                           UnsafeMember{"Link", {"Updates/link", "/etc/passwd", true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateRun, BackslashNamesLandInTheirFolder) {
  server->reply(packetPath(), testing::buildZip(root(), {{"updates\\C77_S5_1.new", kSections}}));
  offer();
  Bupd_ProcessUpdate(1);
  ASSERT_TRUE(reports.empty());
  EXPECT_EQ(rows("SELECT PID FROM [Primary]"), (std::vector<std::string>{"10"}));
}

// --- transport -------------------------------------------------------------------

class Transport : public UpdateRunTest {
 protected:
  std::string reply() { return (home() / "CUE" / "reply.htm").string(); }
};

TEST_F(Transport, ServerErrorOnTheFirstControlRaises29001) {
  server->reply("/x", testing::CannedReply{500, "boom"});
  EXPECT_TRUE(endsProgram([&] { Bift_PostHandler("a=1", server->address() + "/x", reply(), portalPage(), "", ""); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 29001);
  EXPECT_EQ(reports[0].location, "Bift_PostHandler");
  EXPECT_EQ(reports[0].extra,
            "Bift_WinsockPostData 26500 (" + server->address() + ": The server answered with status 500)\r");
  EXPECT_TRUE(prompts.empty());  // not a connection failure
}

TEST_F(Transport, ServerErrorOnTheSecondControlRaises29000WithDescription) {
  Breg_WriteRegSettings("Comms", "CommTool", "2");
  server->reply("/x", testing::CannedReply{404, "gone"});
  EXPECT_TRUE(endsProgram([&] { Bift_DownloadHandler(reply(), server->address() + "/x", portalPage(), "", ""); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 29000);
  EXPECT_EQ(reports[0].location, "Bift_DownloadHandler");
  EXPECT_EQ(reports[0].extra, "\rBift_DartDownload 13404 (" + server->address() +
                                  ": The server answered with status 404)Application-defined or object-defined error");
}

TEST_F(Transport, UserNameWithoutPasswordReachesOnlyTheSecondControl) {
  server->reply("/x", "ok");
  Bift_DownloadHandler(reply(), server->address() + "/x", portalPage(), "u", "");
  Breg_WriteRegSettings("Comms", "CommTool", "2");
  Bift_DownloadHandler(reply(), server->address() + "/x", portalPage(), "u", "");
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].authorization, "Basic dTo=");
}

TEST_F(Transport, TryingBothStoresTheControlThatWorked) {
  Breg_WriteRegSettings("Comms", "CommTool", "");
  server->reply("/x", "hello");
  Bift_DownloadHandler(reply(), server->address() + "/x", portalPage(), "", "");
  EXPECT_EQ(testing::readFile(reply()), "hello");
  EXPECT_EQ(Breg_GetRegSetting("Comms", "CommTool"), "1");
}

TEST_F(Transport, CommToolNotANumberIsReported) {
  Breg_WriteRegSettings("Comms", "CommTool", "abc");
  EXPECT_TRUE(endsProgram([&] { Bift_DownloadHandler(reply(), server->address() + "/x", portalPage(), "", ""); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, err::TypeMismatch);
}

TEST_F(Transport, SecondControlRetriesThroughTheStoredProxy) {
  Breg_WriteRegSettings("Comms", "CommTool", "2");
  Breg_WriteRegSettings("Comms", "ProxyServer", "127.0.0.1");
  Breg_WriteRegSettings("Comms", "ProxyPort", std::to_string(server->port()));
  testing::RefusingPort closed;
  server->reply("/update/update_init.pl", "through the proxy");
  std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/update/update_init.pl";
  Bift_PostHandler("a=1", url, reply(), portalPage(), "", "");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(testing::readFile(reply()), "through the proxy");
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].viaProxy);
  EXPECT_EQ(seen[0].target, url);
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(Bift().Bift_RetryCount, 2);
}

// A new installation names no server: the exchange says so and names the
// setting, asks nothing and sends nothing.
TEST_F(Transport, NoServerSetIsSaidWithTheSettingsName) {
  Breg_WriteRegSettings("Comms", "UpdateServer", "");
  EXPECT_TRUE(endsProgram(
      [&] { Bift_DownloadHandler(reply(), updateServerAddress() + "/update/update_init.pl", portalPage(), "", ""); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, err::NoUpdateServer);
  EXPECT_NE(reports[0].extra.find("UpdateServer of section Comms"), std::string::npos) << reports[0].extra;
  EXPECT_TRUE(prompts.empty());
  EXPECT_TRUE(server->requests().empty());
}

// A server that cannot be reached: the proxy question comes before each
// retry the stored proxy does not take (Cancel gives no proxy, so it comes
// again), two boxes for one control and four when both are tried; the report
// is the two status texts, each naming the server it met (never a user name
// or password written into the address), with the description for a GET.
TEST_F(Transport, AnUnreachableServerAsksBeforeEachRetryAndTheStatusTextsNameIt) {
  testing::RefusingPort closed;
  const std::string address = "http://127.0.0.1:" + std::to_string(closed.port());
  const std::string winsock = std::to_string(http::code::WinsockConnectFailed);
  const std::string dart = std::to_string(http::code::DartCannotConnect);
  struct Case {
    const char* name;
    const char* commTool;
    bool get;
    size_t boxes;
    long number;
    std::string extra;
  } cases[] = {
      {"first control, POST", "1", false, 2, 29001, "Bift_WinsockPostData " + winsock + " (" + address + ")\r"},
      {"both controls, POST", "", false, 4, 29000,
       "Bift_WinsockPostData " + winsock + " (" + address + ")\rBift_DartPostData " + dart + " (" + address + ")"},
      {"both controls, GET", "0", true, 4, 29000,
       "Bift_WinsockDownload " + winsock + " (" + address + ")\rBift_DartDownload " + dart + " (" + address +
           ")Application-defined or object-defined error"},
  };
  proxyAnswer = "";  // Cancel
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.clear();
    reports.clear();
    Breg_WriteRegSettings("Comms", "CommTool", c.commTool);
    const std::string url = "http://ann:secret@127.0.0.1:" + std::to_string(closed.port()) + "/p?x=1";
    EXPECT_TRUE(endsProgram([&] {
      if (c.get)
        Bift_DownloadHandler(reply(), url, portalPage(), "", "");
      else
        Bift_PostHandler("a=1", url, reply(), portalPage(), "", "");
    }));
    EXPECT_EQ(prompts.size(), c.boxes);
    for (const std::string& p : prompts) EXPECT_EQ(p, kProxyPrompt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, c.number);
    // Each status names the server, then libcurl's reason, which is its own words.
    const std::regex reason(R"(: [^\r]*?\)(?=\r|$|Application))");
    EXPECT_EQ(std::regex_replace(reports[0].extra, reason, ")"), c.extra) << reports[0].extra;
    EXPECT_EQ(reports[0].extra.find("Server:"), std::string::npos);
    EXPECT_EQ(reports[0].extra.find("secret"), std::string::npos);
  }
}

// A failed exchange says why in words beside each control's code: the
// connection refused, or the server silent past the wait.
TEST_F(Transport, AFailedExchangeSaysWhyInWords) {
  testing::RefusingPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/p";
  server->reply("/silent", testing::CannedReply{200, "", {}, {}, testing::Fault::NeverAnswer});
  Breg_WriteRegSettings("Comms", "ReplyTimeout", "1");  // seconds
  Breg_WriteRegSettings("Comms", "LowSpeedTime", "60");
  struct Case {
    const char* name;
    const char* commTool;
    std::string url;
    std::string status;  // the status text's start
    const char* why;     // words the reason holds
  } cases[] = {
      {"refused, first control", "1", refused, "Bift_WinsockPostData 25066 (", "Connection refused"},
      {"refused, second control", "2", refused, "\rBift_DartPostData 12029 (", "Connection refused"},
      {"silent server", "1", server->address() + "/silent", "Bift_WinsockPostData 25060 (", "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    Breg_WriteRegSettings("Comms", "CommTool", c.commTool);
    proxyAnswer = "";
    EXPECT_TRUE(endsProgram([&] { Bift_PostHandler("a=1", c.url, reply(), portalPage(), "", ""); }));
    ASSERT_EQ(reports.size(), 1u);
    const std::string& extra = reports[0].extra;
    EXPECT_EQ(extra.rfind(c.status, 0), 0u) << extra;
    const std::string status = extra.substr(0, extra.find('\r', c.status[0] == '\r' ? 1 : 0));
    EXPECT_NE(status.find(c.why), std::string::npos) << extra;
    EXPECT_EQ(status.back(), ')') << extra;
  }
}

TEST_F(Transport, SecondControlAsksForAProxyAndStoresTheAnswer) {
  Breg_WriteRegSettings("Comms", "CommTool", "2");
  testing::RefusingPort closed;
  proxyAnswer = "127.0.0.1:" + std::to_string(server->port());
  server->reply("/p", "typed proxy");
  Bift_DownloadHandler(reply(), "http://127.0.0.1:" + std::to_string(closed.port()) + "/p", portalPage(), "", "");
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], kProxyPrompt);
  EXPECT_EQ(Breg_GetRegSetting("Comms", "ProxyServer"), "127.0.0.1");
  EXPECT_EQ(Breg_GetRegSetting("Comms", "ProxyPort"), std::to_string(server->port()));
  EXPECT_EQ(testing::readFile(reply()), "typed proxy");
}

// The prompt keeps its paragraphs and wraps to the screen: its buttons show.
TEST_F(Transport, ProxyPromptKeepsItsLineBreaksAndFitsTheScreen) {
  std::unique_ptr<QInputDialog> dialog = makeInputDialog(kProxyPrompt, "Pellary Almoner");
  const QString label = dialog->labelText();
  EXPECT_FALSE(label.contains('\r'));
  EXPECT_EQ(label.count("\n\n"), 2);
  auto* shown = dialog->findChild<QLabel*>();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->wordWrap());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(dialog->sizeHint().width(), screen.width());
  EXPECT_LE(dialog->sizeHint().height(), screen.height());
}

// The transport includes no window: the portal connects its dialog, which
// asks when no presenter of the caller's own is set.
TEST_F(Transport, ThePortalsDialogAsksWhenNoPresenterIsSet) {
  InputPresenter own = setInputPresenter(nullptr);
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&answer] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QInputDialog*>(w);
      if (!dialog || !dialog->isVisible()) continue;
      dialog->setTextValue("proxy.example:8080");
      dialog->accept();
      answer.stop();
    }
  });
  answer.start();
  EXPECT_EQ(InputBox(kProxyPrompt, "Pellary Almoner"), "proxy.example:8080");
  setInputPresenter(own);
  EXPECT_TRUE(prompts.empty());
}

TEST_F(Transport, UnattendedRunAsksNoOneForAProxy) {
  setUnattendedRun(true);
  EXPECT_EQ(InputBox(kProxyPrompt, "Pellary Almoner"), "");
  setUnattendedRun(false);
  EXPECT_TRUE(prompts.empty());
}

TEST_F(Transport, LimitsComeFromTheSettingsWithSoundDefaults) {
  http::TransferLimits defaults = transferLimits();
  EXPECT_EQ(defaults.connectMs, 15000);
  EXPECT_EQ(defaults.wholeMs, 60000);
  EXPECT_GT(defaults.lowSpeedBytes, 0);
  EXPECT_GT(defaults.lowSpeedMs, 0);
  // A download keeps the least speed, and as a whole grows with the offered size.
  EXPECT_EQ(transferLimits(int64_t(0)).wholeMs, 60000);
  EXPECT_EQ(transferLimits(int64_t(100000)).wholeMs, 60000 + 1000000) << "100,000 bytes at 100 a second";
  EXPECT_EQ(transferLimits(int64_t(1) << 40).wholeMs, 86400000) << "a day at most";
  Breg_WriteRegSettings("Comms", "ConnectTimeout", "3");
  Breg_WriteRegSettings("Comms", "ReplyTimeout", "soon");
  EXPECT_EQ(transferLimits().connectMs, 3000);
  EXPECT_EQ(transferLimits().wholeMs, 60000) << "not a number: the default";
}

TEST(HostHeader, CarriesThePortUnlessItIsTheSchemesDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://updates.example.org/update/register.pl", "updates.example.org"},
      {"http://updates.example.org:8080/update/register.pl", "updates.example.org:8080"},
      {"http://updates.example.org:80/x", "updates.example.org"},
      {"https://updates.example.org:443/x", "updates.example.org"},
      {"https://updates.example.org:80/x", "updates.example.org:80"},
      {"http://user:pw@127.0.0.1:4711?mode=x", "127.0.0.1:4711"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"http://[::1]/x", "[::1]"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(hostHeaderValue(url), host) << url;
}

TEST_F(Transport, ThreeAttemptsAtMostThenTheErrorNumber) {
  testing::RefusingPort closed;
  proxyAnswer = "";  // no colon: each retry asks again
  std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/p";
  EXPECT_EQ(Bift_DartDownload(reply(), url, dartDownloadWindow(), "", ""), http::code::DartCannotConnect);
  EXPECT_EQ(prompts.size(), 2u);
  EXPECT_EQ(Bift().Bift_RetryCount, 3);
  prompts.clear();
  EXPECT_EQ(Bift_WinsockDownload(reply(), url, portalPage()), http::code::WinsockConnectFailed);
  EXPECT_EQ(prompts.size(), 2u);
  EXPECT_EQ(portalPage().mousePointer(), 0);
}

TEST_F(UpdateCall, SettingsValueIsCutAtItsSecondEqualsSignAndLowerCaseTagAccepted) {
  enrolled();
  serveScripts(false);
  server->reply("/update/update_init.pl",
                "<settings>\r\nPROFILE_DOWNLOAD_LOCATION=http://h/p?a=b\r\nUNKNOWN=1\r\n"
                "UPDATE_SCRIPT_LOCATION=" +
                    server->address() + "/update/update.pl\r\n</SETTINGS>\r\n");
  Bupd_MainHandler(2);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Bupd().Bupd_ProfileDownloadLocation, "http://h/p?a");
}

TEST_F(UpdateCall, LastSettingsLineWithoutAFollowingLineIsNotRead) {
  enrolled();
  server->reply("/update/update_init.pl", "<SETTINGS>\r\nSCRIPT_USERNAME=u\r\nSCRIPT_PASSWORD=p");
  EXPECT_EQ(Bupd_UpdateInitialise(), 1);
  EXPECT_EQ(Bupd().Bupd_ScriptUserName, "u");
  EXPECT_EQ(Bupd().Bupd_ScriptPassword, "");
}

// --- update-change preview ----------------------------------------------------------

class Preview : public UpdateRunTest {};

TEST_F(Preview, OkKeepsTheRunCancelStopsIt) {
  frmManager2Update& w = updatePreviewWindow();
  EXPECT_EQ(w.cmdBack()->text(), "&OK");
  EXPECT_EQ(w.cmdNext()->text(), "&Cancel");
  EXPECT_EQ(previewTargets().dates, &w.datesList());
  w.show();
  w.cmdBack_Click();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(Bupd().Bupd_UpdateCancelled);
  w.show();
  w.cmdNext_Click();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(Bupd().Bupd_UpdateCancelled);
}

TEST_F(Preview, SameHeaderReversesAnotherHeaderKeepsTheOrder) {
  frmManager2Update& w = updatePreviewWindow();
  w.datesList().addRow({"P0000001", "Add", {"02/01/2027", "B"}, true});
  w.datesList().addRow({"P0000002", "Add", {"01/01/2027", "A"}, true});
  w.lstDatePreview_ColumnClick(1);
  EXPECT_EQ(w.datesList().row(0).key, "P0000002");
  w.lstDatePreview_ColumnClick(1);
  EXPECT_TRUE(w.sortDescending());
  EXPECT_EQ(w.datesList().row(0).key, "P0000001");
  w.lstDatePreview_ColumnClick(2);
  EXPECT_EQ(w.sortColumn(), 2);
  EXPECT_TRUE(w.sortDescending());
  EXPECT_EQ(w.datesList().row(0).subItems[1], "B");
}

TEST_F(Preview, DatesSortByDateNotByText) {
  frmManager2Update& w = updatePreviewWindow();
  w.datesList().addRow({"P0000001", "Add", {"02/01/2027", "B"}, true});
  w.datesList().addRow({"P0000002", "Add", {"10/12/2026", "A"}, true});
  w.datesList().addRow({"P0000003", "Add", {"01/03/2026", "C"}, true});
  w.lstDatePreview_ColumnClick(1);
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(w.datesList().row(i).key);
  EXPECT_EQ(keys, (std::vector<std::string>{"P0000003", "P0000002", "P0000001"}));
}

// As on the summary: each row reads as what happens to which event, and
// Ctrl+2 sorts by the date from the keyboard, the order said to a screen
// reader and shown by the header.
TEST_F(Preview, RowsSpeakAndSortFromTheKeyboard) {
  frmManager2Update& w = updatePreviewWindow();
  w.datesList().addRow({"P0000001", "Change", {"02/01/2027", "Harbour festival"}, true});
  w.datesList().addRow({"P0000002", "Remove", {"10/12/2026", "Old fair"}, true});
  QTreeWidget* list = w.lstDatePreview();
  EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::AccessibleTextRole).toString(),
            "Change: Harbour festival is updated and now falls on 02/01/2027");
  EXPECT_EQ(list->topLevelItem(1)->data(0, Qt::AccessibleTextRole).toString(), "Remove: Old fair on 10/12/2026");
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  list->setFocus();
  QTest::keyClick(list, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(w.sortColumn(), 1);
  EXPECT_EQ(w.datesList().row(0).key, "P0000002");
  EXPECT_TRUE(list->header()->isSortIndicatorShown());
  EXPECT_TRUE(list->accessibleDescription().contains("Sorted by Date, ascending."))
      << list->accessibleDescription().toStdString();
  QTest::keyClick(list, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(w.datesList().row(0).key, "P0000001");
  EXPECT_TRUE(list->accessibleDescription().contains("Sorted by Date, descending."));
  w.hide();
}

TEST_F(Preview, DateRowsCarryTicksReferenceRowsNone) {
  frmManager2Update& w = updatePreviewWindow();
  w.datesList().addRow({"P0000001", "Add", {"02/01/2027", "B"}, false});
  w.referenceList().addRow({"R0000001", "Holidays", {}, false});
  EXPECT_EQ(w.lstDatePreview()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_FALSE(w.datesList().row(0).checked);
  // The reference list only shows what changes: no tick box, every row counts.
  EXPECT_FALSE(w.lstReference()->topLevelItem(0)->data(0, Qt::CheckStateRole).isValid());
  EXPECT_TRUE(w.referenceList().row(0).checked);
  EXPECT_EQ(w.referenceList().row(0).key, "R0000001");
}

TEST_F(Preview, ClosingByTheFrameButtonIsCancel) {
  frmManager2Update& w = updatePreviewWindow();
  w.show();
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(Bupd().Bupd_UpdateCancelled);
}

TEST_F(Preview, ResizeBelowTheMinimumSnapsBack) {
  frmManager2Update& w = updatePreviewWindow();
  w.show();
  w.resize(100, 100);
  QApplication::processEvents();
  EXPECT_GE(w.width(), int(9510 / twipsPerPixelX(&w)));
  EXPECT_GE(w.height(), int(6480 / twipsPerPixelY(&w)));
}

// --- portal window ----------------------------------------------------------------

class Portal : public UpdateRunTest {};

TEST_F(Portal, WebLinksGoToTheDefaultBrowserLocalPagesOpenInside) {
  frmPortalPage& portal = portalPage();
  EXPECT_FALSE(portal.linkClicked("https://example.invalid/page"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://example.invalid/page");
  std::string local = fileUrl((home() / "cueinit.htm").string());
  EXPECT_TRUE(portal.linkClicked(local));
  EXPECT_EQ(portal.page(), local);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(Portal, LoadsHiddenControlsAndBrowserProxyDefaultPort) {
  Breg_WriteRegSettings("Comms", "ProxyServer", "proxy.local");
  frmPortalPage& portal = portalPage();
  EXPECT_EQ(portal.windowTitle().toStdString(), "Pellary Almoner");
  EXPECT_FALSE(portal.cmdYes()->isVisibleTo(&portal));
  EXPECT_FALSE(portal.cmdClose()->isVisibleTo(&portal));
  EXPECT_FALSE(portal.fraStatusBars()->isVisibleTo(&portal));
  EXPECT_FALSE(portal.fraStatusBars()->isEnabled());
  EXPECT_EQ(portal.lblCurrentStatus()->text(), "Status");
  EXPECT_EQ(portal.browserProxyServer(), "proxy.local");
  EXPECT_EQ(portal.browserProxyPort(), 8080);
}

TEST_F(Portal, PositionIsSavedOnCloseAndRestoredNextRun) {
  {
    frmPortalPage& portal = portalPage();
    portal.show();
    EXPECT_TRUE(endsProgram([&] { portal.cmdClose_Click(); }));
  }
  std::string left = Breg_GetRegSetting("CUE", "PortalLeft");
  std::string top = Breg_GetRegSetting("CUE", "PortalTop");
  EXPECT_FALSE(left.empty());
  EXPECT_FALSE(top.empty());
  unloadPortalPage();
  Breg_WriteRegSettings("CUE", "PortalLeft", "1500");
  Breg_WriteRegSettings("CUE", "PortalTop", "3000");
  frmPortalPage& again = portalPage();
  EXPECT_EQ(formLeft(again), 1500);
  EXPECT_EQ(formTop(again), 3000);
}

TEST_F(Portal, CloseBoxAsksAndNoKeepsTheWindow) {
  frmPortalPage& portal = portalPage();
  EXPECT_FALSE(portal.queryClose());  // the recorder answers No
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].style, mb::YesNo | mb::DefaultButton2 | mb::Exclamation);
  EXPECT_TRUE(Breg_GetRegSetting("CUE", "PortalLeft").empty());
}

TEST_F(Portal, ProgressFollowsTheAnnouncedLength) {
  frmPortalPage& portal = portalPage();
  portal.httpWinsockDownload.onHeader("Content-Length", "200");
  EXPECT_EQ(portal.ExpectedLength, 200);
  // Only while a GET runs.
  portal.httpWinsockDownload.onProgress(1, 100);
  EXPECT_EQ(portal.pbPortalStatus()->value(), 0);
}

}  // namespace
}  // namespace pellary
