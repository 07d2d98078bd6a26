// Items no calendar program writes, in the store's folder or on its server:
// nested without end, just over the item cap, just under it. Each is passed
// over with a note or read, and the items beside it are read. The store runs
// in a child process, so that a crash is a failure here rather than the end
// of the test program, with its memory bounded there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_server.h"
#include "outlook_fixture.h"
#include "platform/errors.h"
#include "standins/outlook/ical_item.h"
#include "standins/outlook/item_files.h"
#include "standins/outlook/outlook_store.h"
#include "support/child_run.h"
#include "support/fixtures.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;
namespace {

namespace fs = std::filesystem;
using pellary::testing::ChildRun;
using pellary::testing::runInChild;

// A calendar of components nested levels deep, 14 bytes a level: 299,000
// levels stay under the item cap.
std::string deepItem(size_t levels) {
  std::string s = "BEGIN:VCALENDAR\n";
  s.reserve(levels * 14 + 16);
  for (size_t i = 1; i < levels; ++i) s += "BEGIN:A\n";
  for (size_t i = 1; i < levels; ++i) s += "END:A\n";
  return s + "END:VCALENDAR\n";
}

std::string event(const std::string& uid, const std::string& summary, const std::string& padding = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20270601\r\nSUMMARY:" + summary + "\r\n" + padding +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A plain event of exactly size bytes, filled with properties of another program.
std::string eventOfSize(const std::string& uid, const std::string& summary, size_t size) {
  const size_t bare = event(uid, summary).size();
  const std::string line = "X-PAD:" + std::string(4000, 'p') + "\r\n";
  std::string padding;
  // The last line takes what is left, at least "X-PAD:p\r\n".
  while (bare + padding.size() + line.size() + 9 <= size) padding += line;
  padding += "X-PAD:" + std::string(size - bare - padding.size() - 8, 'p') + "\r\n";
  return event(uid, summary, padding);
}

struct Planted {
  std::string name;  // its file or resource name
  std::string text;
};

// What the store finds among the planted items: the subjects it reads, and
// the notes it gives, one a line, naming the file.
struct Outcome {
  std::vector<std::string> subjects;
  std::vector<std::string> notes;
};

// The planted items: what the store must read, and what each passed over is said to be.
std::vector<Planted> planted() {
  return {{"deep.ics", deepItem(299000)},
          {"over.ics", eventOfSize("over", "Over", size_t(kMostItemBytes) + 1)},
          {"under.ics", eventOfSize("under", "Under", size_t(kMostItemBytes))},
          {"good.ics", event("good", "Good")}};
}

// The default calendar's items read in a child: "subjects\nnotes...".
ChildRun readInChild() {
  return runInChild(
      [] {
        std::string notes;
        setNoteHandler([&](std::string_view, std::string_view text) {
          notes += text;
          notes += '\n';
        });
        closeStore();
        std::vector<std::string> subjects;
        for (const Appointment& a : store().items(store().defaultFolder(defaultfolder::Calendar)->entryID))
          subjects.push_back(a.subject);
        std::sort(subjects.begin(), subjects.end());
        std::string out;
        for (const std::string& s : subjects) out += s + ",";
        return out + "\n" + notes;
      },
      // The items read, and on a server the answer that holds them, take a
      // few times their size.
      256ll << 20);
}

Outcome outcomeOf(const ChildRun& run) {
  Outcome o;
  const size_t nl = run.output.find('\n');
  std::string subjects = run.output.substr(0, nl);
  for (size_t from = 0; from < subjects.size();) {
    const size_t comma = subjects.find(',', from);
    o.subjects.push_back(subjects.substr(from, comma - from));
    from = comma + 1;
  }
  std::string notes = nl == std::string::npos ? std::string() : run.output.substr(nl + 1);
  for (size_t from = 0; from < notes.size();) {
    const size_t end = notes.find('\n', from);
    o.notes.push_back(notes.substr(from, end - from));
    from = end + 1;
  }
  return o;
}

bool saidOf(const Outcome& o, const std::string& name, const std::string& why) {
  return std::any_of(o.notes.begin(), o.notes.end(), [&](const std::string& n) {
    return n.find("passed over") != std::string::npos && n.find(name) != std::string::npos &&
           n.find(why) != std::string::npos;
  });
}

void expectOnlyTheHostilePassedOver(const ChildRun& run) {
  ASSERT_EQ(run.signal, 0) << "the store was killed by signal " << run.signal;
  ASSERT_TRUE(run.exited) << run.output;
  const Outcome o = outcomeOf(run);
  EXPECT_EQ(o.subjects, (std::vector<std::string>{"Good", "Under"}));
  EXPECT_TRUE(saidOf(o, "deep.ics", "deeper than " + std::to_string(kMostItemDepth))) << run.output.substr(0, 2000);
  EXPECT_TRUE(saidOf(o, "over.ics", std::to_string(kMostItemBytes) + " bytes")) << run.output.substr(0, 2000);
  EXPECT_FALSE(saidOf(o, "under.ics", "")) << run.output.substr(0, 2000);
  // AddressSanitizer keeps what is freed for a while (and no cap holds it).
  const long mostKiB = pellary::testing::kAddressSpaceCapped ? 256 << 10 : 1 << 20;
  EXPECT_LT(run.grewKiB, mostKiB) << "peak resident memory grew by " << run.grewKiB << " KiB";
}

class HostileItems : public OutlookTest {};

TEST_F(HostileItems, InTheLocalFolderArePassedOverWithANote) {
  const fs::path dir = store().defaultFolder(defaultfolder::Calendar)->dir;
  closeStore();
  for (const Planted& p : planted()) writeFile(dir / p.name, p.text);
  expectOnlyTheHostilePassedOver(readInChild());
  // What is not the store's own stays as it is.
  EXPECT_EQ(fs::file_size(dir / "deep.ics"), planted()[0].text.size());
  EXPECT_EQ(fs::file_size(dir / "over.ics"), planted()[1].text.size());
}

// Text as XML character data; a CR is written as a reference, as XML would
// otherwise take CR LF as LF and the item would shrink on the way.
std::string characterData(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\r')
      out += "&#13;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

// A server of the test's own that answers every request with one multistatus:
// the calendar collection itself and the planted items, each with its data.
std::string serverAnswer(const std::vector<Planted>& items) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><sync-token>t1</sync-token>"
      "<response><href>/cal/</href><propstat><prop><resourcetype><collection/><C:calendar/></resourcetype>"
      "<displayname>Calendar</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
  int tag = 0;
  for (const Planted& p : items)
    body += "<response><href>/cal/" + p.name + "</href><propstat><prop><getetag>\"e" + std::to_string(++tag) +
            "\"</getetag><C:calendar-data>" + characterData(p.text) +
            "</C:calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
  body += "</multistatus>";
  return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(HostileItems, OnTheServerArePassedOverWithANote) {
  const std::vector<Planted> items = planted();
  FakeServer server(serverAnswer(items));
  ASSERT_NE(server.port(), 0);
  writeFile(standins() / "Outlook" / "caldav.conf",
            "url = http://127.0.0.1:" + std::to_string(server.port()) + "/cal/\nuser = u\npassword = p\n");
  expectOnlyTheHostilePassedOver(readInChild());
}

}  // namespace
}  // namespace pellary::standins::outlook
