#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/whole_file.h"
#include "platform/state_file.h"
#include "support/fixtures.h"

namespace pellary::platform::standins {
namespace {

namespace fs = std::filesystem;

// A write pass's record as the stand-ins meet it: each change noted, the
// notes synced in batches. The log holds what happened, in order.
class HeldChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    setRecordSync([this] {
      if (failSync) throw std::runtime_error("sync failed");
      if (!unsynced.empty()) log.push_back("sync " + unsynced);
      unsynced.clear();
    });
  }
  void TearDown() override {
    stopWatching();
    makeHeldChangesQuietly();
    setRecordSync(nullptr);
  }
  void watch() {
    watchNextChange([this](const Change& c) { unsynced += c.target.filename().string() + "=" + c.mark + " "; });
  }
  // A change held back, its make logged.
  void later(const std::string& name) {
    watch();
    aboutToChangeLater({name, "m", {}}, [this, name] { log.push_back("made " + name); });
  }

  std::vector<std::string> log;
  std::string unsynced;
  bool failSync = false;
};

TEST_F(HeldChanges, AreMadeInOrderAfterOneSyncOfTheirRecords) {
  later("a");
  later("b");
  EXPECT_TRUE(log.empty());
  // A change made at once first syncs every record and makes what was held.
  watch();
  aboutToChange(fs::path("c"));
  log.push_back("made c");
  EXPECT_EQ(log, (std::vector<std::string>{"sync a=m b=m c= ", "made a", "made b", "made c"}));
  // Nobody watching: made at once.
  aboutToChangeLater({"d", {}, {}}, [this] { log.push_back("made d"); });
  EXPECT_EQ(log.back(), "made d");
}

TEST_F(HeldChanges, AFailedSyncMakesNoneAndAFailedChangeDropsTheRest) {
  later("a");
  failSync = true;
  EXPECT_THROW(makeHeldChanges(), std::runtime_error);
  failSync = false;
  makeHeldChanges();
  EXPECT_EQ(log, std::vector<std::string>{"sync a=m "}) << "a change whose record may be lost was made";

  later("b");
  watch();
  aboutToChangeLater({"c", "m", {}}, [] { throw std::runtime_error("disk full"); });
  later("d");
  EXPECT_THROW(makeHeldChanges(), std::runtime_error);
  makeHeldChanges();
  EXPECT_EQ(log, (std::vector<std::string>{"sync a=m ", "sync b=m c=m d=m ", "made b"}));
}

// Appends held back go out in one write once their records are synced; each
// record notes the state the file has just before its own append.
// An ID an earlier run made an entry under goes to the stand-in once, with
// the watch it was told with, and only for a new entry at the same target.
TEST_F(HeldChanges, AnIDMadeBeforeIsTakenOnceForTheSameTargetWhileWatched) {
  const auto at = [](const std::string& id) { return fs::path("cal") / (id + ".ics"); };
  const auto elsewhere = [](const std::string& id) { return fs::path("other") / (id + ".ics"); };
  watch();
  madeBefore({"cal/A.ics", "A"});
  EXPECT_EQ(takeEntryIDMadeBefore(at), "A");
  EXPECT_EQ(takeEntryIDMadeBefore(at), "");
  madeBefore({"cal/A.ics", "A"});
  EXPECT_EQ(takeEntryIDMadeBefore(elsewhere), "");
  EXPECT_EQ(takeEntryIDMadeBefore(at), "");
  // Gone with the watch, and never told without one.
  madeBefore({"cal/A.ics", "A"});
  stopWatching();
  EXPECT_EQ(takeEntryIDMadeBefore(at), "");
  madeBefore({"cal/A.ics", "A"});
  EXPECT_EQ(takeEntryIDMadeBefore(at), "");
  madeBefore({"cal/A.ics", "A"});
  watch();
  EXPECT_EQ(takeEntryIDMadeBefore(at), "");
  stopWatching();
}

TEST_F(HeldChanges, AppendsWaitForTheirRecordsAndNoteTheStatesTheFilePasses) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state";
  std::ofstream(file) << "head\n";
  const std::string mark = markOf(file);
  const std::string id = mark.substr(0, mark.rfind(':') + 1);
  AppendFile f;
  ASSERT_TRUE(f.open(file, "state file"));
  watch();
  f.append("one\n");
  watch();
  f.append("two\n");
  EXPECT_EQ(files::readWholeFile(file), "head\n") << "written before its record was synced";
  EXPECT_EQ(unsynced, "state=" + id + "5 state=" + id + "9 ");
  f.close();
  EXPECT_EQ(files::readWholeFile(file), "head\none\ntwo\n");
  EXPECT_EQ(markOf(file), id + "13");
  // Without a watch an append is written at once.
  ASSERT_TRUE(f.open(file, "state file"));
  f.append("six\n");
  EXPECT_EQ(files::readWholeFile(file), "head\none\ntwo\nsix\n");
}

// A stand-in gone before its batch was made makes it on the way out; one
// whose batch was dropped by a failure forgets it.
TEST_F(HeldChanges, AnAppendFileClosedOrDroppedLeavesNothingBehind) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state";
  std::ofstream(file) << "head\n";
  {
    AppendFile f;
    ASSERT_TRUE(f.open(file, "state file"));
    watch();
    f.append("one\n");
  }
  EXPECT_EQ(files::readWholeFile(file), "head\none\n");
  AppendFile f;
  ASSERT_TRUE(f.open(file, "state file"));
  watch();
  f.append("two\n");
  failSync = true;
  EXPECT_THROW(makeHeldChanges(), std::runtime_error);
  failSync = false;
  f.close();
  EXPECT_EQ(files::readWholeFile(file), "head\none\n");
}

}  // namespace
}  // namespace pellary::platform::standins
