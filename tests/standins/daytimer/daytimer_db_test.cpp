#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "standins/daytimer/daytimer_db.h"
#include "support/fixtures.h"

namespace pellary::standins::daytimer {
namespace {

// Writes the shared Team.bfl before each test; db_ starts with no database open.
class DayTimerDbTest : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    DatabaseContent c;
    // Login is required, with database password "db" and user ann's password "a1".
    c.noLogin = false;
    c.dbPassword = "db";
    c.users = {{"ann", "a1"}};
    writeDatabase(databaseFile("C:\\DT\\Team.bfl"), c);
  }
  DayTimerDatabase db_;
};

TEST_F(DayTimerDbTest, SetCurrentDbByNameGivesTheResultCode) {
  registerDayTimerClass();
  auto obj = automation::createObject(kDatabaseClass);
  struct Case {
    const char* path;
    const char* user;
    const char* dbPw;
    const char* userPw;
    int32_t code;
  };
  // The path opens with or without the .bfl extension and in any letter case; each wrong field
  // gives its own result code.
  const Case cases[] = {{"C:\\DT\\Team", "ann", "db", "a1", result::Ok},
                        {"C:\\DT\\TEAM.BFL", "ann", "db", "a1", result::Ok},
                        {"C:\\DT\\None", "ann", "db", "a1", result::InvalidPath},
                        {"C:\\DT\\Team", "bob", "db", "a1", result::InvalidUser},
                        {"C:\\DT\\Team", "ann", "db", "x", result::InvalidPassword},
                        {"C:\\DT\\Team", "ann", "x", "a1", result::InvalidDbPassword}};
  for (const auto& c : cases) {
    // Starts at -1 so a call that never writes the result shows up as a mismatch.
    Variant code = int32_t(-1);
    DispatchArgs args{c.path, c.user, c.dbPw, c.userPw, ByRef(code)};
    obj->callRef("setCurrentDB", args);
    EXPECT_EQ(code.toLong(), c.code) << c.path << " " << c.user;
  }
}

TEST_F(DayTimerDbTest, InfoTellsTheLoginNeeds) {
  auto info = db_.databaseInfo("C:\\DT\\Team");
  ASSERT_TRUE(info);
  // A required login gives a zero no-login flag; a set database password gives a nonzero flag; a
  // missing file gives an empty result.
  EXPECT_EQ(info->noLoginFlag(), 0);
  EXPECT_NE(info->dbPasswordFlag(), 0);
  EXPECT_EQ(info->userCount(), 1);
  EXPECT_EQ(info->userName(0), "ann");
  EXPECT_FALSE(db_.databaseInfo("C:\\DT\\None"));
}

TEST_F(DayTimerDbTest, StoreSelectDelete) {
  ASSERT_EQ(db_.setCurrentDB("C:\\DT\\Team", "ann", "db", "a1"), 0);
  std::string out;
  int32_t unused = 0;
  for (const char* text : {"Show\r\nfirst", "show\r\nsecond", "Other"}) {
    auto e = db_.newEntry();
    e->setDates(46000, 46000, unused);
    e->setText(text);
    e->store(out);
  }
  auto q = db_.newSearch();
  // The pattern's prefix matches "Show" and "show" alike, and day 46000.5 finds entries dated
  // 46000, so two match.
  q->select(46000.5, "Show*", unused);
  ASSERT_EQ(q->count(), 2);
  // Removing the first match leaves the second "show" entry and "Other" in the file.
  q->remove(q->item(0)->key(), unused);
  auto left = readDatabase(databaseFile("C:\\DT\\Team")).entries;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].text, "show\r\nsecond");
  q->select(46001, "Show*", unused);
  EXPECT_EQ(q->count(), 0);
}

TEST_F(DayTimerDbTest, NothingWorksBeforeAnOpen) {
  std::string out;
  auto e = db_.newEntry();
  // Storing before any setCurrentDB raises ObjectNotSet.
  EXPECT_EQ(pellary::testing::errorOf([&] { e->store(out); }), automation::errors::ObjectNotSet);
}

TEST_F(DayTimerDbTest, EachChangeIsKeptAtOnceAndAMostlyDeletedFileIsWrittenAnew) {
  const fs::path file = databaseFile("C:\\DT\\Team");
  ASSERT_EQ(db_.setCurrentDB("C:\\DT\\Team", "ann", "db", "a1"), 0);
  std::string key;
  int32_t unused = 0;
  auto store = [&](DayTimerDatabase& db, const char* text, double day) {
    auto e = db.newEntry();
    e->setDates(day, day, unused);
    e->setText(text);
    e->store(key);
    return key;
  };
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& e : readDatabase(file).entries) out.push_back(e.key + ":" + e.text);
    return out;
  };
  // Keys are numbered from 1 in store order, so these get 1, 2 and 3.
  store(db_, "One", 46000);
  store(db_, "Two", 46000);
  store(db_, "Three", 46001);
  auto q = db_.newSearch();
  q->select(46000, "One*", unused);
  ASSERT_EQ(q->count(), 1);
  q->remove(q->item(0)->key(), unused);
  // Still open: what was stored and deleted is in the file.
  EXPECT_EQ(texts(), (std::vector<std::string>{"2:Two", "3:Three"}));

  DayTimerDatabase again;
  ASSERT_EQ(again.setCurrentDB("C:\\DT\\Team", "ann", "db", "a1"), 0);
  auto q2 = again.newSearch();
  q2->select(46000, "T*", unused);
  ASSERT_EQ(q2->count(), 1);
  EXPECT_EQ(q2->item(0)->key(), "2");
  q2->remove("2", unused);
  q2->select(46001, "Three*", unused);
  q2->remove(q2->item(0)->key(), unused);
  // The new key continues after 3 even though 1, 2 and 3 are gone.
  EXPECT_EQ(store(again, "Four", 46002), "4");
  EXPECT_EQ(texts(), (std::vector<std::string>{"4:Four"}));

  // Three deleted entries and one live: the next open writes the file anew.
  DayTimerDatabase third;
  ASSERT_EQ(third.setCurrentDB("C:\\DT\\Team", "ann", "db", "a1"), 0);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The rewritten file holds no deleted records.
  EXPECT_EQ(text.find("deleted"), std::string::npos);
  EXPECT_EQ(texts(), (std::vector<std::string>{"4:Four"}));
}

// An entry whose dates or number are no numbers is damage, never a crash; a
// number beyond the type is damage too.
TEST_F(DayTimerDbTest, AnEntryWithBadNumbersIsADamagedFile) {
  const fs::path file = root() / "Bad.bfl";
  const std::string head = "DAYTIMER 1\nnologin\t1\ndbpassword\t\n";
  // Each line breaks one number: a non-numeric date, an empty date, trailing characters, a count
  // beyond the type, nan, and a date that overflows to infinity.
  for (const char* entry :
       {"entry\tK\tx\t37015\t0\tT\n", "entry\tK\t37014\t\t0\tT\n", "entry\tK\t37014\t37015\t3x\tT\n",
        "entry\tK\t37014\t37015\t99999999999\tT\n", "entry\tK\tnan\t37015\t0\tT\n", "entry\tK\t1e999\t37015\t0\tT\n"}) {
    SCOPED_TRACE(entry);
    pellary::testing::writeFile(file, head + entry);
    EXPECT_EQ(pellary::testing::errorOf([&] { readDatabase(file); }), 321);
  }
  // A fractional start and a negative number are valid and read back unchanged.
  pellary::testing::writeFile(file, head + "entry\tK\t37014.25\t37015\t-3\tT\n");
  const DatabaseContent c = readDatabase(file);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].start, 37014.25);
  EXPECT_EQ(c.entries[0].number, -3);
}

}  // namespace
}  // namespace pellary::standins::daytimer
