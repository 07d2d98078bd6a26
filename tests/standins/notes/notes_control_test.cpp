/*
 * Drives the notes control through its dispatch ids and checks the database file it keeps. SetUp
 * registers the class, writes a local database with the password pw and one on the server Hub with
 * none, and then creates the control. Each test logs on through logOn first. Adds and deletes
 * reach the file at once, so tests read it back with readDatabase while still logged on. A file
 * made mostly of deleted entries is written anew at the next logon.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "standins/notes/notes_control.h"
#include "support/fixtures.h"

namespace pellary::standins::notes {
namespace {

class NotesControlTest : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    registerNotesClass();
    // Only the empty server name and Hub get a file, so a logon to any other server, such as Gone,
    // finds none.
    writeDatabase(databasePath("", "mail\\me.nsf"), {"pw", {}});
    writeDatabase(databasePath("Hub", "mail\\me.nsf"), {"", {}});
    ctl_ = automation::createObject(kControlClass);
  }
  // Passes the server by reference, with the file and password, to method 3, then reads the status
  // text from property 5. It returns kLoggedOn on success, or a text whose first three characters
  // give the kind of failure.
  std::string logOn(const std::string& server, const std::string& file, const std::string& pw) {
    Variant s = server;
    DispatchArgs a{ByRef(s), file, pw};
    ctl_->callRef(3, a);
    DispatchArgs none;
    return ctl_->invoke(5, none, automation::InvokeKind::PropertyGet).toString();
  }
  std::shared_ptr<Dispatch> ctl_;
};

TEST_F(NotesControlTest, StatusOfTheLogon) {
  EXPECT_EQ(logOn("", "mail\\me.nsf", "pw"), kLoggedOn);
  EXPECT_EQ(logOn("", "MAIL\\ME.NSF", "pw"), kLoggedOn);  // names found without regard to case
  EXPECT_EQ(logOn("Hub", "mail\\me.nsf", ""), kLoggedOn);
  // The password is compared with case, so PW gives the 2$$ status; a missing file gives 1$$ and
  // an unknown server gives 3$$.
  EXPECT_EQ(logOn("", "mail\\me.nsf", "PW").substr(0, 3), "2$$");
  EXPECT_EQ(logOn("", "mail\\none.nsf", "pw").substr(0, 3), "1$$");
  EXPECT_EQ(logOn("Gone", "mail\\me.nsf", "").substr(0, 3), "3$$");
}

TEST_F(NotesControlTest, AddAndDeleteByTitleAndDay) {
  ASSERT_EQ(logOn("", "mail\\me.nsf", "pw"), kLoggedOn);
  const auto add = [&](const std::string& title, int day) {
    Variant t = title, n = "note", sy = 2026, sm = 1, sd = day, ey = 2026, em = 1, ed = day;
    DispatchArgs a{ByRef(t), ByRef(n), ByRef(sy), ByRef(sm), ByRef(sd), ByRef(ey), ByRef(em), ByRef(ed)};
    // Method 0x60020006 takes the title, the note, the start year, month and day, and the end
    // year, month and day, all by reference.
    ctl_->callRef(0x60020006, a);
  };
  add("A", 1);
  add("A", 2);
  Variant t = "A", y = 2026, m = 1, d = 2;
  DispatchArgs del{ByRef(t), ByRef(y), ByRef(m), ByRef(d)};
  ctl_->callRef(6, del);
  // Call 4 logs off, and an add made after it raises a nonzero error.
  ctl_->call(4);
  auto entries = readDatabase(databasePath("", "mail\\me.nsf")).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].startDay, 1);
  EXPECT_NE(pellary::testing::errorOf([&] { add("after logoff", 3); }), 0);
}

TEST_F(NotesControlTest, EachChangeIsKeptAtOnceAndAMostlyDeletedFileIsWrittenAnew) {
  const fs::path file = databasePath("", "mail\\me.nsf");
  auto add = [&](const std::string& title, const std::string& note, int day) {
    Variant t = title, n = note, sy = 2026, sm = 1, sd = day, ey = 2026, em = 1, ed = day;
    DispatchArgs a{ByRef(t), ByRef(n), ByRef(sy), ByRef(sm), ByRef(sd), ByRef(ey), ByRef(em), ByRef(ed)};
    ctl_->callRef(0x60020006, a);
  };
  auto remove = [&](const std::string& title, int day) {
    Variant t = title, y = 2026, m = 1, d = day;
    DispatchArgs a{ByRef(t), ByRef(y), ByRef(m), ByRef(d)};
    ctl_->callRef(6, a);
  };
  auto notes = [&] {
    std::vector<std::string> out;
    for (const auto& e : readDatabase(file).entries) out.push_back(e.title + "/" + e.note);
    return out;
  };
  ASSERT_EQ(logOn("", "mail\\me.nsf", "pw"), kLoggedOn);
  add("A", "first", 1);
  add("A", "second", 1);
  add("B", "only", 2);
  // Two entries match A on day 1, and the delete takes only the first one added, so A/second
  // survives.
  remove("A", 1);
  // Still logged on: what was saved is in the file.
  EXPECT_EQ(notes(), (std::vector<std::string>{"A/second", "B/only"}));
  ASSERT_EQ(logOn("", "mail\\me.nsf", "pw"), kLoggedOn);
  remove("A", 1);
  // Deleting with no match left is not an error, and the file stays as it was.
  remove("A", 1);  // none left: nothing happens
  EXPECT_EQ(notes(), (std::vector<std::string>{"B/only"}));
  remove("B", 2);
  ctl_->call(4);
  // Three deleted entries and none live: the next logon writes the file anew.
  ASSERT_EQ(logOn("", "mail\\me.nsf", "pw"), kLoggedOn);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The rewritten file holds only the header line and the password line, with no trace of the
  // three deleted entries.
  EXPECT_EQ(text, "NOTESDB 1\npassword\tpw\n");
  add("C", "after", 3);
  EXPECT_EQ(notes(), (std::vector<std::string>{"C/after"}));
}

// Any date the file holds writes back whole and reads back the same; a date
// that is no three numbers is damage.
TEST_F(NotesControlTest, DatesReadBackAsWrittenOrTheFileIsDamaged) {
  const fs::path file = root() / "dates.nsf";
  // The start date reads as year 2000, month 2147483647 and day -2147483648. A minus right after a
  // separating dash belongs to the number, so both int32 extremes fit. The end date reads as year
  // -5, month 1, day 1.
  pellary::testing::writeFile(file, "NOTESDB 1\npassword\t\nentry\t2000-2147483647--2147483648\t-5-1-1\tT\tN\n");
  const Database read = readDatabase(file);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].startMonth, 2147483647);
  EXPECT_EQ(read.entries[0].startDay, -2147483647 - 1);
  EXPECT_EQ(read.entries[0].endYear, -5);
  writeDatabase(file, read);
  const Database again = readDatabase(file);
  ASSERT_EQ(again.entries.size(), 1u);
  EXPECT_EQ(again.entries[0].startMonth, 2147483647);
  EXPECT_EQ(again.entries[0].startDay, -2147483647 - 1);
  EXPECT_EQ(again.entries[0].endYear, -5);
  // Each of these start dates fails with error 321: only two parts, trailing characters, a number
  // past int32, a leading space, or slashes in place of dashes.
  for (const char* date : {"2001-05", "2001-05-03x", "2001-05-99999999999", " 2001-05-03", "2001/05/03"}) {
    SCOPED_TRACE(date);
    pellary::testing::writeFile(file, std::string("NOTESDB 1\npassword\t\nentry\t") + date + "\t2001-05-03\tT\tN\n");
    EXPECT_EQ(pellary::testing::errorOf([&] { readDatabase(file); }), 321);
  }
}

}  // namespace
}  // namespace pellary::standins::notes
