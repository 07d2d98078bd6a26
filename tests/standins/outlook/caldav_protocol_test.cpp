// The Outlook stand-in against a CalDAV server of the test's own, for what
// real servers show only now and then: ETags sent bare, unusable or weak;
// every folder called a calendar, with calendar-home-set naming any folder
// asked (as Calypso answers); logins asked for without end or too large to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fake_caldav.h"
#include "outlook_fixture.h"
#include "platform/errors.h"
#include "platform/state_file.h"
#include "standins/outlook/caldav_files.h"
#include "support/fault_proxy.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;
namespace {

using pellary::testing::FaultProxy;

class CalDavProtocol : public OutlookTest {
 protected:
  // The fake server has no sync-collection report: the note of it, for each
  // account, is no part of what these tests read.
  void SetUp() override {
    OutlookTest::SetUp();
    quiet = setNoteHandler([](std::string_view, std::string_view) {});
  }
  void TearDown() override {
    setNoteHandler(quiet);
    platform::standins::stopWatching();
    platform::standins::setMarkingAgain(nullptr);
    platform::standins::takeKeptEntries();
    OutlookTest::TearDown();
  }
  void configure(const FakeCalDav& fake, const std::string& path) {
    closeStore();
    writeFile(standins() / "Outlook" / "caldav.conf",
              "url = " + fake.url(path) + "\nuser = alice\npassword = secret\ntimeout = 10\n");
  }
  // The names of the calendar folders the store offers.
  std::vector<std::string> offered() {
    Object top = obj(obj(nameSpace()->call("Folders"))->call("Item", {Variant(int32_t(1))}));
    Object folders = obj(top->call("Folders"));
    std::vector<std::string> names;
    for (int32_t i = 1; i <= folders->call("Count").toLong(); ++i) {
      Object folder = obj(folders->call("Item", {Variant(i)}));
      if (folder->call("DefaultItemType").toLong() == itemtype::Appointment)
        names.push_back(folder->call("Name").toString());
    }
    return names;
  }
  NoteHandler quiet;
};

// --- ETags ------------------------------------------------------------------------------

// A tag a server sends bare is the entity tag it plainly is: quoted for
// If-Match, and only when it is one token. Anything else stays unfit to send.
TEST(CalDavEntityTags, ABareTagIsQuotedOnlyWhenItIsPlainlyOneToken) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"90679b74fb1e619f7f29b77ced921bdc239af8af", "\"90679b74fb1e619f7f29b77ced921bdc239af8af\""},
      {"v7.x-1/2", "\"v7.x-1/2\""},
      {"\"q\"", "\"q\""},
      {"W/\"w\"", "W/\"w\""},
      {"", ""},
      {"W/w", "W/w"},
      {"a b", "a b"},
      {"a,b", "a,b"},
      {"a\"b", "a\"b"},
      {"\"a", "\"a"},
      {"a\tb", "a\tb"},
      {"a\r\nX-Injected: 1", "a\r\nX-Injected: 1"},
      {"a\x7f", "a\x7f"},
  };
  for (const auto& [given, taken] : cases) {
    EXPECT_EQ(entityTagOf(given), taken) << given;
    // Whatever comes back is sent only when it is a sound entity tag.
    if (entityTagOf(given) != given) {
      EXPECT_TRUE(validEntityTag(entityTagOf(given))) << given;
    }
  }
}

struct TagCase {
  const char* name;
  FakeCalDav::Spelling spelling;
  // The If-Match of the DELETE sent, the item's hash standing for "H"; empty: none is sent.
  std::string ifMatch;
  bool deleted;  // else kept, and told as kept
};

std::string bare(const std::string& hash) { return hash; }
const TagCase kTagCases[] = {
    {"unstated", [](const std::string&) { return std::optional<std::string>(); }, "", false},
    {"empty", [](const std::string&) { return std::optional<std::string>(""); }, "", false},
    {"bare hex", [](const std::string& h) { return std::optional<std::string>(bare(h)); }, "\"H\"", true},
    {"bare token", [](const std::string& h) { return std::optional<std::string>("v7.x-" + h); }, "\"v7.x-H\"", true},
    {"quoted", [](const std::string& h) { return std::optional<std::string>("\"" + h + "\""); }, "\"H\"", true},
    // If-Match compares strongly: a weak tag never matches, and is sent once.
    {"weak", [](const std::string& h) { return std::optional<std::string>("W/\"" + h + "\""); }, "W/\"H\"", false},
    {"bare weak", [](const std::string& h) { return std::optional<std::string>("W/" + h); }, "", false},
    {"with a space", [](const std::string& h) { return std::optional<std::string>(h + " 1"); }, "", false},
    {"with a comma", [](const std::string& h) { return std::optional<std::string>(h + ",1"); }, "", false},
    {"with a quote", [](const std::string& h) { return std::optional<std::string>(h + "\"1"); }, "", false},
};

// However the server spells its ETags, an entry of the program's is deleted
// by the tag the server plainly means, or kept and told as kept (as one
// another program changed), so that the write pass keeps it in the profile;
// never deleted unconditionally, never left untold, never an error.
TEST_F(CalDavProtocol, AnEntryIsDeletedByItsETagOrKeptAndTold) {
  for (const TagCase& c : kTagCases) {
    for (const bool inPass : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inPass ? ", in a write pass" : ", at once"));
      FakeCalDav fake({}, c.spelling);
      configure(fake, "/alice/work/");
      Object cal = calendar();
      Object entry = addAllDay(cal, "Fair", day(2027, 5, 1));
      const std::string id = entry->call("EntryID").toString();
      ASSERT_EQ(fake.items("/alice/work/").size(), 1u);
      const std::string href = fake.items("/alice/work/").begin()->first;
      platform::standins::takeKeptEntries();

      std::vector<std::string> notes;
      NoteHandler old = setNoteHandler([&](std::string_view, std::string_view text) { notes.emplace_back(text); });
      // The delete's record, as the write pass keeps it: its mark, and any mark given again.
      std::string mark;
      platform::standins::setMarkingAgain([&](const platform::standins::Change& m) { mark = m.mark; });
      const std::string message = messageOf([&] {
        if (inPass) platform::standins::watchNextChange([&](const platform::standins::Change& m) { mark = m.mark; });
        Object found = findFirst(cal, "[Subject] = \"Fair\"");
        ASSERT_TRUE(found);
        found->call("Delete");
        platform::standins::stopWatching();
        platform::standins::makeHeldChanges();
      });
      setNoteHandler(old);
      platform::standins::setMarkingAgain(nullptr);
      EXPECT_EQ(message, "");
      // The record takes the delete for one that landed (the next start's
      // profile forgets the entry) only when it did.
      if (inPass) {
        registerOutlookMarks();
        EXPECT_EQ(mark != "refused" && platform::standins::markOf(fake.url(href)) != mark, c.deleted) << mark;
      }

      std::vector<std::string> ifMatches;
      for (const FakeCalDav::Seen& s : fake.seen())
        if (s.method == "DELETE") ifMatches.push_back(s.ifMatch);
      if (c.ifMatch.empty()) {
        EXPECT_EQ(ifMatches, std::vector<std::string>{}) << "a DELETE without a usable version";
      } else {
        ASSERT_FALSE(ifMatches.empty());
        for (const std::string& sent : ifMatches)
          EXPECT_TRUE(
              std::regex_match(sent, std::regex(std::regex_replace(c.ifMatch, std::regex("H"), "[0-9a-f]{40}"))))
              << sent;
        // A weak tag refused is not sent again and again.
        EXPECT_EQ(ifMatches.size(), 1u);
      }
      const std::vector<std::string> kept = platform::standins::takeKeptEntries();
      if (c.deleted) {
        EXPECT_TRUE(fake.items("/alice/work/").empty());
        EXPECT_EQ(kept, std::vector<std::string>{});
      } else {
        EXPECT_EQ(fake.items("/alice/work/").count(href), 1u);
        EXPECT_EQ(kept, std::vector<std::string>{id}) << "kept without telling the write pass";
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
          return n.find("kept ") != std::string::npos;
        })) << ::testing::PrintToString(notes);
      }
      EXPECT_EQ(obj(cal->call("Items"))->call("Count").toLong(), c.deleted ? 0 : 1);
    }
  }
}

// --- discovery ---------------------------------------------------------------------------

// Whatever address the user gives, the calendars offered are the calendars
// below the user's home, found through current-user-principal first; a
// folder that holds calendars is never offered as one, even where the server
// calls every folder a calendar and answers calendar-home-set on any folder
// with that folder (as Calypso does); and entries land in the calendar.
TEST_F(CalDavProtocol, DiscoveryFollowsThePrincipalToTheHomeAndItsCalendars) {
  struct Server {
    const char* name;
    FakeCalDav::Layout layout;
  };
  const std::vector<Server> servers = {
      {"as Calypso", {"/alice", {"/alice/work/", "/alice/home/"}, true, true}},
      {"as Calypso, the user's folder no calendar", {"/alice", {"/alice/work/", "/alice/home/"}, false, true}},
      {"home set on the principal only", {"/alice/", {"/alice/work/", "/alice/home/"}, false, false}},
  };
  struct Address {
    const char* path;
    bool one;  // the address of one calendar: only it is offered
  };
  const std::vector<Address> addresses = {{"/", false}, {"/alice/", false}, {"/alice", false}, {"/alice/work/", true}};
  for (const Server& s : servers) {
    for (const Address& a : addresses) {
      SCOPED_TRACE(std::string(s.name) + ", the address " + a.path);
      FakeCalDav fake(s.layout);
      configure(fake, a.path);
      std::vector<std::string> names;
      ASSERT_EQ(messageOf([&] { names = offered(); }), "");
      std::sort(names.begin(), names.end());
      const std::vector<std::string> expected = a.one ? std::vector<std::string>{"work"}
                                                      : std::vector<std::string>{"home", "work"};
      EXPECT_EQ(names, expected);
      // The principal was asked before any home was taken.
      if (!a.one) {
        const std::vector<FakeCalDav::Seen> seen = fake.seen();
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const FakeCalDav::Seen& r) {
          return r.method == "PROPFIND" && (r.target == "/alice" || r.target == "/alice/");
        }));
      }
      // An entry written lands in a calendar, never in the folder above it.
      Object cal = calendar();
      ASSERT_EQ(messageOf([&] { addAllDay(cal, "Cup final", day(2027, 5, 22)); }), "");
      size_t inCalendars = 0;
      for (const char* c : {"/alice/work/", "/alice/home/"}) inCalendars += fake.items(c).size();
      EXPECT_EQ(inCalendars, 1u);
      for (const FakeCalDav::Seen& r : fake.seen()) {
        if (r.method != "PUT") continue;
        EXPECT_TRUE(r.target.rfind("/alice/work/", 0) == 0 || r.target.rfind("/alice/home/", 0) == 0) << r.target;
      }
    }
  }
}

// --- logins ------------------------------------------------------------------------------

std::string challenge(const std::string& headers) {
  const std::string text = "A login is needed.\n";
  return "HTTP/1.1 401 Unauthorized\r\n" + headers +
         "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// A login the server asks for without end, or in an answer too large to
// read, ends in words after a handful of requests: the refused login's
// message, or that the server's login answer could not be read.
TEST_F(CalDavProtocol, ALoginEndsInWordsWhateverTheServerAsks) {
  struct Case {
    const char* name;
    std::function<std::string(int n)> answer;  // the n-th request's
    const char* message;
  };
  const std::vector<Case> cases = {
      {"stale for ever",
       [](int n) {
         return challenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n" + std::to_string(n) +
                          "\", qop=\"auth\", algorithm=MD5, stale=true\r\n");
       },
       "refused the user name or password (401)"},
      {"a nonce of 1 MB",
       [](int) {
         return challenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"" + std::string(1 << 20, 'n') +
                          "\", qop=\"auth\"\r\n");
       },
       "login (401) with an answer that could not be read"},
      {"20,000 challenges",
       [](int) {
         std::string lines;
         for (int i = 0; i < 20000; ++i) lines += "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n";
         return challenge(lines);
       },
       "login (401) with an answer that could not be read"},
      {"Basic without end", [](int) { return challenge("WWW-Authenticate: Basic realm=\"r\"\r\n"); },
       "refused the user name or password (401)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCalDav fake({});
    auto requests = std::make_shared<std::atomic<int>>(0);
    fake.setGate([requests, answer = c.answer](FaultProxy::Seen&) { return answer(++*requests); });
    configure(fake, "/alice/");
    std::string message;
    try {
      offered();
    } catch (const AppError& e) {
      message = e.description();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_LE(*requests, 6) << "requests for one login";
  }
}

// A server that takes a Digest login gets one, and a nonce that goes stale
// is renewed on the way, within the bound.
TEST_F(CalDavProtocol, ADigestLoginStillHoldsAndAStaleNonceIsRenewed) {
  FakeCalDav fake({});
  auto challenges = std::make_shared<std::atomic<int>>(0);
  auto stale = std::make_shared<std::atomic<bool>>(false);
  const FaultProxy::Gate first = FaultProxy::digestLogin("alice", "secret", challenges);
  const FaultProxy::Gate second = FaultProxy::digestLogin("alice", "secret", challenges);
  fake.setGate([=, own = fake.gate()](FaultProxy::Seen& r) {
    const bool renewed = *stale;
    const bool withLogin = r.field("authorization").rfind("Digest ", 0) == 0;
    std::string refused = (renewed ? second : first)(r);
    // A nonce of before is stale, not wrong.
    if (!refused.empty() && renewed && withLogin)
      refused = std::regex_replace(refused, std::regex("algorithm=MD5"), "algorithm=MD5, stale=true");
    return refused.empty() ? own(r) : refused;
  });
  configure(fake, "/alice/work/");
  Object cal = calendar();
  ASSERT_EQ(messageOf([&] { addAllDay(cal, "Fair", day(2027, 5, 1)); }), "");
  const int before = *challenges;
  EXPECT_GT(before, 0);
  *stale = true;
  ASSERT_EQ(messageOf([&] { addAllDay(cal, "Market", day(2027, 5, 2)); }), "");
  EXPECT_EQ(fake.items("/alice/work/").size(), 2u);
  EXPECT_GT(*challenges, before) << "the nonce was never renewed";
}

}  // namespace
}  // namespace pellary::standins::outlook
