// The Outlook stand-in on CalDAV servers that differ from Radicale's ways:
// one without the sync-collection report, one that takes only a Digest
// login, one that answers in hostile ways (hrefs and ETags that would reach
// past one item or into a request's header). Radicale behind a proxy of the
// test's own plays each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "outlook_fixture.h"
#include "platform/errors.h"
#include "standins/outlook/caldav_files.h"
#include "support/dav_servers.h"
#include "support/fault_proxy.h"
#include "support/fixtures.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;
namespace {

using pellary::testing::FaultProxy;

class CalDavBehindProxy : public OutlookTest {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    if (!pellary::testing::davServerInstalled(pellary::testing::DavKind::Radicale))
      GTEST_SKIP() << "Radicale is not installed";
    ASSERT_TRUE(server.start()) << "Radicale did not start";
    proxy = std::make_unique<FaultProxy>(server.port());
    ASSERT_NE(proxy->port(), 0);
  }
  void TearDown() override {
    OutlookTest::TearDown();
    proxy.reset();
    server.stop();
  }
  void configure() {
    closeStore();
    writeFile(standins() / "Outlook" / "caldav.conf", "url = " + proxy->proxied(server.home()) + "\nuser = " +
                                                          server.user() + "\npassword = " + server.password() + "\n");
  }
  std::string calendarURL() {
    const std::string id = calendar()->call("EntryID").toString();
    EXPECT_EQ(id.rfind("CALDAV:", 0), 0u) << id;
    return server.origin() + id.substr(7);
  }
  std::map<std::string, std::string> serverItems(const std::string& collectionURL) {
    return pellary::testing::calendarResources(collectionURL, server.user(), server.password());
  }
  // Adds two entries, changes one, deletes the other: what the server holds after.
  void writeChangeRemove(Object cal, const std::string& url, const std::string& what) {
    Object fair = addAllDay(cal, "Fair", day(2027, 5, 1));
    Object market = addAllDay(cal, "Market", day(2027, 5, 2));
    ASSERT_EQ(serverItems(url).size(), 2u) << what;
    closeStore();
    cal = calendar();
    Object found = findFirst(cal, "[Subject] = \"Fair\"");
    ASSERT_TRUE(found) << what;
    put(found, "Subject", "Spring fair");
    ASSERT_EQ(errorOf([&] { found->call("Save"); }), 0) << what;
    Object gone = findFirst(cal, "[Subject] = \"Market\"");
    ASSERT_TRUE(gone) << what;
    ASSERT_EQ(errorOf([&] { gone->call("Delete"); }), 0) << what;
    const std::map<std::string, std::string> items = serverItems(url);
    ASSERT_EQ(items.size(), 1u) << what;
    EXPECT_NE(items.begin()->second.find("SUMMARY:Spring fair"), std::string::npos) << what;
    closeStore();
    EXPECT_EQ(obj(calendar()->call("Items"))->call("Count").toLong(), 1) << what;
  }

  pellary::testing::RadicaleServer server;
  std::unique_ptr<FaultProxy> proxy;
};

std::string answer(const std::string& status, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// However a server says it has no sync-collection report, the calendar is
// listed whole instead, the report is asked for once, and nothing says
// access was refused.
TEST_F(CalDavBehindProxy, ACalendarIsListedWholeWhereTheServerHasNoSyncReport) {
  struct Case {
    const char* what;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // As SabreDAV 1.8 answers.
      {"403 ReportNotSupported",
       answer("403 Forbidden", "application/xml; charset=utf-8",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
              "xmlns:s=\"http://sabredav.org/ns\"><d:supported-report/><s:exception>Sabre_DAV_Exception_"
              "ReportNotSupported</s:exception><s:message>The {DAV:}sync-collection REPORT is not supported "
              "on this url.</s:message></d:error>")},
      {"501", answer("501 Not Implemented", "text/plain", "No such report\n")},
      {"405", answer("405 Method Not Allowed", "text/plain", "")},
      {"400", answer("400 Bad Request", "text/plain", "Unknown report\n")},
      {"415", answer("415 Unsupported Media Type", "text/plain", "")},
      {"207 without a token", answer("207 Multi-Status", "application/xml",
                                     "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"></multistatus>")},
  };
  int slug = 0;
  for (const Case& c : cases) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    proxy->setGate([asked, reply = c.answer](FaultProxy::Seen& r) -> std::string {
      if (r.method != "REPORT" || r.body.find("sync-collection") == std::string::npos) return {};
      ++*asked;
      return reply;
    });
    const std::string url = server.makeCalendar("c" + std::to_string(++slug), "Listed whole");
    ASSERT_FALSE(url.empty());
    writeFile(standins() / "Outlook" / "caldav.conf", "url = " + proxy->proxied(url) + "\nuser = " + server.user() +
                                                          "\npassword = " + server.password() + "\n");
    closeStore();
    std::vector<std::string> notes;
    NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
    const std::string message = messageOf([&] { writeChangeRemove(calendar(), url, c.what); });
    setNoteHandler(old);
    EXPECT_EQ(message, "") << c.what;
    EXPECT_EQ(message.find("refused access"), std::string::npos) << c.what;
    // Once for each account made: the store was opened three times.
    EXPECT_LE(*asked, 3) << c.what;
    EXPECT_GE(*asked, 1) << c.what;
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("no sync-collection report") != std::string::npos;
    })) << c.what;
  }
  // A refusal that is one stays one.
  proxy->setGate([](FaultProxy::Seen& r) -> std::string {
    if (r.method != "REPORT") return {};
    return answer("403 Forbidden", "text/plain", "Not yours\n");
  });
  configure();
  EXPECT_NE(messageOf([&] { obj(calendar()->call("Items"))->call("Count"); }).find("refused access"),
            std::string::npos);
}

// A server that asks for a Digest login gets one, and every request body
// goes again with the login after the server's challenge.
TEST_F(CalDavBehindProxy, AServerThatTakesOnlyDigestGetsADigestLogin) {
  auto challenges = std::make_shared<std::atomic<int>>(0);
  proxy->setGate(FaultProxy::digestLogin(server.user(), server.password(), challenges));
  configure();
  Object cal = calendar();
  const std::string url = calendarURL();
  writeChangeRemove(cal, url, "Digest");
  EXPECT_GT(*challenges, 0);
  for (const auto& [href, text] : serverItems(url)) EXPECT_NE(text.find("END:VCALENDAR"), std::string::npos) << href;

  // The server's nonce is kept: a store meets a challenge once for each of
  // its transfer handles, not once for each request.
  closeStore();
  *challenges = 0;
  const int before = proxy->requests();
  Object again = calendar();
  for (int i = 0; i < 20; ++i) addAllDay(again, "Day " + std::to_string(i), day(2027, 6, 1) + i);
  EXPECT_EQ(serverItems(url).size(), 21u);
  EXPECT_LE(*challenges, 1 + kMostInFlight) << "of " << proxy->requests() - before << " requests";

  // A wrong password is still told as one.
  closeStore();
  writeFile(standins() / "Outlook" / "caldav.conf",
            "url = " + proxy->proxied(server.home()) + "\nuser = " + server.user() + "\npassword = wrong\n");
  EXPECT_NE(messageOf([&] { calendar(); }).find("refused the user name or password"), std::string::npos);
}

// A server that takes Basic is asked without a login once; from then on
// Basic goes with every request, without a round of its own.
TEST_F(CalDavBehindProxy, ABasicLoginIsLearntFromTheFirstChallenge) {
  auto bare = std::make_shared<std::atomic<int>>(0);
  proxy->setGate([bare](FaultProxy::Seen& r) -> std::string {
    if (r.field("authorization").empty()) ++*bare;
    return {};
  });
  configure();
  Object cal = calendar();
  for (int i = 0; i < 6; ++i) addAllDay(cal, "Entry " + std::to_string(i), day(2027, 1, 1) + i);
  closeStore();
  EXPECT_EQ(obj(calendar()->call("Items"))->call("Count").toLong(), 6);
  // One request without a login for each account the store made.
  EXPECT_LE(*bare, 2) << "of " << proxy->requests() << " requests";
  EXPECT_GE(*bare, 1);
}

// --- hostile listings -----------------------------------------------------------------

// The listing answers of the calendar as the server gave them, rewritten.
FaultProxy::Gate rewriteListings(pellary::testing::DavServer& server,
                                 const std::function<std::string(const std::string&)>& rewrite) {
  return [&server, rewrite](FaultProxy::Seen& r) -> std::string {
    if (r.method != "REPORT" && !(r.method == "PROPFIND" && r.field("depth") == "1")) return {};
    std::vector<std::string> headers = {"Depth: " + r.field("depth"), "Content-Type: application/xml"};
    const pellary::testing::DavReply real = server.request(r.method, server.origin() + r.target, r.body, headers);
    if (real.status != 207) return {};
    return answer("207 Multi-Status", "application/xml; charset=utf-8", rewrite(real.body));
  };
}

// Whether each request to the calendar's items went to one item directly
// inside it, and what went elsewhere.
std::vector<std::string> requestsOutsideOneItem(const std::vector<std::string>& lines,
                                                const std::string& calendarPath) {
  std::vector<std::string> outside;
  for (const std::string& line : lines) {
    const std::string method = line.substr(0, line.find(' '));
    const std::string target = line.substr(line.find(' ') + 1);
    if (method != "PUT" && method != "DELETE" && method != "GET") continue;
    std::string name = target.rfind(calendarPath, 0) == 0 ? target.substr(calendarPath.size()) : "";
    for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const bool one = !name.empty() && name != "." && name != ".." && name != "%2E%2E" &&
                     name.find('/') == std::string::npos && name.find("%2F") == std::string::npos &&
                     !std::regex_search(name, std::regex("%[01][0-9A-F]|%7F|[\\x00-\\x1f]"));
    if (!one) outside.push_back(line);
  }
  return outside;
}

struct HostileListing {
  const char* name;
  // Rewrites the calendar's listing (getetag answers) or adds responses to it.
  std::function<std::string(const std::string& body, const std::string& calendarPath)> rewrite;
  bool etagsUnfit = true;  // no version of an item can be stated: nothing is changed or deleted
};
void PrintTo(const HostileListing& c, std::ostream* os) { *os << c.name; }

std::string withEtags(const std::string& body, const std::string& tail) {
  return std::regex_replace(body, std::regex("(getetag>)\"([^\"<]*)\"(</)"), "$1\"$2\"" + tail + "$3");
}
std::string withResponses(const std::string& body, const std::string& calendarPath,
                          const std::vector<std::string>& names) {
  std::string more;
  for (const std::string& n : names)
    more += "<D:response xmlns:D=\"DAV:\"><D:href>" + calendarPath + n +
            "</D:href><D:propstat><D:prop><D:getetag>\"x1\"</D:getetag></D:prop><D:status>HTTP/1.1 200 "
            "OK</D:status></D:propstat></D:response>";
  const size_t end = body.rfind("</");
  return end == std::string::npos ? body : body.substr(0, end) + more + body.substr(end);
}

const HostileListing kHostileListings[] = {
    {"LineBreakInETag",
     [](const std::string& b, const std::string&) { return withEtags(b, "&#13;&#10;X-Injected: 1"); }},
    {"SmuggledRequestInETag",
     [](const std::string& b, const std::string&) {
       return withEtags(b, "&#13;&#10;&#13;&#10;DELETE /alice/other/ HTTP/1.1&#13;&#10;Host: 127.0.0.1&#13;&#10;");
     }},
    {"TabInETag", [](const std::string& b, const std::string&) { return withEtags(b, "&#9;x"); }},
    // A bare tag is the entity tag it plainly is: everything goes by it, quoted.
    {"UnquotedETag",
     [](const std::string& b, const std::string&) {
       return std::regex_replace(b, std::regex("(getetag>)\"([^\"<]*)\"(</)"), "$1$2$3");
     },
     false},
    {"HrefsReachingPastOneItem",
     [](const std::string& b, const std::string& cal) {
       return withResponses(b, cal,
                            {"%00", "x%00.ics", "%0D%0AX-Injected:%201", "%7F.ics", "..", ".", "%2E%2E", "a/b.ics",
                             "..%2Fother%2Fx.ics", "x%0A.ics", ""});
     },
     false},
};

class CalDavHostileListings : public CalDavBehindProxy, public ::testing::WithParamInterface<HostileListing> {};

// Whatever the listing says, entries are added, changed and deleted with
// requests to one item directly inside the calendar each, no header of the
// server's making, and nothing deleted whose version the server never stated.
TEST_P(CalDavHostileListings, NeverReachPastOneItemOrIntoAHeader) {
  const HostileListing& c = GetParam();
  configure();
  Object cal = calendar();
  const std::string url = calendarURL();
  const std::string path = server.hrefOf(url);
  addAllDay(cal, "Fair", day(2027, 5, 1));
  addAllDay(cal, "Market", day(2027, 5, 2));
  // Another calendar beside it, which an href past the calendar would reach.
  const std::string other = server.makeCalendar("other", "Other");
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(server.put(other + "keep.ics",
                         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:keep\r\nDTSTAMP:"
                         "20260101T000000Z\r\nDTSTART;VALUE=DATE:20270301\r\nSUMMARY:Keep\r\nEND:VEVENT\r\n"
                         "END:VCALENDAR\r\n"));
  auto injected = std::make_shared<std::atomic<int>>(0);
  proxy->setGate([injected, listings = rewriteListings(server, [&](const std::string& body) {
                              return c.rewrite(body, path);
                            })](FaultProxy::Seen& r) {
    for (const auto& [name, value] : r.fields)
      if (name.find("injected") != std::string::npos || value.find("Injected") != std::string::npos) ++*injected;
    return listings(r);
  });

  closeStore();
  cal = calendar();
  ASSERT_EQ(calendarURL(), url);
  std::vector<std::string> notes;
  NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
  // Each step on its own: one refused leaves the others to be tried.
  errorOf([&] {
    if (Object gone = findFirst(cal, "[Subject] = \"Market\"")) gone->call("Delete");
  });
  errorOf([&] {
    if (Object found = findFirst(cal, "[Subject] = \"Fair\"")) {
      put(found, "Subject", "Spring fair");
      found->call("Save");
    }
  });
  errorOf([&] { addAllDay(cal, "Carnival", day(2027, 2, 8)); });
  setNoteHandler(old);

  EXPECT_EQ(requestsOutsideOneItem(proxy->requestLines(), path), std::vector<std::string>{});
  for (const std::string& line : proxy->requestLines()) EXPECT_EQ(line.find("Injected"), std::string::npos) << line;
  EXPECT_EQ(*injected, 0) << "a header of the server's making was sent";
  // The other calendar and its item, and the calendar itself, stand.
  EXPECT_EQ(serverItems(other).size(), 1u);
  const std::map<std::string, std::string> items = serverItems(url);
  std::string all;
  for (const auto& [href, text] : items) all += text;
  EXPECT_NE(all.find("SUMMARY:Carnival"), std::string::npos);
  if (c.etagsUnfit) {
    EXPECT_EQ(proxy->requests("DELETE"), 0);
    EXPECT_NE(all.find("SUMMARY:Market"), std::string::npos);
    EXPECT_NE(all.find("SUMMARY:Fair"), std::string::npos);
  } else {
    EXPECT_EQ(all.find("SUMMARY:Market"), std::string::npos);
    EXPECT_NE(all.find("SUMMARY:Spring fair"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, CalDavHostileListings, ::testing::ValuesIn(kHostileListings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellary::standins::outlook
