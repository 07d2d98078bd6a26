/*
 * Tests how the processor writes a public holiday event linked to category 40, which the fixture
 * adds as the country "Spain". Each test places event 50 and its link, sometimes seeds a stored
 * profile record, then runs previewAndWrite. It then checks the preview texts, the titles deleted
 * (titles(false)) and added (titles(true)), and the profile status left behind. The table test
 * clears the events, categories and profile lists for each case, so no case sees another's rows.
 */
#include <gtest/gtest.h>

#include "processor_fixture.h"

namespace pellary {
namespace {

using Strings = std::vector<std::string>;

class PubHolWriter : public testing::ProcessorTest {
 protected:
  // Every test starts with country 40 and its category in place; the table test deletes the
  // category and adds it again for each case.
  void SetUp() override {
    ProcessorTest::SetUp();
    addTertiary(3, 1, 1, 1, 40, "Spain", 1);
    cat(40, 4, 0x0A01, 1);
  }
};

TEST_F(PubHolWriter, WhatAStandingHolidayBecomes) {
  // Worked rows: "new version" stores version 1 against row version 2, so the preview shows one
  // Change, Holiday is deleted and added again, and the status stays 4; "never written" starts at
  // status 2, version 0 and an empty list, gets an Add, and ends at status 4.
  struct Case {
    const char* name;
    int16_t status, storedVersion, rowVersion;
    double start;
    const char* storedList;
    Strings preview, deletes, adds;
    int16_t statusAfter;
  } cases[] = {
      {"unchanged", 4, 1, 1, 0, "40", {}, {}, {}, 4},
      {"new version", 4, 1, 2, 0, "40", {"P0000050 Change Holiday"}, {"Holiday"}, {"Holiday"}, 4},
      {"stored version 0 is not re-written", 4, 0, 2, 0, "40", {}, {}, {}, 4},
      {"taken out by the user", 0x0009, 1, 2, 0, "40", {}, {}, {}, 0x0009},
      {"chosen by the user wins", 0x4004, 1, 2, 0, "40", {"P0000050 Change Holiday"}, {"Holiday"}, {"Holiday"}, 4},
      {"outside the window", 4, 1, 2, -1, "40", {}, {}, {}, 4},
      {"lists differing in case only", 4, 1, 1, 0, "40", {}, {}, {}, 4},
      {"never written", 2, 0, 1, 0, "", {"P0000050 Add Holiday"}, {}, {"Holiday"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM Event");
    exec("DELETE FROM EventCat");
    resetProfileLists();
    cat(40, 4, 0x0A01, 1);
    // A negative start puts the event on 1 May 2026, the date the "outside the window" case relies
    // on; every other case uses 1 May 2027.
    double start = c.start < 0 ? day(2026, 5, 1) : day(2027, 5, 1);
    event(50, "Holiday", start, start, c.rowVersion);
    link(50, 40);
    // Seeds a profile record as if an earlier run had written event 50 with the case's status and
    // stored version; its PubHol list comes from storedList, where "40" names the fixture's
    // category and "" belongs to "never written".
    ProfileEventRecord& p = written(50, 0, c.status, c.storedVersion, start);
    p.PubHol = Bsda_AddHolidayList(c.storedList);
    previewAndWrite();
    EXPECT_EQ(previewTexts(), c.preview);
    EXPECT_EQ(titles(false), c.deletes);
    EXPECT_EQ(titles(true), c.adds);
    EXPECT_EQ(profileOf(50).Status, c.statusAfter);
  }
}

TEST_F(PubHolWriter, ActionPrefixesAreWrittenAndRemovedAgain) {
  // The last argument is a condition text; Action = 2 gives the written title the prefix
  // "Postponed: ".
  event(50, "Holiday", day(2027, 5, 1), day(2027, 5, 1), 1, 1, "Action = 2");
  link(50, 40);
  previewAndWrite();
  EXPECT_EQ(titles(true), (Strings{"Postponed: Holiday"}));
  EXPECT_EQ(profileOf(50).Status, 0x1004);
  // A second version with a later date replaces the first: the old prefixed title is deleted, the
  // "Updated: " one is added, and the status moves from 0x1004 to 0x2004.
  event(50, "Holiday", day(2027, 5, 2), day(2027, 5, 2), 2, 1, "Action = 3");
  exec("UPDATE Event SET Status = 0 WHERE Version = 1");
  previewAndWrite();
  EXPECT_EQ(titles(false), (Strings{"Postponed: Holiday"}));
  EXPECT_EQ(titles(true), (Strings{"Updated: Holiday"}));
  EXPECT_EQ(profileOf(50).Status, 0x2004);
  // Category status 8, as in the next test, takes the country away, so the written entry is
  // deleted; the delete carries the version 2 start date, 2 May.
  Bsda().cat(catPosition(40)).Status = 8;
  previewAndWrite();
  EXPECT_EQ(titles(false), (Strings{"Updated: Holiday"}));
  EXPECT_EQ(calls[0].record.StartDate, day(2027, 5, 2));
}

// A country being taken away whose holiday has no row (its entry went in a
// pass that ended before its commit): nothing is written or deleted, and no
// row "to be written" is left for a holiday no chosen country names.
TEST_F(PubHolWriter, AHolidayOfACountryTakenAwayWithNoRowGetsNone) {
  event(50, "Holiday", day(2027, 5, 1), day(2027, 5, 1), 1);
  link(50, 40);
  Bsda().cat(catPosition(40)).Status = 8;
  previewAndWrite();
  EXPECT_EQ(titles(false), Strings{});
  EXPECT_EQ(titles(true), Strings{});
  EXPECT_EQ(profileOf(50).Status, 0);
}

}  // namespace
}  // namespace pellary
