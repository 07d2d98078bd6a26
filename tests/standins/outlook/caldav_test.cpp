// The Outlook stand-in on a CalDAV server: Radicale, started by the tests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "fake_server.h"
#include "outlook_fixture.h"
#include "platform/errors.h"
#include "platform/oledate.h"
#include "platform/state_file.h"
#include "standins/outlook/caldav_files.h"
#include "standins/outlook/outlook_store.h"
#include "support/child_run.h"
#include "support/fault_proxy.h"
#include "support/fixtures.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;
namespace {

namespace fs = std::filesystem;
using pellary::testing::runTool;

constexpr long kNetworkError = -2147221227;
constexpr long kNoAccess = -2147024891;

class CalDav : public OutlookTest {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    ASSERT_TRUE(server.start()) << "Radicale did not start";
  }
  void TearDown() override {
    OutlookTest::TearDown();
    server.stop();
  }
  void configure(const std::string& url, const std::string& password, const std::string& more = "") {
    writeFile(standins() / "Outlook" / "caldav.conf",
              "# the account\nurl = " + url + "\nuser = " + server.user() + "\n" +
                  (password.empty() ? "" : "password = " + password + "\n") + more);
  }
  void configure() { configure(server.home(), server.password()); }

  // The collection's items as the test's own client sees them: href to text.
  std::map<std::string, std::string> serverItems(const std::string& collectionURL) {
    return pellary::testing::calendarResources(collectionURL, server.user(), server.password());
  }
  std::string calendarURL() {
    std::string id = calendar()->call("EntryID").toString();
    EXPECT_EQ(id.rfind("CALDAV:", 0), 0u) << id;
    return "http://127.0.0.1:" + std::to_string(server.port()) + id.substr(7);
  }
  // Another client changes an item on the server, without asking.
  void otherClientPuts(const std::string& url, const std::string& text) {
    pellary::testing::ToolRun r =
        runTool("curl", {"-s", "-f", "-u", server.user() + ":" + server.password(), "-X", "PUT", "-H",
                         "Content-Type: text/calendar", url, "--data-binary", text});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  void otherClientDeletes(const std::string& url) {
    runTool("curl", {"-s", "-u", server.user() + ":" + server.password(), "-X", "DELETE", url});
  }

  pellary::testing::RadicaleServer server;
};

TEST_F(CalDav, TheFoldersAndItemsAreTheAccountsCalendarsAndResources) {
  configure();
  Object cal = calendar();
  EXPECT_EQ(cal->call("Name").toString(), "Calendar");  // made on first use
  const std::string url = calendarURL();
  Object fair = addAllDay(cal, "Fair, \"big\"", day(2027, 5, 1));
  addAllDay(cal, "Carnival", day(2027, 2, 8));
  addAllDay(cal, "Carnival", day(2027, 2, 9));

  std::map<std::string, std::string> seen = serverItems(url);
  ASSERT_EQ(seen.size(), 3u);
  const std::string fairHref = url.substr(url.find('/', 7)) + fair->call("EntryID").toString() + ".ics";
  ASSERT_TRUE(seen.count(fairHref)) << fairHref;
  EXPECT_NE(seen[fairHref].find("SUMMARY:Fair\\, "), std::string::npos) << seen[fairHref];
  EXPECT_NE(seen[fairHref].find("DTSTART;VALUE=DATE:20270501"), std::string::npos);

  // A new Outlook finds them by subject and day, and a delete removes one resource.
  closeStore();
  Object again = calendar();
  EXPECT_EQ(obj(again->call("Items"))->call("Count").toLong(), 3);
  Object found = findFirst(again, "[Subject] = \"Carnival\" and  [Start] = \"09/02/2027 12:00 AM\"");
  ASSERT_TRUE(found);
  found->call("Delete");
  EXPECT_EQ(serverItems(url).size(), 2u);

  // Another client's item shows at the next look.
  otherClientPuts(
      url + "other-1.ics",
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:other-1\r\nDTSTAMP:20260101T000000Z\r\n"
      "DTSTART;VALUE=DATE:20270301\r\nSUMMARY:Committee\r\nLOCATION:Town hall\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_TRUE(findFirst(again, "[Subject] = \"Committee\""));
  EXPECT_EQ(obj(again->call("Items"))->call("Count").toLong(), 3);

  // A folder added is a calendar of the account.
  Object top = obj(obj(nameSpace()->call("Folders"))->call("Item", {Variant(int32_t(1))}));
  Object work = obj(obj(top->call("Folders"))->call("Add", {Variant("Work"), Variant(int32_t(9))}));
  addAllDay(work, "Review", day(2027, 6, 1));
  closeStore();
  Object workAgain =
      obj(obj(obj(obj(nameSpace()->call("Folders"))->call("Item", {Variant(int32_t(1))}))->call("Folders"))
              ->call("Item", {Variant("Work")}));
  EXPECT_EQ(obj(workAgain->call("Items"))->call("Count").toLong(), 1);
}

TEST_F(CalDav, ThePasswordComesFromNetrcAndAWrongOneIsReported) {
  const pellary::testing::TempDir home;
  writeFile(home.path() / ".netrc",
            "machine 127.0.0.1 login " + server.user() + " password " + server.password() + "\n");
  fs::permissions(home.path() / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
  const char* oldHome = std::getenv("HOME");
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.path().c_str(), 1);
  configure(server.home(), "");
  EXPECT_EQ(errorOf([&] { addAllDay(calendar(), "Fair", day(2027, 5, 1)); }), 0);
  ::setenv("HOME", saved.c_str(), 1);

  closeStore();
  configure(server.home(), "wrong");
  std::string message;
  EXPECT_EQ(errorOf([&] {
              message = messageOf([&] { calendar(); });
              calendar();
            }),
            kNoAccess);
  EXPECT_NE(message.find("refused the user name or password"), std::string::npos) << message;
}

TEST_F(CalDav, ChangesByAnotherClientAreMergedOrRefusedNeverOverwritten) {
  configure();
  Object cal = calendar();
  const std::string url = calendarURL();
  Object mine = addAllDay(cal, "Fair", day(2027, 5, 1));
  const std::string itemURL = url + mine->call("EntryID").toString() + ".ics";
  Object read = findFirst(cal, "[Subject] = \"Fair\"");
  ASSERT_TRUE(read);

  // Another client adds a place: our change of the note meets 412, merges and keeps it.
  std::string text = serverItems(url).begin()->second;
  text = std::regex_replace(text, std::regex("\n"), "\r\n");
  text.insert(text.find("END:VEVENT"), "LOCATION:Market square\r\n");
  otherClientPuts(itemURL, text);
  put(read, "Body", "Stalls");
  read->call("Save");
  std::string now = serverItems(url).begin()->second;
  EXPECT_NE(now.find("LOCATION:Market square"), std::string::npos) << now;
  EXPECT_NE(now.find("DESCRIPTION:Stalls"), std::string::npos) << now;

  // Another client renames it: our rename is refused, and deleting what was
  // found before keeps the item, with a note.
  Object found = findFirst(cal, "[Subject] = \"Fair\"");
  ASSERT_TRUE(found);
  otherClientPuts(itemURL, std::regex_replace(std::regex_replace(now, std::regex("\n"), "\r\n"),
                                              std::regex("SUMMARY:Fair"), "SUMMARY:Spring fair"));
  put(read, "Subject", "Autumn fair");
  EXPECT_EQ(errorOf([&] { read->call("Save"); }), kObjectChanged);
  std::vector<std::string> notes;
  NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
  EXPECT_EQ(errorOf([&] { found->call("Delete"); }), 0);
  setNoteHandler(old);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("another program changed it"), std::string::npos) << notes[0];
  EXPECT_NE(serverItems(url).begin()->second.find("SUMMARY:Spring fair"), std::string::npos);
}

TEST_F(CalDav, AServerStoppedPartWayIsReportedAndTheRetryAddsEachEntryOnce) {
  configure();
  Object cal = calendar();
  const std::string url = calendarURL();
  for (int i = 0; i < 5; ++i) addAllDay(cal, "Entry " + std::to_string(i), day(2027, 1, 1) + i);
  server.stop();
  std::string message;
  EXPECT_EQ(errorOf([&] {
              message = messageOf([&] { addAllDay(cal, "Entry 5", day(2027, 1, 6)); });
              addAllDay(cal, "Entry 5", day(2027, 1, 6));
            }),
            kNetworkError);
  EXPECT_NE(message.find("cannot be reached"), std::string::npos) << message;
  ASSERT_TRUE(server.start());
  // The run again: what is there already is found and not added twice.
  closeStore();
  Object again = calendar();
  for (int i = 0; i < 8; ++i)
    if (!findFirst(again, "[Subject] = \"Entry " + std::to_string(i) + "\""))
      addAllDay(again, "Entry " + std::to_string(i), day(2027, 1, 1) + i);
  EXPECT_EQ(serverItems(url).size(), 8u);
}

TEST_F(CalDav, FaultsOfTheServerTakeTheErrorRoadWithAClearMessage) {
  struct Case {
    const char* what;
    std::string answer;  // empty: a server that never answers
    long error;
    const char* message;
  };
  const std::string xml = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/a/</unclosed>";
  const std::vector<Case> cases = {
      {"silent", "", kNetworkError, "did not answer within 1 seconds"},
      {"failing", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", kNetworkError,
       "(503)"},
      {"forbidding", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", kNoAccess, "(403)"},
      {"garbled",
       "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(xml.size()) +
           "\r\nConnection: close\r\n\r\n" + xml,
       kNetworkError, "is no WebDAV multistatus"},
  };
  for (const Case& c : cases) {
    FakeServer fake(c.answer);
    closeStore();
    configure("http://127.0.0.1:" + std::to_string(fake.port()) + "/alice/", "secret", "timeout = 1\n");
    std::string message;
    EXPECT_EQ(errorOf([&] {
                message = messageOf([&] { calendar(); });
                calendar();
              }),
              c.error)
        << c.what;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  // Nothing listening at all; and plain http to another machine is refused before any request.
  closeStore();
  int port = 0;
  {
    FakeServer gone("");
    port = gone.port();
  }
  configure("http://127.0.0.1:" + std::to_string(port) + "/alice/", "secret");
  EXPECT_NE(messageOf([&] { calendar(); }).find("cannot be reached"), std::string::npos);
  closeStore();
  configure("http://dav.example.org/alice/", "secret");
  EXPECT_NE(messageOf([&] { calendar(); }).find("must be reached by https"), std::string::npos);
}

// Answers that cost a client far more than their bytes: each ends as the
// table says, and the child that ran the account stays small (trailer lines
// kept without end, or an answer held as a tree of millions of nodes, took
// gigabytes).
struct HostileAnswer {
  const char* name;
  std::function<std::string()> answer;  // made when the case runs: some are large
  bool endlessTrailer;                  // trailer lines follow the answer without end
  const char* outcome;                  // the calendars found, or part of the message
};
void PrintTo(const HostileAnswer& c, std::ostream* os) { *os << c.name; }

std::string calendarAnswer(const std::string& filler) {
  return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" + filler +
         "<D:response>" + filler + "<D:href>/alice/</D:href><D:propstat><D:prop>" + filler +
         "<D:displayname>Tiny</D:displayname><D:resourcetype><D:collection/><C:calendar/>" + filler +
         "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" + filler +
         "</D:multistatus>";
}

const char* const kHead = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n";

const HostileAnswer kHostileAnswers[] = {
    {"EndlessTrailer",
     [] {
       const std::string body = calendarAnswer("");
       char size[16];
       std::snprintf(size, sizeof size, "%zx", body.size());
       return kHead + std::string("Transfer-Encoding: chunked\r\n\r\n") + size + "\r\n" + body + "\r\n0\r\n";
     },
     true, "sent header lines of more than"},
    // Empty elements in five places of the answer, just under its cap.
    {"MillionsOfEmptyElements",
     [] {
       const size_t each = size_t(kMostDavAnswerBytes - 4096) / 5;
       std::string elements;
       elements.reserve(each);
       while (elements.size() + 4 <= each) elements += "<a/>";
       const std::string body = calendarAnswer(elements);
       return kHead + std::string("Content-Length: ") + std::to_string(body.size()) + "\r\n\r\n" + body;
     },
     false, "Tiny /alice/"},
    // Responses of a few bytes each, just under the answer's cap.
    {"MillionsOfResponses",
     [] {
       const std::string one = "<D:response><D:href>/a</D:href></D:response>";
       std::string responses;
       responses.reserve(size_t(kMostDavAnswerBytes));
       while (responses.size() + one.size() + 4096 <= size_t(kMostDavAnswerBytes)) responses += one;
       const std::string body = calendarAnswer("").insert(calendarAnswer("").rfind("</D:multistatus>"), responses);
       return kHead + std::string("Content-Length: ") + std::to_string(body.size()) + "\r\n\r\n" + body;
     },
     false, "resources"},
    // A flat entity of 50 KB used 8,000 times in the first answer, the discovery's.
    {"EntityExpansion",
     [] {
       std::string uses;
       for (int i = 0; i < 8000; ++i) uses += "&a;";
       std::string body = calendarAnswer("");
       body.insert(body.find("Tiny"), uses);
       body.insert(body.find("<D:multistatus"),
                   "<!DOCTYPE D:multistatus [<!ENTITY a \"" + std::string(50 * 1024, 'x') + "\">]>");
       return kHead + std::string("Content-Length: ") + std::to_string(body.size()) + "\r\n\r\n" + body;
     },
     false, "is no WebDAV multistatus"},
};

class CalDavHostileAnswers : public ::testing::TestWithParam<HostileAnswer> {};

TEST_P(CalDavHostileAnswers, EndAsTheyShouldWithinBoundedMemory) {
  const HostileAnswer& c = GetParam();
  std::string pad;
  for (int i = 0; c.endlessTrailer && i < 1024; ++i) pad += "X-Pad: " + std::string(56, 'p') + "\r\n";
  FakeServer fake(c.answer(), pad);
  pellary::testing::TempDir dir;
  writeFile(dir.path() / "caldav.conf",
            "url = http://127.0.0.1:" + std::to_string(fake.port()) + "/alice/\nuser = me\npassword = pw\n");
  const pellary::testing::ChildRun run = pellary::testing::runInChild([&] {
    std::string found;
    try {
      DavAccount account(*readDavConfig(dir.path()));
      for (const DavCalendar& calendar : account.calendars()) found += calendar.name + " " + calendar.href;
    } catch (const AppError& e) {
      return std::string(e.what());
    }
    return found;
  });
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_NE(run.output.find(c.outcome), std::string::npos) << run.output.substr(0, 300);
  EXPECT_LT(run.grewMb(), pellary::testing::mostGrowthMb());
}

INSTANTIATE_TEST_SUITE_P(Answers, CalDavHostileAnswers, ::testing::ValuesIn(kHostileAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// A flat entity of 50 KB used 8,000 times (an answer of 74 KB) in each
// element the reader takes text from: refused before any of it is expanded,
// the child that read it a few MB larger at most.
struct EntityCase {
  const char* name;
  std::string before, after;  // the answer's text around the uses
};
void PrintTo(const EntityCase& c, std::ostream* os) { *os << c.name; }

std::string inProp(const std::string& open, const std::string& close) {
  return "<D:response><D:href>/alice/a.ics</D:href><D:propstat><D:prop>" + open + "|" + close +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}
EntityCase entityCase(const char* name, const std::string& around) {
  const size_t bar = around.find('|');
  return {name, around.substr(0, bar), around.substr(bar + 1)};
}

class CalDavEntityAnswers : public ::testing::TestWithParam<EntityCase> {};

TEST_P(CalDavEntityAnswers, AreRefusedWithoutExpandingAnEntity) {
  const EntityCase& c = GetParam();
  std::string uses;
  for (int i = 0; i < 8000; ++i) uses += "&a;";
  const std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE D:multistatus [\n<!ENTITY a \"" +
                           std::string(50 * 1024, 'x') +
                           "\">\n]>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" +
                           c.before + uses + c.after + "</D:multistatus>";
  ASSERT_LT(body.size(), size_t(80 * 1024));
  const pellary::testing::ChildRun run = pellary::testing::runInChild([&] {
    try {
      Multistatus m = parseMultistatus(body, "http://127.0.0.1:5232/alice/");
      return "read " + std::to_string(m.responses.size());
    } catch (const AppError& e) {
      return std::string(e.what());
    }
  });
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_NE(run.output.find("is no WebDAV multistatus"), std::string::npos) << run.output.substr(0, 200);
  EXPECT_LT(run.grewMb(), 16) << "the answer was " << body.size() / 1024 << " KB";
}

INSTANTIATE_TEST_SUITE_P(
    Elements, CalDavEntityAnswers,
    ::testing::Values(
        entityCase("Href", "<D:response><D:href>/alice/|</D:href></D:response>"),
        entityCase("Status", "<D:response><D:href>/alice/a.ics</D:href><D:status>HTTP/1.1 |</D:status></D:response>"),
        entityCase("PropstatStatus",
                   "<D:response><D:href>/alice/a.ics</D:href><D:propstat><D:prop/><D:status>|"
                   "</D:status></D:propstat></D:response>"),
        entityCase("GetEtag", inProp("<D:getetag>", "</D:getetag>")),
        entityCase("DisplayName", inProp("<D:displayname>", "</D:displayname>")),
        entityCase("CalendarData", inProp("<C:calendar-data>", "</C:calendar-data>")),
        entityCase("Principal", inProp("<D:current-user-principal><D:href>", "</D:href></D:current-user-principal>")),
        entityCase("HomeSet", inProp("<C:calendar-home-set><D:href>", "</D:href></C:calendar-home-set>")),
        entityCase("ResourceType", inProp("<D:resourcetype>", "</D:resourcetype>")),
        entityCase("SyncToken", "<D:sync-token>|</D:sync-token>"), entityCase("Unread", "<D:unknown>|</D:unknown>")),
    [](const auto& info) { return std::string(info.param.name); });

// The account's own address, however it is spelt, decides "this machine";
// no spelling escapes as anything but the program's own error.
struct AddressCase {
  const char* name;
  std::string url;
  bool accepted;
  std::string host, port, path;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class CalDavAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CalDavAddresses, ThisMachineIsDecidedOnTheParsedAddress) {
  const AddressCase& c = GetParam();
  pellary::testing::TempDir dir;
  writeFile(dir.path() / "caldav.conf", "url = " + c.url + "\nuser = me\npassword = pw\n");
  bool accepted = false;
  try {
    std::optional<DavConfig> config = readDavConfig(dir.path());
    accepted = config.has_value();
    if (config) DavAccount account(*config);  // no spelling escapes as anything else
  } catch (const AppError&) {
    accepted = false;
  }
  EXPECT_EQ(accepted, c.accepted);
  if (c.host.empty()) return;
  UrlParts p = urlParts(c.url);
  EXPECT_EQ(p.host, c.host);
  EXPECT_EQ(p.port, c.port);
  EXPECT_EQ(p.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, CalDavAddresses,
    ::testing::Values(AddressCase{"Loopback", "http://127.0.0.1:5232/alice/", true, "127.0.0.1", "5232", "/alice/"},
                      AddressCase{"ShortLoopback", "http://127.1:5232/alice/", true, "127.0.0.1", "5232", "/alice/"},
                      AddressCase{"OtherLoopback", "http://127.8.9.10:80/a/", true, "127.8.9.10", "80", "/a/"},
                      AddressCase{"Localhost", "http://LocalHost/dav/", true, "localhost", "80", "/dav/"},
                      AddressCase{"Ipv6Loopback", "http://[::1]:8/x/", true, "[::1]", "8", "/x/"},
                      AddressCase{"NameStartingWith127", "http://127.evil.invalid/alice/", false, "", "", ""},
                      AddressCase{"OtherMachine", "http://dav.example.org/alice/", false, "", "", ""},
                      AddressCase{"HttpsWithoutPort", "https://dav.example.org/alice/", true, "dav.example.org", "443",
                                  "/alice/"},
                      AddressCase{"NoPath", "https://dav.example.org", true, "dav.example.org", "443", "/"},
                      AddressCase{"NotAnAddress", "::::", false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalDavAnswers, HrefsOnAnotherOriginArePassedOverWithANote) {
  std::vector<std::string> notes;
  NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
  auto response = [](const std::string& href) {
    return "<response><href>" + href +
           "</href><propstat><prop><resourcetype><collection/>"
           "<C:calendar/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
  };
  const std::string body =
      "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" +
      response("/alice/cal/") + response("http://127.1:5232/alice/spelt/") + response("http://evil.example/steal/") +
      response("https://127.0.0.1:5232/alice/scheme/") + response("http://127.0.0.1:5233/alice/port/") +
      response("relative/") + "</multistatus>";
  Multistatus m = parseMultistatus(body, "http://127.0.0.1:5232/alice/");
  setNoteHandler(old);
  std::vector<std::string> hrefs;
  for (const DavResponse& r : m.responses) hrefs.push_back(r.href);
  EXPECT_EQ(hrefs, (std::vector<std::string>{"/alice/cal/", "/alice/spelt/"}));
  EXPECT_EQ(notes.size(), 4u);
}

// An href with a control character, written or escaped, names nothing a
// request may go to: passed over with a note, the others kept.
TEST(CalDavAnswers, HrefsWithControlCharactersArePassedOverWithANote) {
  std::vector<std::string> notes;
  NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
  std::string body = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">";
  for (const char* href :
       {"/alice/cal/a.ics", "/alice/cal/%00", "/alice/cal/x%00.ics", "/alice/cal/x&#13;&#10;y.ics",
        "/alice/cal/%1f.ics", "/alice/cal/%7F", "/alice/cal/x&#9;.ics", "http://127.0.0.1:5232/alice/%0a"})
    body += std::string("<response><href>") + href + "</href><status>HTTP/1.1 200 OK</status></response>";
  body += "</multistatus>";
  Multistatus m = parseMultistatus(body, "http://127.0.0.1:5232/alice/");
  setNoteHandler(old);
  ASSERT_EQ(m.responses.size(), 1u);
  EXPECT_EQ(m.responses[0].href, "/alice/cal/a.ics");
  EXPECT_EQ(notes.size(), 7u);
}

// A property counts only in a propstat whose status (before or after it)
// says 200; a value's text is whole, whatever pieces it comes in.
TEST(CalDavAnswers, PropertiesCountOnlyUnderTheirStatusAndTextIsWhole) {
  const std::string body =
      "<?xml version=\"1.0\"?>\n<!-- a comment -->\n"
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:response>"
      "<D:href> /alice/a.ics </D:href>"
      "<D:propstat><D:prop><D:getetag>\"1\"</D:getetag><C:calendar-data>BEGIN:<![CDATA[VCALENDAR\r\n<x>]]>"
      "&amp;Al&#105;ce<!-- not text --><D:b>END</D:b>\r\n</C:calendar-data></D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
      "<D:propstat><D:prop><D:displayname>Not found</D:displayname><D:getetag>\"2\"</D:getetag></D:prop>"
      "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
      "<D:propstat><D:status>HTTP/1.1 200 OK</D:status><D:prop><D:displayname> Mine </D:displayname>"
      "<C:calendar-home-set><D:href>/alice/</D:href><D:href>http://elsewhere/x/</D:href></C:calendar-home-set>"
      "<D:resourcetype><D:collection/><C:calendar/></D:resourcetype></D:prop></D:propstat>"
      "</D:response><D:sync-token> http://127.0.0.1:5232/sync/7 </D:sync-token>"
      "<D:response><D:href>/alice/gone.ics</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>"
      "</D:multistatus>\n";
  Multistatus m = parseMultistatus(body, "http://127.0.0.1:5232/alice/");
  ASSERT_EQ(m.responses.size(), 2u);
  const DavResponse& a = m.responses[0];
  EXPECT_EQ(a.href, "/alice/a.ics");
  EXPECT_EQ(a.etag, "\"1\"");
  EXPECT_EQ(a.displayName, "Mine");
  EXPECT_EQ(a.calendarData, "BEGIN:VCALENDAR\n<x>&AliceEND\n");
  EXPECT_EQ(a.homeSet, (std::vector<std::string>{"/alice/"}));
  EXPECT_TRUE(a.calendar);
  EXPECT_EQ(m.responses[1].status, 404);
  EXPECT_EQ(m.syncToken, "http://127.0.0.1:5232/sync/7");
}

// A value longer than the pieces the answer is read in comes whole, each
// line end (CR LF in a CDATA section as sent) read as one LF.
TEST(CalDavAnswers, ALongValueComesWholeWithEachLineEndOnce) {
  std::string sent, expected;
  for (int i = 0; i < 12000; ++i) {
    const std::string line = "DESCRIPTION:line " + std::to_string(i) + std::string(size_t(i % 7), '-');
    sent += line + "\r\n";
    expected += line + "\n";
  }
  for (const bool cdata : {true, false}) {
    const std::string body =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
        "<D:response><D:href>/alice/a.ics</D:href><D:propstat><D:prop><C:calendar-data>" +
        (cdata ? "<![CDATA[" + sent + "]]>" : sent) +
        "</C:calendar-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    Multistatus m = parseMultistatus(body, "http://127.0.0.1:5232/alice/");
    ASSERT_EQ(m.responses.size(), 1u);
    EXPECT_EQ(m.responses[0].calendarData == expected, true) << (cdata ? "in a CDATA section" : "as text");
  }
}

// An answer that is not whole and sound XML is refused, however far into it
// the fault lies; so is one nested past the parser's limit.
TEST(CalDavAnswers, AFaultAnywhereRefusesTheAnswer) {
  const std::string good =
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/alice/a.ics</D:href></D:response></D:multistatus>";
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<D:x>";
  for (int i = 0; i < 300; ++i) deep += "</D:x>";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"good", good},
      {"cut short", good.substr(0, good.size() - 5)},
      {"more after the end", good + "<D:more/>"},
      {"a fault after the responses", good.substr(0, good.size() - 16) + "<D:a></D:b></D:multistatus>"},
      {"nested too deep", "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/alice/a.ics</D:href>" + deep +
                              "</D:response></D:multistatus>"},
      {"another root", "<D:propfind xmlns:D=\"DAV:\"><D:response><D:href>/a/</D:href></D:response></D:propfind>"},
      {"a response without href", "<D:multistatus xmlns:D=\"DAV:\"><D:response/></D:multistatus>"},
      // Entities are never declared by a server, and never expanded here.
      {"an entity declared", "<?xml version=\"1.0\"?><!DOCTYPE D:multistatus [<!ENTITY a \"x\">]>" + good},
      {"an entity declared after a comment", "<!-- [ --><!DOCTYPE D:multistatus SYSTEM 'x>' [<!ENTITY a 'x'>]>" + good},
      {"an entity used undeclared",
       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/alice/&a;</D:href></D:response></D:multistatus>"},
  };
  for (const auto& c : cases) {
    const bool refused = errorOf([&] { parseMultistatus(c.second, "http://127.0.0.1:5232/alice/"); }) == kNetworkError;
    EXPECT_EQ(refused, std::string(c.first) != "good") << c.first;
  }
}

// --- a write pass: changes held and sent together -----------------------------------

// The account behind a proxy of the test's own that adds a round trip, and
// the write pass's record as the pass keeps it: each change noted before it
// is made, the notes synced before any change of theirs goes out.
class CalDavPass : public CalDav {
 protected:
  void SetUp() override {
    CalDav::SetUp();
    proxy = std::make_unique<pellary::testing::FaultProxy>(server.port());
    ASSERT_NE(proxy->port(), 0);
    proxy->setDelay(std::chrono::milliseconds(10));
    configure(proxy->proxied(server.home()), server.password());
  }
  void TearDown() override {
    platform::standins::stopWatching();
    platform::standins::setRecordSync(nullptr);
    platform::standins::setMarkingAgain(nullptr);
    CalDav::TearDown();
  }
  // Steps that add n all-day entries, "Entry 0" on 1 January 2027 and on, a day apart.
  static std::vector<std::function<void()>> addsOf(const Object& cal, int n) {
    std::vector<std::function<void()>> adds;
    for (int i = 0; i < n; ++i)
      adds.push_back([&cal, i] { addAllDay(cal, "Entry " + std::to_string(i), day(2027, 1, 1) + i); });
    return adds;
  }
  // Runs each step of a pass with its change noted; the pass's end makes what is held.
  void pass(const std::vector<std::function<void()>>& steps) {
    platform::standins::setRecordSync([this] { synced = noted.size(); });
    platform::standins::setMarkingAgain(
        [this](const platform::standins::Change& c) { lastMark[c.target.string()] = c.mark; });
    for (const auto& step : steps) {
      platform::standins::watchNextChange([this](const platform::standins::Change& c) {
        noted.push_back(c);
        lastMark[c.target.string()] = c.mark;
      });
      step();
    }
    platform::standins::stopWatching();
    try {
      platform::standins::makeHeldChanges();
    } catch (...) {
      platform::standins::setRecordSync(nullptr);
      throw;
    }
    platform::standins::setRecordSync(nullptr);
  }

  // Whether the next start would take the change last noted for target as
  // landed, as the write pass's record judges it: its last mark, unless that
  // says it was refused, differs from the server's state now.
  bool recordSaysLanded(const std::string& target) {
    registerOutlookMarks();
    auto it = lastMark.find(target);
    if (it == lastMark.end() || it->second == "refused") return false;
    return platform::standins::markOf(target) != it->second;
  }

  std::unique_ptr<pellary::testing::FaultProxy> proxy;
  std::vector<platform::standins::Change> noted;
  std::map<std::string, std::string> lastMark;  // each target's, noted or marked again
  size_t synced = 0;
};

// Entries added and then deleted in a pass go out several at a time, each
// noted before anything of its batch is sent, with the server's own ETag as
// the mark of a delete; the store reads back none of its own writes.
TEST_F(CalDavPass, ChangesGoOutSeveralInFlightEachNotedFirst) {
  Object cal = calendar();
  const std::string url = calendarURL();
  constexpr int kEntries = 24;
  const std::vector<std::function<void()>> adds = addsOf(cal, kEntries);
  pass(adds);
  EXPECT_EQ(synced, size_t(kEntries));
  EXPECT_EQ(serverItems(url).size(), size_t(kEntries));
  EXPECT_GT(proxy->mostAtOnce(), 1) << "the PUTs went one at a time";
  EXPECT_LE(proxy->mostAtOnce(), kMostInFlight);
  ASSERT_EQ(noted.size(), size_t(kEntries));
  for (const auto& c : noted) EXPECT_EQ(c.mark, "absent");
  // The next look finds the store's own writes as it wrote them: nothing is read back.
  int reports = proxy->requests("REPORT");
  EXPECT_EQ(obj(cal->call("Items"))->call("Count").toLong(), kEntries);
  EXPECT_EQ(proxy->requests("REPORT") - reports, 1);

  // A returning pass finds each entry and deletes it: the look of each find
  // waits for the deletes held, which go out together.
  reports = proxy->requests("REPORT");
  noted.clear();
  std::vector<std::function<void()>> deletes;
  for (int i = 0; i < kEntries; ++i)
    deletes.push_back([&, i] {
      Object found = findFirst(cal, "[Subject] = \"Entry " + std::to_string(i) + "\"");
      ASSERT_TRUE(found) << i;
      found->call("Delete");
    });
  pass(deletes);
  EXPECT_TRUE(serverItems(url).empty());
  EXPECT_EQ(proxy->requests("DELETE"), kEntries);
  ASSERT_EQ(noted.size(), size_t(kEntries));
  for (const auto& c : noted) EXPECT_EQ(c.mark.rfind("etag:\"", 0), 0u) << c.mark;
  // A look for each batch of deletes, not for each delete.
  EXPECT_LT(proxy->requests("REPORT") - reports, kEntries / 2);
  EXPECT_EQ(obj(cal->call("Items"))->call("Count").toLong(), 0);
}

// A server that closes each connection after its answer has each request in
// flight wait as a connection in its listen queue: a pass keeps few out at
// once (a small server's queue holds 5 or so), each on a connection of its own.
TEST_F(CalDavPass, OnAServerThatClosesEachConnectionFewGoAtOnce) {
  proxy->setCloseEach(true);
  Object cal = calendar();
  const std::string url = calendarURL();
  constexpr int kEntries = 24;
  const std::vector<std::function<void()>> adds = addsOf(cal, kEntries);
  const int connections = proxy->connections();
  pass(adds);
  EXPECT_EQ(serverItems(url).size(), size_t(kEntries));
  EXPECT_GT(proxy->mostAtOnce(), 1) << "the PUTs went one at a time";
  EXPECT_LE(proxy->mostAtOnce(), 4);
  EXPECT_GE(proxy->connections() - connections, kEntries);
}

// A request that fails ends the pass with its message once the others in
// flight are answered; the rest are never sent, and what was sent is stored.
TEST_F(CalDavPass, OneFailedRequestEndsThePassAfterThoseInFlight) {
  Object cal = calendar();
  constexpr int kEntries = 40;
  proxy->failAfterStored("PUT", ".ics", 1, pellary::testing::FaultProxy::Fault::GatewayTimeout);
  const std::vector<std::function<void()>> adds = addsOf(cal, kEntries);
  const std::string message = messageOf([&] { pass(adds); });
  EXPECT_NE(message.find("(504"), std::string::npos) << message;
  EXPECT_GT(proxy->mostAtOnce(), 1);
  EXPECT_LT(proxy->requests("PUT"), kEntries);
  EXPECT_EQ(size_t(proxy->requests("PUT")), serverItems(calendarURL()).size());
}

// Another client changes what a held change expects before it goes out: the
// server refuses it (412) as it would one change sent alone, nothing of the
// other client's is lost, and the pass's record never takes the refused
// change for one that landed (the next start's profile agrees with the
// server). A held delete of an item changed in nothing but its stamps still
// deletes it, as a delete made at once does.
TEST_F(CalDavPass, AChangeHeldMeetsAnotherClientsChange) {
  struct Case {
    const char* what;
    // "add", "save", "delete", "stamps" (a delete, the stamps changed) or
    // "add+save" (an add that lands, then a change of it with no mark of its own)
    const char* change;
    long error;        // 0: the pass ends well
    const char* told;  // part of the message or of the note; empty: nothing told
    bool landed;       // what the record takes the change for
  };
  const Case cases[] = {
      {"an item made where a held one goes", "add", kNetworkError, "another program's item", false},
      {"an item changed under a held change", "save", kObjectChanged, "changed by another program", false},
      // Kept as a delete made at once keeps it: the item is another program's now.
      {"an item changed under a held delete", "delete", 0, "another program changed it", true},
      {"an item's stamps changed under a held delete", "stamps", 0, "", true},
      {"an item changed under a held change of an entry just added", "add+save", kObjectChanged,
       "changed by another program", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeStore();
    lastMark.clear();
    const std::string change = c.change;
    Object cal = calendar();
    const std::string url = calendarURL();
    addAllDay(cal, "Fair " + change, day(2027, 5, 1));
    Object found = findFirst(cal, "[Subject] = \"Fair " + change + "\"");
    ASSERT_TRUE(found);
    std::string uid;
    std::vector<std::string> notes;
    NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
    std::string message;
    long error = 0;
    try {
      pass({[&] {
        Object item = found;
        if (change == "add" || change == "add+save") item = addAllDay(cal, "Second fair", day(2027, 6, 1));
        uid = item->call("EntryID").toString();
        const std::string itemURL = url + uid + ".ics";
        std::string ours = serverItems(url)[itemURL.substr(itemURL.find('/', 8))];
        const std::string theirs = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:" + uid +
                                   "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20270301\r\n"
                                   "SUMMARY:Theirs\r\nDESCRIPTION:Their stalls\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        // A change with no mark of its own goes out at once: the other
        // client's change comes between its look and its request.
        if (change == "add+save")
          proxy->callFirst("PUT", uid, 2, [this, itemURL, theirs, puts = std::make_shared<int>(0)](const std::string&) {
            if (++*puts == 2) otherClientPuts(itemURL, theirs);  // the change's, after the add's
          });
        if (change == "save" || change == "add+save") {
          put(item, "Body", "Stalls");
          item->call("Save");
        }
        if (change == "delete" || change == "stamps") found->call("Delete");
        if (change == "stamps") {
          const size_t at = ours.find("DTSTAMP:");
          ASSERT_NE(at, std::string::npos) << ours;
          ours.replace(at, ours.find('\r', at) - at, "DTSTAMP:20260102T030405Z");
          otherClientPuts(itemURL, ours);
        } else if (change != "add+save") {
          otherClientPuts(itemURL, theirs);
        }
      }});
    } catch (const AppError& e) {
      error = e.number();
      message = e.description();
    }
    setNoteHandler(old);
    EXPECT_EQ(error, c.error) << message;
    std::string told = message;
    for (const std::string& n : notes) told += "|" + n;
    if (*c.told)
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    else
      EXPECT_TRUE(told.empty()) << told;
    const auto items = serverItems(url);
    bool theirs = false;
    for (const auto& [href, text] : items) theirs = theirs || text.find("SUMMARY:Theirs") != std::string::npos;
    if (change == "stamps")
      EXPECT_TRUE(items.empty()) << "the item whose stamps alone changed was kept";
    else
      EXPECT_TRUE(theirs) << "the other client's item was overwritten or deleted";
    std::string target;
    for (const auto& [t, mark] : lastMark)
      if (t.ends_with("/" + uid + ".ics")) target = t;
    ASSERT_FALSE(target.empty()) << "no change noted for " << uid;
    EXPECT_EQ(recordSaysLanded(target), c.landed) << lastMark[target];
    for (const auto& [href, text] : items) otherClientDeletes(url + href.substr(href.rfind('/') + 1));
  }
}

}  // namespace
}  // namespace pellary::standins::outlook
