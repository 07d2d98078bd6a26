// The Outlook stand-in on the CalDAV accounts people have: each server the
// tests can start, every address form a user pastes, an e-mail address as the
// user name, a self-signed certificate, a refusal with the server's reason.
// What is left on the server is read back with the python caldav library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "fake_server.h"
#include "outlook_fixture.h"
#include "platform/errors.h"
#include "standins/outlook/caldav_files.h"
#include "support/dav_servers.h"

namespace pellary::standins::outlook {
namespace {

using pellary::testing::DavKind;
using pellary::testing::DavServer;

std::string uidOf(const Object& item) { return item->call("EntryID").toString(); }

class CalDavAccounts : public OutlookTest, public ::testing::WithParamInterface<DavKind> {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    if (!pellary::testing::davServerInstalled(GetParam()))
      GTEST_SKIP() << pellary::testing::davKindName(GetParam()) << " is not installed";
  }
  void TearDown() override {
    OutlookTest::TearDown();
    server.reset();
  }
  DavServer& startServer(const std::string& user = "alice") {
    server = pellary::testing::makeDavServer(GetParam(), user, "secret");
    EXPECT_TRUE(server && server->start()) << pellary::testing::davKindName(GetParam()) << " did not start";
    return *server;
  }
  void configure(const std::string& url, const std::string& more = "") {
    closeStore();
    writeFile(standins() / "Outlook" / "caldav.conf",
              "url = " + url + "\nuser = " + server->user() + "\npassword = " + server->password() + "\n" + more);
  }
  // The calendar a folder is, as an address of the server.
  std::string urlOf(const Object& folder) {
    const std::string id = folder->call("EntryID").toString();
    EXPECT_EQ(id.rfind("CALDAV:", 0), 0u) << id;
    return server->origin() + id.substr(7);
  }
  pellary::testing::LibraryRead library() {
    return pellary::testing::readWithCaldavLibrary(server->principal(), server->user(), server->password(),
                                                   server->certificateFile());
  }
  // Where the library finds an event of this UID: the calendar's URL path; empty when nowhere.
  std::vector<std::string> calendarsHolding(const std::string& uid) {
    std::vector<std::string> out;
    pellary::testing::LibraryRead read = library();
    EXPECT_TRUE(read.ok()) << read.error;
    for (const auto& c : read.calendars)
      if (c.byUid(uid)) out.push_back(server->hrefOf(c.url));
    return out;
  }

  std::unique_ptr<DavServer> server;
};

// Each address leads to the user's calendars; the address of one calendar
// makes it the only one, and nothing is made inside it.
TEST_P(CalDavAccounts, AnyAddressAUserPastesReachesTheirCalendars) {
  DavServer& s = startServer();
  const std::string work = s.makeCalendar("work", "Work");
  ASSERT_FALSE(work.empty());
  struct Form {
    const char* name;
    std::string url;
    bool one;
  };
  const std::vector<Form> forms = {{"root", s.root(), false},
                                   {"well-known", s.wellKnown(), false},
                                   {"principal", s.principal(), false},
                                   {"home", s.home(), false},
                                   {"one calendar", work, true}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    configure(f.url);
    Object top = obj(obj(nameSpace()->call("Folders"))->call("Item", {Variant(int32_t(1))}));
    std::vector<std::string> names;
    Object folders = obj(top->call("Folders"));
    for (int32_t i = 1; i <= folders->call("Count").toLong(); ++i) {
      Object folder = obj(folders->call("Item", {Variant(i)}));
      if (folder->call("DefaultItemType").toLong() == itemtype::Appointment)
        names.push_back(folder->call("Name").toString());
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "Work"), 1) << ::testing::PrintToString(names);
    if (f.one) {
      EXPECT_EQ(names, std::vector<std::string>{"Work"});
      Object cal = calendar();
      EXPECT_EQ(s.hrefOf(urlOf(cal)), s.hrefOf(work));
      Object entry = addAllDay(cal, "Cup final", day(2027, 5, 22));
      EXPECT_EQ(calendarsHolding(uidOf(entry)), std::vector<std::string>{s.hrefOf(work)});
      // Nothing can be made beside the one calendar, let alone inside it.
      EXPECT_NE(errorOf([&] { folders->call("Add", {Variant("Other"), Variant(int32_t(9))}); }), 0);
    }
  }
  // No calendar was made by any of the runs: the home holds what it held.
  pellary::testing::LibraryRead read = library();
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.calendars.size(), s.presetCalendars().size() + 1) << "calendars made on the way";
}

// An e-mail address as the user name: the folder saved by the first run is
// found again by the second and third, whatever spelling the server uses.
TEST_P(CalDavAccounts, AnEmailAddressAsUserNameHoldsRunAfterRun) {
  DavServer& s = startServer("alice@example.org");
  configure(s.home());
  Object cal = calendar();
  const std::string saved = cal->call("EntryID").toString();
  Object first = addAllDay(cal, "Carnival", day(2027, 2, 8));
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    closeStore();
    Object again;
    ASSERT_EQ(errorOf([&] { again = obj(nameSpace()->call("GetFolderFromID", {Variant(saved)})); }), 0);
    ASSERT_TRUE(again);
    if (run == 2) addAllDay(again, "Fair", day(2027, 5, 1));
    if (run == 3) {
      Object found = findFirst(again, "[EntryID] = \"" + uidOf(first) + "\"");
      ASSERT_TRUE(found);
      found->call("Delete");
    }
  }
  pellary::testing::LibraryRead read = library();
  ASSERT_TRUE(read.ok()) << read.error;
  std::vector<std::string> summaries;
  for (const auto& c : read.calendars)
    for (const auto& e : c.events) summaries.push_back(e.summary);
  EXPECT_EQ(summaries, std::vector<std::string>{"Fair"});
}

// What another client did to an entry of ours decides whether a delete
// takes it: nothing, or only its stamps, and it goes; any other property,
// and it stays, with a note. The server's own way of storing an item is no
// change.
TEST_P(CalDavAccounts, AnEntryAnotherClientChangedIsNeverDeleted) {
  DavServer& s = startServer();
  configure(s.home());
  struct Case {
    const char* name;
    std::function<std::string(std::string)> edit;  // the other client's change of the stored text
    bool deleted;
  };
  auto insert = [](const std::string& line) {
    return [line](std::string text) { return text.insert(text.find("END:VEVENT"), line + "\r\n"); };
  };
  const std::vector<Case> cases = {
      {"untouched", nullptr, true},
      {"stamps",
       [](std::string text) {
         for (const char* name : {"DTSTAMP:", "LAST-MODIFIED:"}) {
           const size_t at = text.find(name);
           if (at != std::string::npos) text.replace(at + std::strlen(name), 16, "20300101T000000Z");
         }
         return text;
       },
       true},
      {"place", insert("LOCATION:Market square"), false},
      {"alarm", insert("BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Go\r\nTRIGGER:-PT1H\r\nEND:VALARM"), false},
      {"guest", insert("ATTENDEE;CN=Tom:mailto:tom@example.org"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeStore();
    Object entry = addAllDay(calendar(), std::string("Fair ") + c.name, day(2027, 5, 1));
    const std::string uid = uidOf(entry);
    const std::string url = urlOf(calendar()) + uid + ".ics";
    if (c.edit) {
      pellary::testing::DavReply stored = s.request("GET", url);
      ASSERT_TRUE(stored.ok()) << stored.status;
      std::string text = stored.body;
      if (text.find("\r\n") == std::string::npos)
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
      ASSERT_TRUE(s.put(url, c.edit(text)));
    }
    closeStore();  // a later run reads it afresh
    std::vector<std::string> notes;
    NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
    Object found = findFirst(calendar(), "[EntryID] = \"" + uid + "\"");
    ASSERT_TRUE(found);
    EXPECT_EQ(errorOf([&] { found->call("Delete"); }), 0);
    setNoteHandler(old);
    EXPECT_EQ(calendarsHolding(uid).empty(), c.deleted);
    EXPECT_EQ(notes.size(), c.deleted ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavAccounts, ::testing::ValuesIn(pellary::testing::davKinds()),
                         [](const auto& info) { return pellary::testing::davKindName(info.param); });

// Messages a user can act on: the server's reason, what to do about a
// certificate, and never the password.
class CalDavMessages : public OutlookTest {
 protected:
  void configure(const std::string& url, const std::string& more = "") {
    closeStore();
    writeFile(standins() / "Outlook" / "caldav.conf", "url = " + url + "\n" + more);
  }
};

// The server's reason shows as plain text; a status it gives without words
// (or with words of its own making) says what it means to the user.
TEST_F(CalDavMessages, EachStatusSaysWhatItMeansAndTheReasonIsPlainText) {
  struct Case {
    const char* status;
    std::string more, body;
    std::vector<std::string> shown, hidden;
  };
  const std::string html = "<html><body><h1>Over quota</h1>\x01<p>Mailbox full</p></body></html>";
  const std::vector<Case> cases = {
      {"500 Internal Server Error", "", html, {"(500: Over quota Mailbox full)"}, {"<"}},
      {"507 Insufficient Storage",
       "",
       "append_setup() failed",
       {"no room left", "the account on the server is full"},
       {"append_setup"}},
      {"507 Insufficient Storage", "", html, {"the account on the server is full"}, {"<"}},
      {"413 Payload Too Large", "", "", {"(413)", "takes no item this large"}, {}},
      {"423 Locked", "", "", {"(423)", "locked on the server"}, {}},
      {"429 Too Many Requests", "Retry-After: 120\r\n", "", {"busy (429)", "wait 120 seconds"}, {}},
      {"503 Service Unavailable",
       "Retry-After: Fri, 31 Dec 2027 23:59:59 GMT\r\n",
       "",
       {"busy (503)"},
       {"wait", "GMT"}},
  };
  for (const Case& c : cases) {
    FakeServer server("HTTP/1.1 " + std::string(c.status) + "\r\nContent-Type: text/html\r\n" + c.more +
                      "Content-Length: " + std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
    configure("http://127.0.0.1:" + std::to_string(server.port()) + "/alice/", "user = alice\npassword = secret\n");
    const std::string message = messageOf([&] { calendar(); });
    for (const std::string& s : c.shown) EXPECT_NE(message.find(s), std::string::npos) << c.status << ": " << message;
    for (const std::string& s : c.hidden) EXPECT_EQ(message.find(s), std::string::npos) << c.status << ": " << message;
  }
}

TEST_F(CalDavMessages, APasswordInsideTheAddressIsNeverShown) {
  FakeServer server("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/alice/";
  url.insert(url.find("//") + 2, "alice:hunter2@");
  configure(url);
  std::optional<DavConfig> config = readDavConfig(standins() / "Outlook");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->user, "alice");
  EXPECT_EQ(config->password, "hunter2");
  EXPECT_EQ(config->url.find("hunter2"), std::string::npos) << config->url;
  std::vector<std::string> notes;
  NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
  const std::string message = messageOf([&] { calendar(); });
  setNoteHandler(old);
  EXPECT_NE(message.find("(500)"), std::string::npos) << message;
  for (const std::string& text : notes) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
}

// An address that cannot be read, with a password in it that holds '@', a
// space, ':' or '/': no three characters of the password show in the message
// or in any note.
TEST_F(CalDavMessages, NoPartOfAPasswordShowsWhateverTheAddress) {
  struct Case {
    std::string url, password;
  };
  const std::vector<Case> cases = {
      {"https://user:p@5s w0rd@dav.example.org:84x3/cal/", "p@5s w0rd"},
      {"https://user:p@55@dav.example.org:84x3/cal/", "p@55"},
      {"https://user:s3:cr@t/x9@dav.example.org/cal/ x", "s3:cr@t/x9"},
      {"https://user:a/b c7@dav.example.org:99999/", "a/b c7"},
      {"http://me:pa 5s/w0rd@127.0.0.1:5232/alice/%zz x", "pa 5s/w0rd"},
      {"user:hunt3r@2 x@dav.example.org/cal/", "hunt3r@2 x"},
      {"https://al ice:5ecr3t@@dav.example.org/cal/", "5ecr3t@"},
      {"https://me:9q@dav.example.org/al@ce/ 84x3", "9q@"},
  };
  for (const Case& c : cases) {
    configure(c.url, "user = me\n");
    std::vector<std::string> notes;
    NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
    const std::string message = messageOf([&] { calendar(); });
    setNoteHandler(old);
    EXPECT_FALSE(message.empty()) << c.url;
    for (size_t at = 0; at + 3 <= c.password.size(); ++at) {
      const std::string part = c.password.substr(at, 3);
      EXPECT_EQ(message.find(part), std::string::npos) << c.url << " shows \"" << part << "\": " << message;
      for (const std::string& note : notes) EXPECT_EQ(note.find(part), std::string::npos) << c.url << ": " << note;
    }
  }
}

TEST_F(CalDavMessages, ASelfSignedCertificateIsTrustedOnlyWhenNamed) {
  if (!pellary::testing::davServerInstalled(DavKind::Radicale)) GTEST_SKIP() << "Radicale is not installed";
  pellary::testing::RadicaleServer server("alice", "secret", pellary::testing::Transport::Https);
  ASSERT_TRUE(server.start()) << "Radicale did not start with TLS";
  const std::string account = "user = alice\npassword = secret\n";
  configure(server.home(), account);
  const std::string message = messageOf([&] { calendar(); });
  EXPECT_NE(message.find("does not trust"), std::string::npos) << message;
  EXPECT_NE(message.find("cafile = "), std::string::npos) << message;

  configure(server.home(), account + "cafile = " + server.certificateFile() + "\n");
  Object entry;
  ASSERT_EQ(errorOf([&] { entry = addAllDay(calendar(), "Fair", day(2027, 5, 1)); }), 0);
  pellary::testing::LibraryRead read = pellary::testing::readWithCaldavLibrary(
      server.principal(), server.user(), server.password(), server.certificateFile());
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.calendars.size(), 1u);
  EXPECT_TRUE(read.calendars[0].byUid(uidOf(entry)));

  configure(server.home(), account + "cafile = " + (standins() / "missing.pem").string() + "\n");
  EXPECT_NE(messageOf([&] { calendar(); }).find("is no readable file"), std::string::npos);
}

// Hrefs are compared in one spelling, whichever the server or an older run used.
TEST(CalDavHrefs, EverySpellingOfOnePathReadsTheSame) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/alice%40example.org/cal/", "/alice@example.org/cal/"},
      {"/alice@example.org/cal/", "/alice@example.org/cal/"},
      {"/a%2fb/", "/a%2Fb/"},  // an escaped slash stays part of the name
      {"/Caf%c3%a9/", "/Caf%C3%A9/"},
      {"/Café/", "/Caf%C3%A9/"},
      {"/with space/", "/with%20space/"},
      {"/100%/", "/100%25/"},
      {"/%7euser/", "/~user/"},
      {"/cal/x%00.ics", "/cal/x%00.ics"},  // NUL stays escaped: it never cuts the name short
      {"/cal/%0d%0a", "/cal/%0D%0A"},
  };
  for (const auto& [given, canonical] : cases) EXPECT_EQ(canonicalHref(given), canonical) << given;
}

// What a request may go to, and what an If-Match may carry.
TEST(CalDavHrefs, OnlyOneItemAndASoundEntityTagAreSent) {
  for (const char* name : {"a.ics", "Caf%C3%A9.ics", "x%25.ics", "..a", "@"}) EXPECT_TRUE(oneSegment(name)) << name;
  for (const char* name : {"", ".", "..", "a/b.ics", "a/", "x%00.ics", "%0D%0A", "x%7F", "..%2Fother", "a%5Cb", "a\\b"})
    EXPECT_FALSE(oneSegment(name)) << name;
  for (const char* tag : {"\"1\"", "W/\"abc\"", "\"\"", "\"caf\xC3\xA9\"", "\"a-b/c\""})
    EXPECT_TRUE(validEntityTag(tag)) << tag;
  for (const char* tag :
       {"", "1", "\"", "\"a\r\nX: 1\"", "\"a\"\r\n", "\"a b\"", "\"a\tb\"", "w/\"a\"", "\"a\"b\"", "W/", "\"a\x7F\""})
    EXPECT_FALSE(validEntityTag(tag)) << tag;
}

}  // namespace
}  // namespace pellary::standins::outlook
