#include "platform/oledate.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <langinfo.h>
#include <locale.h>

#include "platform/errors.h"

namespace pellary::platform {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixEpochDay = 25569;  // day number of 1 Jan 1970

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A day number and the seconds into that day (0 to 86399) as an OLE value.
double oleFromDaySeconds(int64_t dayNumber, int64_t seconds, long errorNumber) {
  dayNumber += floorDiv(seconds, kSecondsPerDay);
  seconds -= floorDiv(seconds, kSecondsPerDay) * kSecondsPerDay;
  if (dayNumber < int64_t(kOleMinDay) || dayNumber > int64_t(kOleMaxDay)) raise(errorNumber);
  double fraction = double(seconds) / double(kSecondsPerDay);
  return dayNumber < 0 ? double(dayNumber) - fraction : double(dayNumber) + fraction;
}

// The day number and the seconds of a valid date, rounded to the second.
void splitOle(double date, int64_t& dayNumber, int64_t& seconds) {
  if (!isValidOleDate(date)) raise(err::Overflow);
  double whole = std::trunc(date);
  dayNumber = int64_t(whole);
  seconds = std::llround(std::fabs(date - whole) * double(kSecondsPerDay));
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++dayNumber;
  }
  // The last second of 31 Dec 9999 cannot round on into the year 10000.
  if (dayNumber > int64_t(kOleMaxDay)) {
    dayNumber = int64_t(kOleMaxDay);
    seconds = kSecondsPerDay - 1;
  }
}

double fromLocalTime(bool withTime) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  if (!withTime) tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // A leap second reads as the last second of its minute.
  return oleFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

}  // namespace

double secondsSinceMidnight() {
  // Seconds and fraction from one reading: time() runs on a coarser clock, and
  // mixing the two went back a second near each boundary, which a wait took
  // for a whole day gone by.
  const auto now = std::chrono::system_clock::now();
  const auto whole = std::chrono::floor<std::chrono::seconds>(now);
  const std::time_t t = std::chrono::system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&t, &local);
  const double fraction = double(std::chrono::duration_cast<std::chrono::milliseconds>(now - whole).count()) / 1000;
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + fraction;
}

int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(yoe + era * 400 + (month <= 2));
}

bool isValidOleDate(double date) { return date > kOleMinDay - 1.0 && date < kOleMaxDay + 1.0; }

double oleFromCivil(int year, int month, int day, int hour, int minute, int second) {
  int64_t months = int64_t(year) * 12 + (month - 1);
  int64_t y = floorDiv(months, 12);
  int m = int(months - y * 12) + 1;
  // Far outside the range the day count could overflow; such a year is invalid anyway.
  if (y < kOleMinYear - 1 || y > kOleMaxYear + 1) raise(err::InvalidCall);
  int64_t dayNumber = daysFromCivil(y, m, 1) + kUnixEpochDay + (int64_t(day) - 1);
  int64_t seconds = int64_t(hour) * 3600 + int64_t(minute) * 60 + int64_t(second);
  return oleFromDaySeconds(dayNumber, seconds, err::InvalidCall);
}

double oleFromCivil(const CivilDateTime& c) { return oleFromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second); }

CivilDateTime civilFromOle(double date) {
  int64_t dayNumber, seconds;
  splitOle(date, dayNumber, seconds);
  CivilDateTime c;
  civilFromDays(dayNumber - kUnixEpochDay, c.year, c.month, c.day);
  c.hour = int(seconds / 3600);
  c.minute = int(seconds / 60 % 60);
  c.second = int(seconds % 60);
  return c;
}

double oleDatePart(double date) {
  if (!isValidOleDate(date)) raise(err::Overflow);
  return std::trunc(date) + 0.0;  // + 0.0 turns -0 into 0
}

double oleTimePart(double date) {
  if (!isValidOleDate(date)) raise(err::Overflow);
  return std::fabs(date - std::trunc(date));
}

int oleWeekday(double date) {
  int64_t dayNumber, seconds;
  splitOle(date, dayNumber, seconds);
  // Day 0 was a Saturday.
  int64_t w = ((dayNumber % 7) + 7) % 7;
  return w == 0 ? 7 : int(w);
}

double now() { return fromLocalTime(true); }
double today() { return fromLocalTime(false); }

double oleFromUnixSeconds(int64_t seconds) {
  int64_t days = floorDiv(seconds, kSecondsPerDay);
  return oleFromDaySeconds(days + kUnixEpochDay, seconds - days * kSecondsPerDay, err::Overflow);
}

int64_t unixSecondsFromOle(double date) {
  int64_t dayNumber, seconds;
  splitOle(date, dayNumber, seconds);
  return (dayNumber - kUnixEpochDay) * kSecondsPerDay + seconds;
}

namespace {

using Field = ShortDateForm::Field;

// Text of the locale's format kept as it is only when it is plain ASCII
// punctuation or space: notes go to handhelds whose code pages lack "年",
// and the Outlook filter is read back with the same form. Other text between
// two fields becomes "/"; before the first or after the last it is left out.
bool plainLiteral(const std::string& text) {
  for (char c : text)
    if (c != ' ' && c != '.' && c != '/' && c != '-' && c != ',') return false;
  return true;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void appendNumber(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

// The name the C library takes LC_TIME from: LC_ALL, LC_TIME, LANG, else "C".
std::string timeLocaleName() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "C";
}

// No regional choice at all (a session or a timer started with no locale):
// the C locale's "%m/%d/%y" would be a short year and an order nobody picked,
// so the program keeps its day-first form there.
bool isCLocale(const std::string& name) { return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0; }

}  // namespace

ShortDateForm shortDateFormOf(const std::string& format) {
  constexpr size_t kLongestFormat = 64;
  const ShortDateForm dayFirst;
  if (format.size() > kLongestFormat) return dayFirst;
  ShortDateForm form;
  std::string literal;
  int fields = 0;
  bool seen[3] = {false, false, false};
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal += format[i];
      continue;
    }
    bool padded = true;
    for (++i; i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0'); ++i)
      if (format[i] != '0') padded = false;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;  // era and local digits: read as plain
    if (i >= format.size()) return dayFirst;
    Field field;
    switch (format[i]) {
      case '%': literal += '%'; continue;
      case 'd': field = Field::Day; break;
      case 'e':
        field = Field::Day;
        padded = false;  // no space before the day in a note
        break;
      case 'm': field = Field::Month; break;
      // A two-digit year would make far and old dates ambiguous in a note.
      case 'y':
      case 'Y': field = Field::Year; break;
      default: return dayFirst;  // month names, weekdays, widths
    }
    const int index = field == Field::Day ? 0 : field == Field::Month ? 1 : 2;
    if (seen[index]) return dayFirst;
    seen[index] = true;
    if (fields == 0) {
      form.lead = plainLiteral(literal) ? literal : std::string();
    } else {
      std::string& between = form.separator[fields - 1];
      between = plainLiteral(literal) ? literal : std::string("/");
      // Two numbers run together cannot be read back.
      if (between.empty()) return dayFirst;
    }
    form.order[fields] = field;
    form.padded[fields] = padded;
    literal.clear();
    ++fields;
  }
  if (fields != 3) return dayFirst;
  form.tail = plainLiteral(literal) ? literal : std::string();
  return form;
}

ShortDateForm shortDateForm() {
  // Kept per thread while the environment names the same locale: a preview
  // writes thousands of dates.
  thread_local std::string knownName;
  thread_local ShortDateForm known;
  thread_local bool isKnown = false;
  std::string name = timeLocaleName();
  if (isKnown && name == knownName) return known;
  ShortDateForm form;
  constexpr size_t kLongestName = 256;
  if (!isCLocale(name) && name.size() <= kLongestName) {
    if (locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), locale_t(nullptr))) {
      if (const char* format = nl_langinfo_l(D_FMT, locale)) form = shortDateFormOf(format);
      freelocale(locale);
    }
  }
  knownName = std::move(name);
  known = form;
  isKnown = true;
  return form;
}

std::string shortDate(double date) { return shortDate(date, shortDateForm()); }

std::string shortDate(double date, const ShortDateForm& form) {
  const CivilDateTime c = civilFromOle(date);
  std::string out = form.lead;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out += form.separator[i - 1];
    switch (form.order[i]) {
      case Field::Day: appendNumber(out, c.day, form.padded[i] ? 2 : 1); break;
      case Field::Month: appendNumber(out, c.month, form.padded[i] ? 2 : 1); break;
      case Field::Year: appendNumber(out, c.year, 4); break;
    }
  }
  return out + form.tail;
}

bool scanShortDate(std::string_view text, const ShortDateForm& form, int& year, int& month, int& day, size_t& used) {
  size_t i = 0;
  auto literal = [&](std::string_view expected) {
    for (char c : expected) {
      if (isSpace(c)) {
        while (i < text.size() && isSpace(text[i])) ++i;
      } else if (i < text.size() && text[i] == c) {
        ++i;
      } else {
        return false;
      }
    }
    return true;
  };
  auto number = [&](int& out) {
    size_t j = i;
    while (j < text.size() && isSpace(text[j])) ++j;
    const bool negative = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t digits = j;
    long long v = 0;
    for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j) {
      v = v * 10 + (text[j] - '0');
      if (v > INT_MAX) return false;
    }
    if (j == digits) return false;
    out = int(negative ? -v : v);
    i = j;
    return true;
  };
  int values[3] = {0, 0, 0};
  if (!literal(form.lead)) return false;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !literal(form.separator[k - 1])) return false;
    if (!number(values[k])) return false;
  }
  // The text after the last field is read when it is there.
  const size_t beforeTail = i;
  if (!literal(form.tail)) i = beforeTail;
  for (int k = 0; k < 3; ++k) {
    switch (form.order[k]) {
      case Field::Day: day = values[k]; break;
      case Field::Month: month = values[k]; break;
      case Field::Year: year = values[k]; break;
    }
  }
  used = i;
  return true;
}

bool readShortDate(std::string_view text, double& date) {
  const ShortDateForm form = shortDateForm();
  int year = 0, month = 0, day = 0;
  size_t used = 0;
  if (!scanShortDate(text, form, year, month, day, used) || used != text.size()) return false;
  if (year < kOleMinYear || year > kOleMaxYear || month < 1 || month > 12 || day < 1 || day > 31) return false;
  const double read = oleFromCivil(year, month, day);
  // Only the exact text: no rolled-over day, no other padding or spacing.
  if (shortDate(read, form) != text) return false;
  date = read;
  return true;
}

std::string shortTime(double date) {
  CivilDateTime c = civilFromOle(date);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return buf;
}

}  // namespace pellary::platform
