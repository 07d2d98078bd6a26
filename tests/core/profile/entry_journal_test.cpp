#include "core/entry_journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <tuple>

#include "platform/state_file.h"
#include "profile_fixture.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
using testing::ProfileDb;

class EntryJournalTest : public ProfileDb {
 protected:
  fs::path bank() const { return Bsql_DataBank().path(); }
  std::vector<fs::path> journals() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(bank().parent_path()))
      if (e.path().filename().string().find("-entries-") != std::string::npos) out.push_back(e.path());
    return out;
  }
  // (ProfileID, EventID, Status, PlatMisc) of every row.
  std::vector<std::tuple<long, long, long, std::string>> rows() {
    std::vector<std::tuple<long, long, long, std::string>> out;
    dao::Recordset rs = Bsql_DataBank().openRecordset("SELECT * FROM ProfileEventList ORDER BY ProfileID, EventID");
    for (; !rs.eof(); rs.moveNext())
      out.emplace_back(rs["ProfileID"].value().toLong(), rs["EventID"].value().toLong(), rs["Status"].value().toLong(),
                       rs["PlatMisc"].value().toString());
    return out;
  }
  static EntryJournal::Row row(int16_t profile, int32_t event, int16_t status, std::string platMisc = "") {
    EntryJournal::Row r;
    r.profileID = profile;
    r.eventID = event;
    r.status = status;
    r.catID = 10;
    r.dateUsed = 46000.5;
    r.auxDate = 46000.0 + 1.0 / 3;
    r.platMisc = std::move(platMisc);
    return r;
  }
};

TEST_F(EntryJournalTest, ARunKilledMidPassHasItsEntriesFoldedByTheNextLoad) {
  exec(
      "INSERT INTO ProfileEventList (ProfileID, EventID, CatID, Version, Status, AddStatus) VALUES (1, 5, 10, 1, 4, 0)");
  exec(
      "INSERT INTO ProfileEventList (ProfileID, EventID, CatID, Version, Status, AddStatus) VALUES (1, 6, 10, 1, 4, 0)");
  const pid_t child = fork();
  if (child == 0) {
    auto j = EntryJournal::create(bank());
    j->append(row(1, 7, 4, "id\twith\ttabs\\and\nlines"));
    j->append(row(1, 5, 0));       // its entry was deleted
    j->append(row(1, 6, 0x0204));  // written again
    j->append(row(2, 7, 4));
    // Killed while writing a line: the part written does not count.
    std::ofstream(journals().at(0), std::ios::app) << "E\t1\t8\t4";
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(journals().size(), 1u);

  foldEntryJournals(Bsql_DataBank());
  using Row = std::tuple<long, long, long, std::string>;
  EXPECT_EQ(rows(), (std::vector<Row>{{1, 6, 0x0204, ""}, {1, 7, 4, "id\twith\ttabs\\and\nlines"}, {2, 7, 4, ""}}));
  EXPECT_TRUE(journals().empty());
  // Dates come back exactly, whatever the locale they were written in.
  dao::Recordset dates = Bsql_DataBank().openRecordset("SELECT * FROM ProfileEventList WHERE EventID = 7");
  EXPECT_EQ(dates["DateUsed"].value().toDouble(), 46000.5);
  EXPECT_EQ(dates["AuxDate"].value().toDouble(), 46000.0 + 1.0 / 3);
}

TEST_F(EntryJournalTest, APassStillRunningKeepsItsJournalUntilItEndsAndACommitDiscardsIt) {
  auto j = EntryJournal::create(bank());
  j->append(row(1, 7, 4));
  foldEntryJournals(Bsql_DataBank());  // another program's load meanwhile
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(journals().size(), 1u);

  j->close();  // the pass is over; its commit failed
  foldEntryJournals(Bsql_DataBank());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(journals().empty());

  auto committed = EntryJournal::create(bank());
  committed->append(row(1, 8, 4));
  committed->close();
  committed->discard();  // the profile's commit holds its rows
  foldEntryJournals(Bsql_DataBank());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(journals().empty());
}

}  // namespace
}  // namespace pellary

namespace pellary {
namespace {

// Rows noted before a target's file changes count only once the file did
// change: replaced (another inode), grown, made; a file still as noted
// (the change never landed, or a failed append was cut back) drops them.
TEST_F(EntryJournalTest, MarkedRowsStandOnlyWhenTheirFileChanged) {
  const fs::path dir = bank().parent_path();
  const fs::path grown = dir / "grown", same = dir / "same", made = dir / "made", replaced = dir / "replaced";
  for (const fs::path& p : {grown, same, replaced}) std::ofstream(p) << "entries\n";
  {
    auto j = EntryJournal::create(bank());
    j->appendMarked(grown, {row(1, 1, 4)});
    j->appendMarked(same, {row(1, 2, 4), row(1, 3, 4)});
    j->appendMarked(made, {row(1, 4, 4)});
    j->appendMarked(replaced, {row(1, 5, 4)});
    j->append(row(1, 6, 4));  // a plain row stands whatever the files do
    j->close();
  }
  std::ofstream(grown, std::ios::app) << "one more\n";
  std::ofstream(made) << "new\n";
  {
    const fs::path other = dir / "replacement";
    std::ofstream(other) << "entries\n";  // the same size, another inode
    fs::rename(other, replaced);
  }
  std::vector<long> events;
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  EXPECT_EQ(events, (std::vector<long>{1, 4, 5, 6}));
}

// A power cut on a file system that keeps names but not unsynced data: an
// item the change made stands empty. Its row does not stand (the next run
// writes the entry again); an empty file that was there before, and then
// changed, still counts by its mark.
TEST_F(EntryJournalTest, AFileMadeByTheChangeThatStandsEmptyDidNotTakeIt) {
  const fs::path dir = bank().parent_path();
  const fs::path emptyNew = dir / "empty.ics", whole = dir / "whole.ics", wasEmpty = dir / "was-empty";
  std::ofstream(wasEmpty).close();
  {
    auto j = EntryJournal::create(bank());
    j->appendMarked(emptyNew, {row(1, 1, 4)});
    j->appendMarked(whole, {row(1, 2, 4)});
    j->appendMarked(wasEmpty, {row(1, 3, 4)});
    j->close();
  }
  std::ofstream(emptyNew).close();
  std::ofstream(whole) << "BEGIN:VCALENDAR\n";
  std::ofstream(wasEmpty) << "entries\n";
  std::vector<long> events;
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  EXPECT_EQ(events, (std::vector<long>{2, 3}));
}

// Appends held back for one write note the states the file passes through.
// A run ended after part of them were written: the rows of the appends
// written stand; the first one not written and every later one of the same
// file do not, though their marks differ from the file's state now.
TEST_F(EntryJournalTest, AFilesChangesStopAtTheFirstThatDidNotLand) {
  const fs::path file = bank().parent_path() / "state";
  std::ofstream(file) << "head\n";  // 5 bytes
  const std::string id = [&] {
    const std::string m = fileMark(file);
    return m.substr(0, m.rfind(':') + 1);
  }();
  {
    auto j = EntryJournal::create(bank());
    j->appendMarked(file, {row(1, 1, 4)}, id + "5");   // "one\n" makes 9
    j->appendMarked(file, {row(1, 2, 4)}, id + "9");   // "two\n" makes 13
    j->appendMarked(file, {row(1, 3, 4)}, id + "13");  // "six\n" makes 17
    j->appendMarked(file, {row(1, 4, 4)}, id + "17");
    j->close();
  }
  std::ofstream(file, std::ios::app) << "one\n";  // the first landed, the rest did not
  std::vector<long> events;
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  EXPECT_EQ(events, (std::vector<long>{1}));
}

// A change its target refused, though the target changed since its mark
// (another program's change made it refuse), never stands; one tried again
// from the state the refusal left is judged by that state.
TEST_F(EntryJournalTest, AChangeMarkedAgainIsJudgedByItsLastMark) {
  const fs::path dir = bank().parent_path();
  const fs::path refused = dir / "refused", retried = dir / "retried", retriedIdle = dir / "retried-idle",
                 other = dir / "other";
  for (const fs::path& p : {refused, retried, retriedIdle, other}) std::ofstream(p) << "ours\n";
  {
    auto j = EntryJournal::create(bank());
    j->appendMarked(refused, {row(1, 1, 4)});
    j->appendMarked(retried, {row(1, 2, 4)});
    j->appendMarked(retriedIdle, {row(1, 3, 4)});
    j->appendMarked(other, {row(1, 4, 4)});
    // Another program changes three of them first: their changes are refused.
    for (const fs::path& p : {refused, retried, retriedIdle}) std::ofstream(p, std::ios::app) << "theirs\n";
    j->appendMarkAgain(refused, "refused");
    j->appendMarkAgain(retried, "refused");
    j->appendMarkAgain(retried, fileMark(retried));
    j->appendMarkAgain(retriedIdle, "refused");
    j->appendMarkAgain(retriedIdle, fileMark(retriedIdle));
    j->append(row(1, 5, 4));
    j->close();
  }
  // The retried change lands; the idle one never went out; the other's own change landed.
  std::ofstream(retried, std::ios::app) << "ours again\n";
  std::ofstream(other, std::ios::app) << "more of ours\n";
  std::vector<long> events;
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  EXPECT_EQ(events, (std::vector<long>{2, 4, 5}));
}

// A removal's rows stand only where its target is gone. One that another
// program changed before the removal reached it (a held rename that never
// came, a DELETE the server refused) is still there: its entry is kept and
// the profile keeps its row, however the target's state moved from its mark.
TEST_F(EntryJournalTest, ARemovalStandsOnlyWhereItsTargetIsGone) {
  const fs::path dir = bank().parent_path();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> after;
    bool stands;
  };
  const Case cases[] = {
      {"gone", [](const fs::path& f) { fs::remove(f); }, true},
      {"never reached", [](const fs::path&) {}, false},
      {"edited in place", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "LOCATION:Town hall\n"; }, false},
      {"replaced by another program",
       [](const fs::path& f) {
         const fs::path other = f.string() + ".new";
         std::ofstream(other) << "theirs\n";
         fs::rename(other, f);
       },
       false},
  };
  int32_t event = 0;
  std::vector<long> expected;
  {
    auto j = EntryJournal::create(bank());
    for (const Case& c : cases) {
      const fs::path item = dir / (std::string(c.name) + ".ics");
      std::ofstream(item) << "ours\n";
      j->appendMarked(item, {row(1, ++event, 0)}, {}, true);
      if (c.stands) expected.push_back(event);
    }
    j->close();
  }
  for (const Case& c : cases) c.after(dir / (std::string(c.name) + ".ics"));
  std::vector<long> events;
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  EXPECT_EQ(events, expected);
  // A server's item: changed since the mark is not gone.
  platform::standins::setMarkReader("test-dav://", [](const std::string& t) {
    return t.find("gone") != std::string::npos ? std::string("absent") : std::string("etag:\"2\"");
  });
  {
    auto j = EntryJournal::create(bank());
    j->appendMarked("test-dav://cal/gone.ics", {row(1, 20, 0)}, "etag:\"1\"", true);
    j->appendMarked("test-dav://cal/theirs.ics", {row(1, 21, 0)}, "etag:\"1\"", true);
    j->close();
  }
  events.clear();
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  expected.push_back(20);
  EXPECT_EQ(events, expected);
  platform::standins::setMarkReader("test-dav://", [](const std::string&) { return std::string("unknown"); });
}

// An entry made where nothing stood that is not there when its journal is
// folded (its request may still be on its way) is kept as tried, the latest
// under each entry of an event, until a pass's commit lets them go; one that
// landed, a removal, a change not made and a file's change of many rows are not.
TEST_F(EntryJournalTest, AnEntryMadeWhereNothingStoodAndNotThereIsKeptAsTried) {
  platform::standins::setMarkReader("test-dav://", [](const std::string& t) {
    if (t.find("there") != std::string::npos) return std::string("etag:\"1\"");
    return t.find("changed") != std::string::npos ? std::string("etag:\"0\"") : std::string("absent");
  });
  const auto fold = [&](const std::function<void(EntryJournal&)>& pass) {
    auto j = EntryJournal::create(bank());
    pass(*j);
    j->close();
    foldEntryJournals(Bsql_DataBank());
  };
  const auto tried = [&] {
    std::vector<std::tuple<long, long, bool, std::string, std::string>> out;
    for (const TriedEntry& t : triedEntries(bank()))
      out.emplace_back(t.profileID, t.eventID, t.tickets, t.target, t.entryID);
    std::sort(out.begin(), out.end());
    return out;
  };
  fold([&](EntryJournal& j) {
    j.appendMarked("test-dav://cal/A.ics", {row(1, 30, 4, "A")}, "absent");
    j.appendMarked("test-dav://cal/T.ics", {row(1, 31, 4, "M^T")}, "absent");
    j.appendMarked("test-dav://cal/there.ics", {row(1, 32, 4, "there")}, "absent");
    j.appendMarked("test-dav://cal/gone.ics", {row(1, 33, 0)}, "etag:\"1\"", true);
    j.appendMarked("test-dav://cal/changed.ics", {row(1, 34, 4, "changed")}, "etag:\"0\"");
    j.appendMarked("test-dav://cal/file", {row(1, 35, 4, "F1"), row(1, 36, 4, "F2")}, "absent");
  });
  using T = std::tuple<long, long, bool, std::string, std::string>;
  EXPECT_EQ(tried(),
            (std::vector<T>{{1, 30, false, "test-dav://cal/A.ics", "A"}, {1, 31, true, "test-dav://cal/T.ics", "T"}}));
  EXPECT_EQ(rows(), (std::vector<std::tuple<long, long, long, std::string>>{{1, 32, 4, "there"}}));
  // A later run tried event 30 again under another ID, and its tickets entry.
  fold([&](EntryJournal& j) {
    j.appendMarked("test-dav://cal/B.ics", {row(1, 30, 4, "B")}, "absent");
    j.appendMarked("test-dav://cal/U.ics", {row(1, 30, 4, "B^U")}, "absent");
  });
  EXPECT_EQ(tried(), (std::vector<T>{{1, 30, false, "test-dav://cal/B.ics", "B"},
                                     {1, 30, true, "test-dav://cal/U.ics", "U"},
                                     {1, 31, true, "test-dav://cal/T.ics", "T"}}));
  forgetTriedEntries(bank());
  EXPECT_TRUE(tried().empty());
  platform::standins::setMarkReader("test-dav://", [](const std::string&) { return std::string("unknown"); });
}

// A row that cannot be written whole leaves the journal as it was, so the
// rows before it still count and nothing after a torn line is lost.
TEST_F(EntryJournalTest, AFailedAppendLeavesNoTornLine) {
  auto j = EntryJournal::create(bank());
  j->append(row(1, 1, 4));
  const fs::path file = journals().at(0);
  const auto size = fs::file_size(file);
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit r { rlim_t(size + 10), rlim_t(size + 10) };
    setrlimit(RLIMIT_FSIZE, &r);
    try {
      j->append(row(1, 2, 4, std::string(200, 'x')));
      _exit(2);
    } catch (...) {
      _exit(fs::file_size(file) == size ? 0 : 3);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  j->append(row(1, 3, 4));
  std::vector<long> events;
  j->close();
  for (const auto& r : pendingEntryRows(bank())) events.push_back(r.eventID);
  EXPECT_EQ(events, (std::vector<long>{1, 3}));
}

}  // namespace
}  // namespace pellary

namespace pellary {
namespace {

// The categories a pass adds reach the profile only with an entry of theirs
// that landed; one the profile holds already keeps its own row.
TEST_F(EntryJournalTest, APassesCategoriesAreFoldedOnlyWithALandedEntryOfTheirs) {
  exec(
      "INSERT INTO ProfileCatList (ProfileID, CatID, Status, Duration, EndDate, AddStatus) VALUES (1, 40, 4, 7, 0, 0)");
  const fs::path target = bank().parent_path() / "target";
  std::ofstream(target) << "entries\n";
  auto cat = [](int32_t id) {
    EntryJournal::Category c;
    c.profileID = 1;
    c.catID = id;
    c.startDate = 46100;
    c.endDate = 46200.5;
    c.duration = 3;
    c.catSetting = 0x0A01;
    c.status = 0x0104;
    return c;
  };
  auto entry = [](int32_t event, int32_t catID, int16_t status) {
    EntryJournal::Row r = row(1, event, status);
    r.catID = catID;
    return r;
  };
  {
    auto j = EntryJournal::create(bank());
    // 10: an entry landed; 20: its only entry's change did not land;
    // 30: its entry was removed; 40: held already; 50: nothing written.
    j->appendCategories({cat(10), cat(20), cat(30), cat(40), cat(50)});
    j->append(entry(1, 10, 4));
    j->appendMarked(target, {entry(2, 20, 4)});
    j->append(entry(3, 30, 0));
    j->append(entry(4, 40, 4));
    j->close();
  }
  foldEntryJournals(Bsql_DataBank());
  std::vector<std::tuple<long, long, long, double>> cats;
  dao::Recordset rs = Bsql_DataBank().openRecordset("SELECT * FROM ProfileCatList ORDER BY CatID");
  for (; !rs.eof(); rs.moveNext())
    cats.emplace_back(rs["CatID"].value().toLong(), rs["Status"].value().toLong(), rs["Duration"].value().toLong(),
                      rs["EndDate"].value().toDouble());
  using Cat = std::tuple<long, long, long, double>;
  EXPECT_EQ(cats, (std::vector<Cat>{{10, 0x0104, 3, 46200.5}, {40, 4, 7, 0.0}}));
  EXPECT_TRUE(journals().empty());
}

}  // namespace
}  // namespace pellary
