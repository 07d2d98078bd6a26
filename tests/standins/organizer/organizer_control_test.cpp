/*
 * Drives the organizer control through its dispatch ids and checks the file it writes. SetUp
 * writes a file with the password pw and two sections, C1 of type 0 and A1 of type 1, and then
 * creates the control. The open helper sets the entry type, the value 10, the file name and the
 * password as properties, calls 9, and reads the result from property 19, where zero means
 * success. Changes made after call 14 reach the file only by the time call 10 closes it. A file of
 * mostly deleted entries is written anew at the next open.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "standins/organizer/organizer_control.h"
#include "support/fixtures.h"

namespace pellary::standins::organizer {
namespace {

// This is the name the control is given; filePath gives the location that the tests write and read
// back directly.
constexpr const char* kFile = "C:\\Org\\Diary.or5";

class OrganizerControlTest : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    registerOrganizerClass();
    OrganizerFile f;
    f.password = "pw";
    f.sections = {{0, "C1", "Calendar"}, {1, "A1", "Birthdays"}};
    writeFile(filePath(kFile), f);
    ctl_ = automation::createObject(kControlClass);
  }
  void put(DispId id, Variant v) {
    DispatchArgs a{std::move(v)};
    ctl_->invoke(id, a, automation::InvokeKind::PropertyPut);
  }
  Variant get(DispId id) {
    DispatchArgs a;
    return ctl_->invoke(id, a, automation::InvokeKind::PropertyGet);
  }
  int32_t open(const std::string& password, int32_t type = 0) {
    put(4, type);
    // Property 8 is set to 10 on every open, and deletes pass the same 10 as their last argument.
    put(8, int32_t(10));
    put(1, kFile);
    put(2, password);
    ctl_->call(9);
    return get(19).toLong();
  }
  // Adds the text to section C1 with its start and end both on the given day of March 2026. The
  // same day, month and year Variants are passed by reference for both dates, while the text is
  // passed by value.
  void add(const std::string& text, int day) {
    Variant section = "C1", d = int32_t(day), m = int32_t(3), y = int32_t(2026);
    DispatchArgs a{text, ByRef(section), ByRef(d), ByRef(m), ByRef(y), ByRef(d), ByRef(m), ByRef(y)};
    ctl_->callRef(17, a);
  }
  std::shared_ptr<Dispatch> ctl_;
};

TEST_F(OrganizerControlTest, OpensOnlyWithThePassword) {
  EXPECT_NE(open("bad"), 0);
  EXPECT_EQ(open("pw"), 0);
  // Opening a name that has no file gives a nonzero result, even right after a successful open.
  put(1, "C:\\Org\\None.or5");
  ctl_->call(9);
  EXPECT_NE(get(19).toLong(), 0);
}

TEST_F(OrganizerControlTest, SectionListPerEntryType) {
  ASSERT_EQ(open("pw", 1), 0);
  ctl_->call(12);
  // When opened with type 1, call 12 lists only the type-1 section A1, with its code followed by
  // U+00FA and its name followed by U+00FB.
  EXPECT_EQ(get(13).toString(), "A1\u00FABirthdays\u00FB");
}

TEST_F(OrganizerControlTest, AddAndDeleteReachTheFileAtTheEnd) {
  ASSERT_EQ(open("pw"), 0);
  ctl_->call(14);
  add("Gig\r\nmemo", 5);
  add("Gig\r\nsecond", 5);
  EXPECT_TRUE(readFile(filePath(kFile)).entries.empty());  // not yet written
  ctl_->call(15);
  ctl_->call(10);
  // Only after call 15 and the closing call 10 are both entries in the file.
  ASSERT_EQ(readFile(filePath(kFile)).entries.size(), 2u);

  ASSERT_EQ(open("pw"), 0);
  ctl_->call(14);
  Variant title = "Gig", d = int32_t(5), m = int32_t(3), y = int32_t(2026);
  DispatchArgs del{ByRef(title), ByRef(d), ByRef(m), ByRef(y), int32_t(11)};  // another hour: no match
  ctl_->callRef(18, del);
  DispatchArgs del2{ByRef(title), ByRef(d), ByRef(m), ByRef(y), int32_t(10)};
  ctl_->callRef(18, del2);
  // Call 10 alone, without call 15, still writes the delete, and the first Gig entry is the one
  // removed.
  ctl_->call(10);
  auto entries = readFile(filePath(kFile)).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Gig\r\nsecond");
}

TEST_F(OrganizerControlTest, DeletesFindEntriesAddedInTheSameRunInTheirOrder) {
  ASSERT_EQ(open("pw"), 0);
  ctl_->call(14);
  // A delete matches on the text up to its first line break. So Other never matches, and the day-6
  // Gig entry differs by its date.
  for (const char* text : {"Gig\r\none", "Other", "Gig\r\ntwo", "Gig\r\nthree"}) add(text, 5);
  add("Gig\r\nnext day", 6);
  Variant title = "Gig", d = int32_t(5), m = int32_t(3), y = int32_t(2026);
  for (int i = 0; i < 2; ++i) {
    DispatchArgs del{ByRef(title), ByRef(d), ByRef(m), ByRef(y), int32_t(10)};
    ctl_->callRef(18, del);
  }
  ctl_->call(15);
  // The two deletes took the earliest Gig entries of day 5, in the order they were added, and left
  // the order of the rest as it was.
  ctl_->call(10);
  std::vector<std::string> left;
  for (const auto& e : readFile(filePath(kFile)).entries) left.push_back(e.text);
  EXPECT_EQ(left, (std::vector<std::string>{"Other", "Gig\r\nthree", "Gig\r\nnext day"}));
}

TEST_F(OrganizerControlTest, DeletionsOfEarlierRunsAndAFileOfMostlyDeletionsWrittenAnew) {
  auto texts = [] {
    std::vector<std::string> out;
    for (const auto& e : readFile(filePath(kFile)).entries) out.push_back(e.text);
    return out;
  };
  auto remove = [&](const char* title, int day) {
    Variant t = title, d = int32_t(day), m = int32_t(3), y = int32_t(2026);
    DispatchArgs del{ByRef(t), ByRef(d), ByRef(m), ByRef(y), int32_t(10)};
    ctl_->callRef(18, del);
  };
  // Each run opens with pw, places the body between calls 14 and 15, and closes with call 10. So
  // every body's changes are in the file by the time run returns.
  auto run = [&](const std::function<void()>& body) {
    ASSERT_EQ(open("pw"), 0);
    ctl_->call(14);
    body();
    ctl_->call(15);
    ctl_->call(10);
  };
  run([&] {
    add("A", 5);
    add("B", 5);
    add("C", 6);
  });
  run([&] {
    remove("A", 5);
    add("D", 7);
    // D is added and deleted within the same run, while A is deleted from a file written by an
    // earlier run.
    remove("D", 7);
  });
  EXPECT_EQ(texts(), (std::vector<std::string>{"B", "C"}));
  run([&] {
    remove("B", 5);
    remove("C", 6);
  });
  EXPECT_TRUE(texts().empty());
  // Four deleted entries and none live: the next open writes the file anew.
  run([&] { add("E", 8); });
  EXPECT_EQ(texts(), (std::vector<std::string>{"E"}));
  std::ifstream in(filePath(kFile), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // No deleted record survives the rewrite, and the section A1, which holds no entries, is kept.
  EXPECT_EQ(text.find("deleted"), std::string::npos);
  EXPECT_NE(text.find("section\t1\tA1\tBirthdays"), std::string::npos);
}

TEST_F(OrganizerControlTest, WritingNeedsTheOpenFile) {
  // Without an open file, the add raises a nonzero error.
  EXPECT_NE(pellary::testing::errorOf([&] { add("x", 1); }), 0);
}

// Any date the file holds writes back whole and reads back the same; a date
// that is no three numbers is damage.
TEST_F(OrganizerControlTest, DatesReadBackAsWrittenOrTheFileIsDamaged) {
  const fs::path file = root() / "dates.or5";
  const std::string head = "ORGANIZER 1\npassword\t\nsection\t0\tCal\tCal\n";
  // The start date reads as year -2147483648, month 2147483647 and day 12345678. After a write and
  // a second read, all three values come back unchanged.
  pellary::testing::writeFile(file, head + "entry\tCal\t0\t9\t-2147483648-2147483647-12345678\t2001-05-03\tT\n");
  const OrganizerFile read = readFile(file);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].startYear, -2147483647 - 1);
  EXPECT_EQ(read.entries[0].startDay, 12345678);
  writeFile(file, read);
  const OrganizerFile again = readFile(file);
  ASSERT_EQ(again.entries.size(), 1u);
  EXPECT_EQ(again.entries[0].startYear, -2147483647 - 1);
  EXPECT_EQ(again.entries[0].startMonth, 2147483647);
  EXPECT_EQ(again.entries[0].startDay, 12345678);
  // Each of these start dates fails with error 321: only two parts, a trailing dash, a year past
  // int32, or a doubled dash followed by a stray character.
  for (const char* date : {"2001-05", "2001-05-03-", "99999999999-05-03", "2001--05-03x"}) {
    SCOPED_TRACE(date);
    pellary::testing::writeFile(file, head + "entry\tCal\t0\t9\t" + date + "\t2001-05-03\tT\n");
    EXPECT_EQ(pellary::testing::errorOf([&] { readFile(file); }), 321);
  }
}

}  // namespace
}  // namespace pellary::standins::organizer
