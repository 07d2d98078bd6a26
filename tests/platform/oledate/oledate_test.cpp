/*
 * Tests conversions between civil date-times and OLE dates, a double whose whole part counts days
 * from 30 December 1899 and whose fraction is the time of day, counted forward from midnight even
 * when the day number is negative. The checks cover fixed values both ways, round trips over years
 * 100 to 9999, carrying of out-of-range fields, and range errors seen through errorOf. They also
 * cover rounding to whole seconds, short date text per locale and its exact read-back, weekdays,
 * Unix seconds and the local clock. Locale tests set a locale with ScopedLocale and skip when
 * localeInstalled says it is absent.
 */
#include "platform/oledate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "platform/errors.h"
#include "support/fixtures.h"

namespace pellary::platform {
namespace {

using pellary::testing::errorOf;

// One reference pair checked in both directions.
struct Known {
  CivilDateTime civil;
  double ole;
};

// Worked split for negatives: -2.75 has day part -2, which is 28 Dec, and fraction 0.75 of 24
// hours, which is 18:00.
const Known kKnown[] = {
    {{1899, 12, 30, 0, 0, 0}, 0.0},       {{1899, 12, 31, 0, 0, 0}, 1.0},
    {{1900, 1, 1, 0, 0, 0}, 2.0},         {{1900, 2, 28, 0, 0, 0}, 60.0},
    {{1900, 3, 1, 0, 0, 0}, 61.0},  // 1900 was no leap year
    {{1899, 12, 30, 12, 0, 0}, 0.5},      {{1899, 12, 29, 0, 0, 0}, -1.0},
    {{1899, 12, 29, 6, 0, 0}, -1.25},  // the day counts back, the time forward
    {{1899, 12, 28, 18, 0, 0}, -2.75},    {{1970, 1, 1, 0, 0, 0}, 25569.0},
    {{2000, 1, 1, 0, 0, 0}, 36526.0},     {{2000, 2, 29, 18, 0, 0}, 36585.75},
    {{100, 1, 1, 0, 0, 0}, -657434.0},    {{100, 1, 1, 12, 0, 0}, -657434.5},
    {{9999, 12, 31, 0, 0, 0}, 2958465.0},
};

TEST(OleDate, KnownDatesBothWays) {
  for (const Known& k : kKnown) {
    // EXPECT_DOUBLE_EQ allows a few units of rounding in the double, while the reverse direction
    // needs exact equality of every civil field.
    EXPECT_DOUBLE_EQ(oleFromCivil(k.civil), k.ole) << k.ole;
    EXPECT_EQ(civilFromOle(k.ole), k.civil) << k.ole;
  }
}

TEST(OleDate, EveryDayOfTheRangeRoundTripsAndFollowsItsPredecessor) {
  double previous = 0;
  bool first = true;
  // Samples every seventh year, which still lands on both leap and common years, to keep the
  // day-by-day loop short.
  for (int year = kOleMinYear; year <= kOleMaxYear; year += 7) {
    for (int month = 1; month <= 12; ++month) {
      // Month length comes from the gap between consecutive firsts; for December month + 1 is 13,
      // which relies on the field carrying tested below to mean January of the next year.
      int days = int(oleFromCivil(year, month + 1, 1) - oleFromCivil(year, month, 1));
      ASSERT_GE(days, 28);
      ASSERT_LE(days, 31);
      for (int day = 1; day <= days; ++day) {
        // A nonzero time of 13:14:15 makes the round trip also prove that seconds survive in the
        // fraction.
        double ole = oleFromCivil(year, month, day, 13, 14, 15);
        CivilDateTime back = civilFromOle(ole);
        ASSERT_EQ(back, (CivilDateTime{year, month, day, 13, 14, 15})) << ole;
        // trunc gives the day number for negative values as well: 28 Dec 1899 at 13:14:15 is about
        // -2.55 and truncates to -2, one below the -1 of 29 Dec.
        if (!first && day > 1) {
          ASSERT_DOUBLE_EQ(std::trunc(ole), std::trunc(previous) + 1);
        }
        previous = ole;
        first = false;
      }
    }
  }
}

TEST(OleDate, MinusHalfIsTheSameMomentAsHalf) {
  // -0.5 is day 0 plus half a day, the same moment as 0.5, which is 12:00 on 30 Dec 1899.
  EXPECT_EQ(civilFromOle(-0.5), civilFromOle(0.5));
  EXPECT_DOUBLE_EQ(oleDatePart(-1.25), -1.0);
  EXPECT_DOUBLE_EQ(oleTimePart(-1.25), 0.25);
  // The date part of -0.5 must come out as positive zero, not negative zero.
  EXPECT_FALSE(std::signbit(oleDatePart(-0.5)));
}

TEST(OleDate, OutOfRangeFieldsCarryAsDateSerialDoes) {
  EXPECT_DOUBLE_EQ(oleFromCivil(2000, 13, 1), oleFromCivil(2001, 1, 1));
  EXPECT_DOUBLE_EQ(oleFromCivil(2000, 0, 1), oleFromCivil(1999, 12, 1));
  // Day 0 carries back to the last day of the month before, here 29 Feb because 2000 is a leap
  // year.
  EXPECT_DOUBLE_EQ(oleFromCivil(2000, 3, 0), oleFromCivil(2000, 2, 29));
  EXPECT_DOUBLE_EQ(oleFromCivil(2000, 1, 32), oleFromCivil(2000, 2, 1));
  EXPECT_DOUBLE_EQ(oleFromCivil(2000, 1, 1, 24, 0, 0), oleFromCivil(2000, 1, 2));
  EXPECT_DOUBLE_EQ(oleFromCivil(2000, 1, 1, 0, 0, -1), oleFromCivil(1999, 12, 31, 23, 59, 59));
  // Across day 0 the fraction changes its side.
  EXPECT_DOUBLE_EQ(oleFromCivil(1899, 12, 30, 0, 0, -64800), -1.25);
}

TEST(OleDate, RangeIsYears100To9999) {
  // Fields that resolve outside years 100 to 9999 give InvalidCall, while bad OLE doubles below
  // give Overflow; hour 24 on 31 Dec 9999 fails because it carries into year 10000.
  EXPECT_EQ(errorOf([] { oleFromCivil(99, 12, 31); }), err::InvalidCall);
  EXPECT_EQ(errorOf([] { oleFromCivil(10000, 1, 1); }), err::InvalidCall);
  EXPECT_EQ(errorOf([] { oleFromCivil(9999, 12, 31, 24, 0, 0); }), err::InvalidCall);
  EXPECT_EQ(errorOf([] { oleFromCivil(2000000000, 1, 1); }), err::InvalidCall);
  // Values just past each end, far outside, NaN and infinity must each fail isValidOleDate and
  // make both civilFromOle and shortDate report Overflow.
  const double bad[] = {-657435.0,
                        2958466.0,
                        1e300,
                        -1e300,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double d : bad) {
    EXPECT_FALSE(isValidOleDate(d)) << d;
    EXPECT_EQ(errorOf([d] { civilFromOle(d); }), err::Overflow) << d;
    EXPECT_EQ(errorOf([d] { shortDate(d); }), err::Overflow) << d;
  }
  // The valid range includes the whole of each end day: -657434.99 is late on 1 Jan 100, and
  // 2958465.99 is late on 31 Dec 9999.
  EXPECT_TRUE(isValidOleDate(-657434.99));
  EXPECT_TRUE(isValidOleDate(2958465.99));
}

TEST(OleDate, TimeRoundsToTheNearestSecondWithinTheRange) {
  // 0.99999999 of a day is under a millisecond before midnight, so it rounds up into 31 Dec.
  EXPECT_EQ(civilFromOle(0.99999999), (CivilDateTime{1899, 12, 31, 0, 0, 0}));
  // Day -1 with a fraction of 0.99999999 rounds up into the next day, 30 Dec.
  EXPECT_EQ(civilFromOle(-1.99999999), (CivilDateTime{1899, 12, 30, 0, 0, 0}));
  // 0.4 of a second rounds down to midnight.
  EXPECT_EQ(civilFromOle(1.0 / 86400 * 0.4), (CivilDateTime{1899, 12, 30, 0, 0, 0}));
  // Rounding up here would reach year 10000, so the result stays at the last second of the range.
  EXPECT_EQ(civilFromOle(2958465.9999999), (CivilDateTime{9999, 12, 31, 23, 59, 59}));
}

TEST(OleDate, ShortDateInTheCLocaleIsDayMonthYear) {
  pellary::testing::ScopedLocale c("C");
  // shortDate drops the time of day: 0.75 of a day is 18:00, which only shortTime shows.
  EXPECT_EQ(shortDate(36526.75), "01/01/2000");
  EXPECT_EQ(shortDate(oleFromCivil(2023, 11, 7)), "07/11/2023");
  EXPECT_EQ(shortDate(-657434.0), "01/01/0100");
  EXPECT_EQ(shortDate(-1.25), "29/12/1899");
  EXPECT_EQ(shortTime(36526.75), "18:00:00");
  EXPECT_EQ(shortTime(oleFromCivil(2000, 1, 1, 7, 8, 9)), "07:08:09");
}

// The short date of each locale: its order and separators, four-digit years.
struct LocaleDates {
  const char* name;    // a test name
  const char* locale;  // LC_ALL
  const char* goodFriday2027;
  const char* firstDay;  // 1 Jan 100
};

// Each row expects a four-digit year even for year 100, which is written 0100.
const LocaleDates kLocaleDates[] = {
    {"C", "C", "26/03/2027", "01/01/0100"},
    {"POSIX", "POSIX", "26/03/2027", "01/01/0100"},
    {"CUtf8", "C.UTF-8", "26/03/2027", "01/01/0100"},
    {"EnUS", "en_US.UTF-8", "03/26/2027", "01/01/0100"},
    {"EnGB", "en_GB.UTF-8", "26/03/2027", "01/01/0100"},  // its "%y" widened
    {"DeDE", "de_DE.UTF-8", "26.03.2027", "01.01.0100"},
    {"SvSE", "sv_SE.UTF-8", "2027-03-26", "0100-01-01"},
    {"JaJP", "ja_JP.UTF-8", "2027/03/26", "0100/01/01"},  // no "年" in a handheld's note
};

class ShortDateOfLocale : public ::testing::TestWithParam<LocaleDates> {};

TEST_P(ShortDateOfLocale, FollowsTheLocaleAndReadsBack) {
  const LocaleDates& c = GetParam();
  if (!pellary::testing::localeInstalled(c.locale))
    GTEST_SKIP() << "the locale " << c.locale << " is not installed (scripts/setup.sh installs locales-all)";
  pellary::testing::ScopedLocale locale(c.locale);
  const double goodFriday = oleFromCivil(2027, 3, 26);
  EXPECT_EQ(shortDate(goodFriday + 0.75), c.goodFriday2027);
  EXPECT_EQ(shortDate(kOleMinDay), c.firstDay);
  // Each day, including both range ends and -1.0, must read back to exactly the value written, so
  // readShortDate has to return a whole day number.
  for (double day : {goodFriday, kOleMinDay, kOleMaxDay, oleFromCivil(2001, 12, 1), -1.0}) {
    double read = 0;
    EXPECT_TRUE(readShortDate(shortDate(day), read)) << shortDate(day);
    EXPECT_EQ(read, day) << shortDate(day);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ShortDateOfLocale, ::testing::ValuesIn(kLocaleDates),
                         [](const auto& info) { return std::string(info.param.name); });

// A locale the machine lacks, or an environment naming none, keeps the day-first form.
TEST(OleDate, ShortDateOfAMissingLocaleIsDayMonthYear) {
  const double goodFriday = oleFromCivil(2027, 3, 26);
  // Names that match no installed locale, including an empty one and a path-like one, fall back to
  // day/month/year.
  for (const char* name : {"xx_NOWHERE.UTF-8", "", "../../etc/passwd"}) {
    pellary::testing::ScopedLocale locale(name);
    EXPECT_EQ(shortDate(goodFriday), "26/03/2027") << name;
  }
  // A 300-character locale name also falls back.
  pellary::testing::ScopedLocale locale(std::string(300, 'a'));
  EXPECT_EQ(shortDate(goodFriday), "26/03/2027");
}

// A locale's date format as the short date keeps it: numeric fields only,
// plain separators, a full year.
TEST(OleDate, ShortDateFormOfADateFormat) {
  const struct {
    const char* format;
    const char* fifthOfMarch;  // 5 Mar 2027
  } cases[] = {
      {"%m/%d/%y", "03/05/2027"},
      {"%d.%m.%Y", "05.03.2027"},
      {"%-d/%-m/%y", "5/3/2027"},
      {"%e.%m.%Y", "5.03.2027"},
      {"%_d-%m-%Y", "5-03-2027"},
      {"%Y.%m.%d.", "2027.03.05."},
      {"%d. %m. %Y", "05. 03. 2027"},
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "2027/03/05"},
      {"%Y\xeb\x85\x84 %m\xec\x9b\x94 %d\xec\x9d\xbc", "2027/03/05"},
      {"%d/%m/%Ey", "05/03/2027"},
      {"%Od.%Om.%EY", "05.03.2027"},
      {"100%% %d/%m/%Y", "05/03/2027"},  // text with letters or digits before the date is left out
      // No plain numeric date: the day-first form.
      {"%d %b, %Y", "05/03/2027"},
      {"%A, %B %d, %Y", "05/03/2027"},
      {"%Y%m%d", "05/03/2027"},
      {"%d/%m/%d", "05/03/2027"},
      {"%d/%m", "05/03/2027"},
      {"%d/%m/%10Y", "05/03/2027"},
      {"%d/%m/%Y%", "05/03/2027"},
      {"", "05/03/2027"},
  };
  const double fifth = oleFromCivil(2027, 3, 5);
  // Each row shows how a format is taken: %y is widened to the full year, padding flags are kept
  // or dropped, the E and O modifiers are ignored, and multibyte text between fields comes out as
  // slashes; formats with no usable numeric date fall back to day first.
  for (const auto& c : cases) EXPECT_EQ(shortDate(fifth, shortDateFormOf(c.format)), c.fifthOfMarch) << c.format;
  // A format 73 characters long is refused as too long and gives the day-first form.
  EXPECT_EQ(shortDate(fifth, shortDateFormOf(std::string(65, '.') + "%m/%d/%Y")), "05/03/2027");  // too long
}

// The lists read back only the exact text the program writes in the user's form.
TEST(OleDate, ReadShortDateTakesOnlyTheUsersExactForm) {
  if (!pellary::testing::localeInstalled("de_DE.UTF-8")) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  pellary::testing::ScopedLocale locale("de_DE.UTF-8");
  double read = 0;
  EXPECT_TRUE(readShortDate("26.03.2027", read));
  EXPECT_EQ(read, oleFromCivil(2027, 3, 26));
  // Only the exact form is accepted; other separators, unpadded fields, surrounding spaces,
  // impossible days or months, an oversized or missing year, empty text and words all fail.
  for (const char* text : {"26/03/2027", "26.3.2027", " 26.03.2027", "26.03.2027 ", "31.02.2027", "26.13.2027",
                           "26.03.99999999999", "26.03.", "", "not a date"})
    EXPECT_FALSE(readShortDate(text, read)) << text;
}

TEST(OleDate, WeekdayStartsOnSunday) {
  // Weekdays run from 1 for Sunday to 7 for Saturday; -1.25 takes its day part -1, which is 29
  // Dec.
  EXPECT_EQ(oleWeekday(0), 7);                          // Saturday 30 Dec 1899
  EXPECT_EQ(oleWeekday(1), 1);                          // Sunday
  EXPECT_EQ(oleWeekday(-1.25), 6);                      // Friday
  EXPECT_EQ(oleWeekday(oleFromCivil(2024, 2, 29)), 5);  // Thursday
}

TEST(OleDate, UnixSecondsWithoutTimeZone) {
  EXPECT_DOUBLE_EQ(oleFromUnixSeconds(0), kOleUnixEpoch);
  // 951782400 seconds is 11016 days, and 25569 + 11016 = 36585, the value the known table gives 29
  // Feb 2000; 3661 seconds adds 01:01:01.
  EXPECT_EQ(civilFromOle(oleFromUnixSeconds(951782400 + 3661)), (CivilDateTime{2000, 2, 29, 1, 1, 1}));
  EXPECT_EQ(civilFromOle(oleFromUnixSeconds(-1)), (CivilDateTime{1969, 12, 31, 23, 59, 59}));
  // 2209161600 seconds is 25569 days, so this lands on day 0 less one hour, crossing into the
  // negative days at 23:00 on 29 Dec.
  EXPECT_EQ(civilFromOle(oleFromUnixSeconds(-2209161600 - 3600)), (CivilDateTime{1899, 12, 29, 23, 0, 0}));
  // 253402300799 is the last second of 31 Dec 9999, so one second more overflows below.
  for (int64_t s : {int64_t(0), int64_t(-1), int64_t(1700000000), int64_t(-2209161601), int64_t(253402300799)})
    EXPECT_EQ(unixSecondsFromOle(oleFromUnixSeconds(s)), s);
  EXPECT_EQ(errorOf([] { oleFromUnixSeconds(253402300800); }), err::Overflow);
}

TEST(OleDate, NowAndTodayReadTheLocalClock) {
  double n = now();
  double t = today();
  // A run across midnight reads the next day for today; allow for it.
  EXPECT_TRUE(t == std::trunc(n) || t == std::trunc(n) + 1) << n << " " << t;
  EXPECT_DOUBLE_EQ(oleTimePart(t), 0.0);
  std::time_t clock = std::time(nullptr);
  std::tm tm{};
  localtime_r(&clock, &tm);
  CivilDateTime c = civilFromOle(n);
  EXPECT_EQ(c.year, tm.tm_year + 1900);
  // Up to 2 seconds may pass between now() and reading the C clock.
  EXPECT_NEAR(
      std::fabs(oleFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) - n) *
          86400,
      0, 2);
}

}  // namespace
}  // namespace pellary::platform
