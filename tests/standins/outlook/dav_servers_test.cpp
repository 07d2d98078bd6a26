// The CalDAV servers the Outlook stand-in's tests run on, and the python
// caldav library that reads back what is on them: each server starts with the
// user the tests log in as, answers at the addresses the fixture gives, and
// keeps what another client stores there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/dav_servers.h"

namespace pellary::testing {
namespace {

// One all-day event whose SUMMARY holds an escaped comma and whose CATEGORIES has two values. The
// checks below expect the library to give "Pi day, twice" while the raw text keeps the backslash.
// Lines end in CRLF, as iCalendar has them.
const char* const kItem =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellary//Fixture//EN\r\nBEGIN:VEVENT\r\nUID:pi-day-1\r\n"
    "DTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20270314\r\nSUMMARY:Pi day\\, twice\r\n"
    "CATEGORIES:Holiday,Fun\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Servers differ in whether they spell '@' in a path as %40.
std::string decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Decoding needs two characters after the '%'. For example, "alice%40example.org" turns "40"
    // read as hex into 64, which is '@'. A '%' too near the end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      // Skips the two digits just consumed; the loop's ++i steps past the '%'.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The href of one property in a PROPFIND answer, e.g. current-user-principal.
std::string hrefProperty(const DavServer& server, const std::string& url, const std::string& property) {
  // A Depth 0 PROPFIND that asks only for the named property. The property's prefix must be D: or
  // C:, the two namespaces the propfind body binds.
  DavReply r = server.request("PROPFIND", url,
                              "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" "
                              "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><" +
                                  property + "/></D:prop></D:propfind>",
                              {"Depth: 0", "Content-Type: application/xml"});
  // EXPECT rather than ASSERT, because the helper returns a value. On a wrong status, the body is
  // still searched and an empty or odd href fails the caller's comparison.
  EXPECT_EQ(r.status, 207) << url << "\n" << r.body;
  // The element is looked up by its local name, the part after the colon. For example,
  // "C:calendar-home-set" becomes "calendar-home-set".
  const std::string local = property.substr(property.find(':') + 1);
  size_t pos = 0, begin = 0, end = 0, at = 0, hb = 0, he = 0;
  // An empty string when the property is absent, so the caller's EXPECT_EQ shows an empty href
  // against the expected one.
  if (!xmlElement(r.body, local, pos, begin, end)) return {};
  const std::string content = r.body.substr(begin, end - begin);
  // Only the first href inside the property's element is taken.
  if (!xmlElement(content, "href", at, hb, he)) return {};
  return xmlText(content.substr(hb, he - hb));
}

// Gives nullptr only when the kind is not installed, which callers turn into a skip. A server that
// fails to start is still returned after the failure is recorded, so the checks that follow fail
// rather than skip. Every server gets the same fixed password, read back through password().
std::unique_ptr<DavServer> started(DavKind kind, const std::string& user, Transport transport) {
  if (!davServerInstalled(kind)) return nullptr;
  std::unique_ptr<DavServer> server = makeDavServer(kind, user, "s3cret pass", transport);
  if (server && !server->start()) ADD_FAILURE() << davKindName(kind) << " did not start";
  return server;
}

class DavServerTest : public ::testing::TestWithParam<DavKind> {};

// Names each instance after its kind, so a failing kind shows in the test's name.
std::string kindName(const ::testing::TestParamInfo<DavKind>& info) { return davKindName(info.param); }

TEST_P(DavServerTest, TheAddressesLeadToTheUsersPrincipalAndHome) {
  const DavKind kind = GetParam();
  // A user with '@' as well as a plain one, because servers differ in how they write '@' in paths.
  // Each user gets a freshly started server.
  for (const std::string user : {"alice", "alice@example.org"}) {
    SCOPED_TRACE(user);
    std::unique_ptr<DavServer> server = started(kind, user, Transport::Http);
    // GTEST_SKIP inside the loop ends the whole test, not just this user.
    if (!server) GTEST_SKIP() << davKindName(kind) << " is not installed";
    ASSERT_TRUE(server->running());

    // The root must point to the fixture's principal, and the principal to its home, both compared
    // in the form hrefOf gives.
    EXPECT_EQ(hrefProperty(*server, server->root(), "D:current-user-principal"), server->hrefOf(server->principal()));
    EXPECT_EQ(hrefProperty(*server, server->principal(), "C:calendar-home-set"), server->hrefOf(server->home()));
    // A well-known address is optional. When the server has one, either a 207 or any redirect from
    // 301 to 308 is accepted.
    if (!server->wellKnown().empty()) {
      const int wellKnown = server->request("PROPFIND", server->wellKnown(), {}, {"Depth: 0"}).status;
      EXPECT_TRUE(wellKnown == 207 || (wellKnown >= 301 && wellKnown <= 308)) << wellKnown;
    }
    // Every calendar the server starts with must answer PROPFIND at the address the fixture gives.
    for (const std::string& preset : server->presetCalendars())
      EXPECT_EQ(server->request("PROPFIND", preset, {}, {"Depth: 0", "Content-Type: application/xml"}).status, 207)
          << preset;
  }
}

TEST_P(DavServerTest, WhatAnotherClientStoresTheLibraryReadsAndARestartKeeps) {
  std::unique_ptr<DavServer> server = started(GetParam(), "alice@example.org", Transport::Http);
  if (!server) GTEST_SKIP() << davKindName(GetParam()) << " is not installed";

  // A display name with an ampersand and escaped bytes, so it must survive XML escaping on the way
  // to the library and back.
  const std::string work = server->makeCalendar("work", "Arbeit & \xC3\x84rger");
  ASSERT_FALSE(work.empty());
  // A second calendar, made only to be deleted, so the library's read shows whether a deletion
  // took effect.
  const std::string scratch = server->makeCalendar("scratch", "Scratch");
  ASSERT_FALSE(scratch.empty());
  ASSERT_TRUE(server->put(work + "pi-day-1.ics", kItem));
  // A listing by another client must find the stored item under the server's own href for it.
  // Digest kinds get digestLogin.
  EXPECT_EQ(calendarResources(work, server->user(), server->password(), {}, server->digestLogin())
                .count(server->hrefOf(work) + "pi-day-1.ics"),
            1u);
  EXPECT_TRUE(server->deleteCollection(scratch));

  // Runs twice, before and after the restart, so the same read proves that the storage outlived
  // it.
  const auto checkRead = [&](const LibraryRead& read) {
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_FALSE(read.byName("Scratch"));
    for (const std::string& preset : server->presetCalendars()) {
      bool listed = false;
      // Both sides are decoded, so "%40" against "@" does not count as a mismatch.
      for (const LibraryCalendar& c : read.calendars) listed = listed || decoded(c.url) == decoded(preset);
      EXPECT_TRUE(listed) << preset;
    }
    const LibraryCalendar* cal = read.byName("Arbeit & \xC3\x84rger");
    ASSERT_TRUE(cal);
    EXPECT_EQ(decoded(cal->url), decoded(work));
    ASSERT_EQ(cal->events.size(), 1u);
    const LibraryEvent* e = cal->byUid("pi-day-1");
    ASSERT_TRUE(e);
    EXPECT_EQ(decoded(e->href), decoded(server->hrefOf(work) + "pi-day-1.ics"));
    // The library unescapes the comma, while the raw text at the end keeps "\\,".
    EXPECT_EQ(e->summary, "Pi day, twice");
    // DTSTART;VALUE=DATE:20270314 reads as "2027-03-14" and marks the event all day.
    EXPECT_EQ(e->dtstart, "2027-03-14");
    EXPECT_TRUE(e->allDay);
    EXPECT_EQ(e->categories, (std::vector<std::string>{"Holiday", "Fun"}));
    EXPECT_NE(e->raw.find("SUMMARY:Pi day\\, twice"), std::string::npos) << e->raw;
  };
  checkRead(readWithCaldavLibrary(server->principal(), server->user(), server->password()));

  // Stopped, nobody answers on its port; started again, it serves the same storage there.
  const int port = server->port();
  server->stop();
  // Status 0 is what request reports here with no server on the port.
  EXPECT_EQ(server->request("PROPFIND", server->home(), {}, {"Depth: 0"}).status, 0);
  ASSERT_TRUE(server->start());
  // The restart must reuse the port, or the addresses the client holds would lead nowhere.
  EXPECT_EQ(server->port(), port);
  checkRead(readWithCaldavLibrary(server->principal(), server->user(), server->password()));

  // Read by the calendar's own address rather than through the principal, this gives exactly that
  // one calendar.
  const LibraryRead one = readCalendarWithCaldavLibrary(work, server->user(), server->password());
  ASSERT_TRUE(one.ok()) << one.error;
  ASSERT_EQ(one.calendars.size(), 1u);
  EXPECT_EQ(one.calendars[0].events.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(DavServers, DavServerTest,
                         ::testing::Values(DavKind::Radicale, DavKind::Xandikos, DavKind::Cyrus, DavKind::Sabre,
                                           DavKind::SabreDigest),
                         kindName);
// SOGo is proved by the walks in tests/system/caldav_walk_test.cpp, which
// start it afresh for each: a restart of sogod and its database here would
// cost CI more than it shows.

// A server that checks logins refuses a wrong password.
class DavLoginTest : public ::testing::TestWithParam<DavKind> {};

TEST_P(DavLoginTest, AWrongPasswordIsRefused) {
  std::unique_ptr<DavServer> server = started(GetParam(), "alice@example.org", Transport::Http);
  if (!server) GTEST_SKIP() << davKindName(GetParam()) << " is not installed";
  // First a request with the right password gets 207, so the refusal below comes from the password
  // and not from a broken server.
  EXPECT_EQ(server->request("PROPFIND", server->home(), {}, {"Depth: 0"}).status, 207);
  const LibraryRead wrong = readWithCaldavLibrary(server->principal(), server->user(), "wrong");
  EXPECT_FALSE(wrong.ok());
  // The library's error text must name the refusal as "Unauthorized".
  EXPECT_NE(wrong.error.find("Unauthorized"), std::string::npos) << wrong.error;
}

INSTANTIATE_TEST_SUITE_P(DavServers, DavLoginTest,
                         ::testing::Values(DavKind::Radicale, DavKind::Cyrus, DavKind::Sabre, DavKind::SabreDigest,
                                           DavKind::Calypso),
                         kindName);

// Over https the server's own certificate is trusted when given, and refused otherwise.
class DavTlsTest : public ::testing::TestWithParam<DavKind> {};

TEST_P(DavTlsTest, TheSelfSignedCertificateIsTrustedOnlyWhenGiven) {
  std::unique_ptr<DavServer> server = started(GetParam(), "alice@example.org", Transport::Https);
  if (!server) GTEST_SKIP() << davKindName(GetParam()) << " is not installed";
  // rfind at position 0 tests for a prefix: the origin must be https on the loopback address.
  EXPECT_EQ(server->origin().rfind("https://127.0.0.1:", 0), 0u) << server->origin();
  ASSERT_FALSE(server->certificateFile().empty());

  const std::string cal = server->makeCalendar("tls", "Over TLS");
  ASSERT_FALSE(cal.empty());
  ASSERT_TRUE(server->put(cal + "pi-day-1.ics", kItem));
  // A second client, given the certificate file, lists the one stored item over TLS.
  EXPECT_EQ(calendarResources(cal, server->user(), server->password(), server->certificateFile()).size(), 1u);

  const LibraryRead trusted =
      readWithCaldavLibrary(server->principal(), server->user(), server->password(), server->certificateFile());
  ASSERT_TRUE(trusted.ok()) << trusted.error;
  ASSERT_TRUE(trusted.byName("Over TLS"));
  EXPECT_TRUE(trusted.byName("Over TLS")->byUid("pi-day-1"));

  // The same read without the certificate must fail verification, not connect quietly.
  const LibraryRead untrusted = readWithCaldavLibrary(server->principal(), server->user(), server->password());
  EXPECT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << untrusted.error;
}

INSTANTIATE_TEST_SUITE_P(DavServers, DavTlsTest, ::testing::Values(DavKind::Radicale, DavKind::Cyrus), kindName);

}  // namespace
}  // namespace pellary::testing
