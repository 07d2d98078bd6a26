#include "standins/outlook/ical_item.h"

#include <libical/ical.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>

#include "platform/errors.h"
#include "platform/oledate.h"
#include "platform/paths.h"
#include "platform/text/trim.h"
#include "standins/outlook/outlook_store.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

namespace {

struct FreeComponent {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, FreeComponent>;

constexpr const char* kProdID = "-//Pellary Almoner//Outlook stand-in//EN";
// The print of what the item held when the program last wrote it.
constexpr const char* kWrittenProperty = "X-PELLARY-WRITTEN";

Component parse(const std::string& text) {
  if (nestsTooDeep(text)) return nullptr;
  Component c(icalcomponent_new_from_string(text.c_str()));
  if (c && icalcomponent_isa(c.get()) != ICAL_VCALENDAR_COMPONENT) c.reset();
  return c;
}

std::string textOf(icalcomponent* c) {
  char* s = icalcomponent_as_ical_string_r(c);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

icalcomponent* firstEvent(icalcomponent* cal) { return icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); }

icaltimetype icalTime(double ole, bool date) {
  CivilDateTime c = civilFromOle(ole);
  icaltimetype t = icaltime_null_time();
  t.year = c.year;
  t.month = c.month;
  t.day = c.day;
  t.is_date = date ? 1 : 0;
  if (!date) {
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
  }
  return t;
}

// Outlook's times are the wall clock of this machine; a UTC time is turned into it.
double oleTime(icaltimetype t) {
  if (icaltime_is_null_time(t)) return 0;
  if (t.is_date) return oleFromCivil(t.year, t.month, t.day);
  if (icaltime_is_utc(t)) {
    std::time_t secs = icaltime_as_timet(t);
    std::tm local{};
    localtime_r(&secs, &local);
    return oleFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
  }
  return oleFromCivil(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

icaltimetype nowUTC() { return icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()); }

// Body text comes back with CR LF line breaks, as Outlook gives it.
std::string withCRLF(const char* s) {
  std::string out;
  for (const char* p = s; p && *p; ++p) {
    if (*p == '\n') out += '\r';
    if (*p != '\r') out += *p;
  }
  return out;
}

void removeAll(icalcomponent* c, icalproperty_kind kind) {
  while (icalproperty* p = icalcomponent_get_first_property(c, kind)) {
    icalcomponent_remove_property(c, p);
    icalproperty_free(p);
  }
}

void setText(icalcomponent* ev, icalproperty_kind kind, const std::string& value, bool keepWhenEmpty) {
  removeAll(ev, kind);
  if (value.empty() && !keepWhenEmpty) return;
  icalproperty* p = icalproperty_new(kind);
  icalproperty_set_value(p, icalvalue_new_text(value.c_str()));
  icalcomponent_add_property(ev, p);
}

inline bool isControl(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// The text as cleanText gives it: the text itself when it has nothing to take
// out, else scratch made from it.
std::string_view cleanView(const std::string& s, bool multiLine, std::string& scratch) {
  bool clean = true;
  for (char c : s) clean = clean && !isControl(c);
  if (clean) return s;
  scratch = cleanText(s, multiLine);
  return scratch;
}

// Outlook lists categories with ", "; iCalendar keeps one value each.
template <class Take>
void eachCategory(const std::string& categories, Take take) {
  std::string scratch;
  std::string_view clean = cleanView(categories, false, scratch);
  while (true) {
    const size_t comma = clean.find(',');
    const std::string_view name = text::trimSpaces(clean.substr(0, comma));
    if (!name.empty()) take(name);
    if (comma == std::string_view::npos) break;
    clean.remove_prefix(comma + 1);
  }
}

std::vector<std::string> categoryNames(const std::string& categories) {
  std::vector<std::string> names;
  eachCategory(categories, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

void setCategories(icalcomponent* ev, const std::string& categories) {
  removeAll(ev, ICAL_CATEGORIES_PROPERTY);
  for (const std::string& name : categoryNames(categories))
    icalcomponent_add_property(ev, icalproperty_new_categories(name.c_str()));
}

void setTimes(icalcomponent* ev, const Appointment& a) {
  bool date = a.allDay;
  double end = a.end;
  if (date && end <= a.start) end = a.start + 1;
  removeAll(ev, ICAL_DURATION_PROPERTY);
  icalcomponent_set_dtstart(ev, icalTime(a.start, date));
  removeAll(ev, ICAL_DTEND_PROPERTY);
  icalcomponent_add_property(ev, icalproperty_new_dtend(icalTime(end, date)));
  removeAll(ev, ICAL_TRANSP_PROPERTY);
  icalcomponent_add_property(ev, icalproperty_new_transp(date ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE));
}

bool hasAlarm(icalcomponent* ev) { return icalcomponent_get_first_component(ev, ICAL_VALARM_COMPONENT) != nullptr; }

void setReminder(icalcomponent* ev, const Appointment& a) {
  if (a.reminderSet) {
    if (hasAlarm(ev)) return;
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalproperty* d = icalproperty_new(ICAL_DESCRIPTION_PROPERTY);
    icalproperty_set_value(d, icalvalue_new_text(cleanText(a.subject, false).c_str()));
    icalcomponent_add_property(alarm, d);
    icalcomponent_add_property(alarm, icalproperty_new_trigger(icaltriggertype_from_string("-PT15M")));
    icalcomponent_add_component(ev, alarm);
    return;
  }
  while (icalcomponent* alarm = icalcomponent_get_first_component(ev, ICAL_VALARM_COMPONENT)) {
    icalcomponent_remove_component(ev, alarm);
    icalcomponent_free(alarm);
  }
}

void stamp(icalcomponent* ev, bool created) {
  icaltimetype now = nowUTC();
  icalcomponent_set_dtstamp(ev, now);
  removeAll(ev, ICAL_LASTMODIFIED_PROPERTY);
  icalcomponent_add_property(ev, icalproperty_new_lastmodified(now));
  if (created) {
    removeAll(ev, ICAL_CREATED_PROPERTY);
    icalcomponent_add_property(ev, icalproperty_new_created(now));
  }
}

bool differsInTime(double a, double b) { return std::fabs(a - b) >= 0.5 / 86400.0; }

// --- the print of what an item says ----------------------------------------

// The content lines of one component in a form no server's way of storing it
// changes: unfolded, unescaped, names in capitals, parameters sorted, one line
// a category, the lines sorted. What only a server adds or rewrites on its
// own is left out (stamps, SEQUENCE, X- properties, CLASS:PUBLIC and the
// other defaults); whatever a person may change stays in.
class Canon {
 public:
  void add(std::string line) {
    for (size_t at; (at = line.find('\r')) != std::string::npos;) line.erase(at, 1);
    lines_.push_back(std::move(line));
  }
  void put(std::string_view name, std::string_view value) {
    if (value.empty()) return;
    std::string line(name);
    line += ':';
    line += value;
    add(std::move(line));
  }
  void categories(std::string_view value) {
    while (true) {
      const size_t comma = value.find(',');
      put("CATEGORIES", platform::text::trimSpaces(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  void child(std::string body) { children_.push_back(std::move(body)); }
  std::string close(std::string_view name) {
    std::sort(lines_.begin(), lines_.end());
    std::sort(children_.begin(), children_.end());
    std::string out = "BEGIN:";
    out += name;
    out += '\n';
    for (const std::string& l : lines_) out += l + "\n";
    for (const std::string& c : children_) out += c;
    out += "END:";
    out += name;
    out += '\n';
    return out;
  }

 private:
  std::vector<std::string> lines_, children_;
};

// Properties a server sets or rewrites on its own.
bool serversOwn(icalproperty_kind kind) {
  switch (kind) {
    case ICAL_DTSTAMP_PROPERTY:
    case ICAL_LASTMODIFIED_PROPERTY:
    case ICAL_CREATED_PROPERTY:
    case ICAL_SEQUENCE_PROPERTY:
    case ICAL_PRODID_PROPERTY:
    case ICAL_X_PROPERTY:
    case ICAL_REQUESTSTATUS_PROPERTY:
    case ICAL_NO_PROPERTY: return true;
    default: return false;
  }
}

// A property whose value is the default says no more than none.
bool saysTheDefault(icalproperty* p) {
  switch (icalproperty_isa(p)) {
    case ICAL_CLASS_PROPERTY: return icalproperty_get_class(p) == ICAL_CLASS_PUBLIC;
    case ICAL_TRANSP_PROPERTY: return icalproperty_get_transp(p) == ICAL_TRANSP_OPAQUE;
    case ICAL_PRIORITY_PROPERTY: return icalproperty_get_priority(p) == 0;
    default: return false;
  }
}

std::string canonicalOf(icalcomponent* c) {
  Canon canon;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    const icalproperty_kind kind = icalproperty_isa(p);
    if (serversOwn(kind) || saysTheDefault(p)) continue;
    const char* rawName = icalproperty_get_property_name(p);
    if (!rawName) continue;
    const std::string name = paths::toUpperAscii(rawName);
    if (name.rfind("X-", 0) == 0) continue;
    icalvalue* v = icalproperty_get_value(p);
    if (kind == ICAL_CATEGORIES_PROPERTY) {
      const char* cats = icalproperty_get_categories(p);
      canon.categories(cats ? cats : "");
      continue;
    }
    std::vector<std::string> params;
    for (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); q;
         q = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
      const icalparameter_kind pk = icalparameter_isa(q);
      if (pk == ICAL_VALUE_PARAMETER || pk == ICAL_X_PARAMETER || pk == ICAL_SCHEDULESTATUS_PARAMETER ||
          pk == ICAL_SCHEDULEAGENT_PARAMETER || pk == ICAL_SCHEDULEFORCESEND_PARAMETER || pk == ICAL_IANA_PARAMETER)
        continue;
      char* s = icalparameter_as_ical_string_r(q);
      if (!s) continue;
      std::string one = s;
      std::free(s);
      const size_t eq = one.find('=');
      params.push_back(paths::toUpperAscii(one.substr(0, eq)) + (eq == std::string::npos ? "" : one.substr(eq)));
    }
    std::sort(params.begin(), params.end());
    std::string head = name;
    for (const std::string& q : params) head += ";" + q;
    if (v && icalvalue_isa(v) == ICAL_TEXT_VALUE) {
      const char* t = icalvalue_get_text(v);
      canon.put(head, t ? t : "");
      continue;
    }
    char* s = v ? icalvalue_as_ical_string_r(v) : nullptr;
    std::string value = s ? s : "";
    std::free(s);
    // Addresses are case-blind (mailto:Alice@... is mailto:alice@...).
    if (kind == ICAL_ATTENDEE_PROPERTY || kind == ICAL_ORGANIZER_PROPERTY) value = paths::toUpperAscii(value);
    canon.put(head, value);
  }
  for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kk = icalcomponent_isa(k);
    if (kk == ICAL_VTIMEZONE_COMPONENT || kk == ICAL_X_COMPONENT) continue;
    canon.child(canonicalOf(k));
  }
  const char* kindName = icalcomponent_kind_to_string(icalcomponent_isa(c));
  return canon.close(kindName ? kindName : "X");
}

// Two FNV-1a hashes of the canonical text, the form marked by its first characters.
std::string printOfCanonical(const std::string& canonical) {
  uint64_t a = 1469598103934665603ull, b = 0x84222325cbf29ce4ull;
  for (unsigned char c : canonical) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  }
  char out[40];
  std::snprintf(out, sizeof out, "2.%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return out;
}

// The print of what a calendar's events (and other items) say, its time zones
// and the calendar's own properties aside.
std::string printOf(icalcomponent* cal) {
  std::vector<std::string> parts;
  for (icalcomponent* k = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); k;
       k = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kk = icalcomponent_isa(k);
    if (kk == ICAL_VTIMEZONE_COMPONENT || kk == ICAL_X_COMPONENT) continue;
    parts.push_back(canonicalOf(k));
  }
  std::sort(parts.begin(), parts.end());
  std::string all;
  for (const std::string& p : parts) all += p;
  return printOfCanonical(all);
}

// The print of an earlier form: one FNV-1a hash a raw line, summed, the stamps left out.
std::string linePrint(std::string_view text) {
  uint64_t sum = 0;
  std::string line;
  auto finish = [&] {
    if (line.empty()) return;
    const size_t end = line.find_first_of(":;");
    std::string name = paths::toUpperAscii(line.substr(0, end));
    if (name != "DTSTAMP" && name != "LAST-MODIFIED" && name != "SEQUENCE" && name != "CREATED" && name != "PRODID" &&
        name != kWrittenProperty) {
      uint64_t h = 1469598103934665603ull;
      for (unsigned char c : line) {
        h ^= c;
        h *= 1099511628211ull;
      }
      sum += h;
    }
    line.clear();
  };
  for (size_t from = 0; from < text.size();) {
    size_t nl = text.find('\n', from);
    std::string_view raw = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    from = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
      line.append(raw.substr(1));  // a folded line goes on the one before
      continue;
    }
    finish();
    line.assign(raw);
  }
  finish();
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(sum));
  return b;
}

// The value of the print line, its name read case-blind and its lines
// unfolded; empty when there is none.
std::string printLine(std::string_view text) {
  std::string line;
  std::string found;
  auto finish = [&] {
    const size_t end = line.find_first_of(":;");
    if (end != std::string::npos && paths::toUpperAscii(line.substr(0, end)) == kWrittenProperty) {
      const size_t colon = line.find(':', end);
      if (colon != std::string::npos)
        found = std::string(platform::text::trimSpaces(std::string_view(line).substr(colon + 1)));
    }
    line.clear();
  };
  for (size_t from = 0; from < text.size() && found.empty();) {
    size_t nl = text.find('\n', from);
    std::string_view raw = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    from = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
      line.append(raw.substr(1));
      continue;
    }
    finish();
    line.assign(raw);
  }
  if (found.empty()) finish();
  return found.substr(0, 64);
}

}  // namespace

std::string cleanText(const std::string& s, bool multiLine) {
  std::string out;
  out.reserve(s.size());
  size_t run = 0;  // where the text not yet taken starts
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!isControl(c)) continue;
    out.append(s, run, i - run);
    if (multiLine && (c == '\n' || c == '\r')) {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += '\n';
    }
    run = i + 1;
  }
  out.append(s, run, std::string::npos);
  return out;
}

std::string newUID() {
  // Seeded afresh in a forked process, so that parent and child never share
  // IDs; told by the fork itself rather than a process ID asked for each time.
  static std::mt19937_64 gen;
  static bool seeded = false;
  static const bool watchingForks = [] { return ::pthread_atfork(nullptr, nullptr, [] { seeded = false; }) == 0; }();
  if (!seeded || !watchingForks) {
    std::random_device rd;
    gen.seed((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
    seeded = watchingForks;
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int half = 0; half < 2; ++half) {
    uint64_t v = gen();
    for (int i = 0; i < 16; ++i, v >>= 4) out += hex[v & 15];
  }
  return out;
}

bool nestsTooDeep(std::string_view text) {
  // libical reads the text up to its first NUL, after a byte order mark. Its
  // lines end at LF, and past the last LF at CR as well; a line that starts
  // with a space or a tab goes on the one before, that character dropped.
  // A line begins or ends a component when its name, up to the first ':' or
  // ';' and without the white space before it, is BEGIN or END in any case.
  // A CR before the last LF is passed over here: that can find more nesting
  // than libical does, never less.
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t lastLF = text.rfind('\n');
  enum class State { Name, AfterName, Other };
  State state = State::Name;
  char name[5];
  size_t length = 0;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool crEndsLine = lastLF == std::string_view::npos || i > lastLF;
    if (c == '\r' && !crEndsLine) continue;
    if (c == '\n' || c == '\r') {
      if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        ++i;  // folded: the same line goes on
        continue;
      }
      state = State::Name;
      length = 0;
      continue;
    }
    if (state == State::Other) continue;
    const bool space = c == ' ' || c == '\t' || c == '\v' || c == '\f';
    if (c == ':' || c == ';') {
      const std::string_view word(name, length);
      if (paths::equalsIgnoreCase(word, "BEGIN") && ++depth > kMostItemDepth) return true;
      if (paths::equalsIgnoreCase(word, "END") && depth > 0) --depth;
      state = State::Other;
    } else if (space) {
      // White space before the name makes it another name; after it, it is taken off.
      state = length > 0 ? State::AfterName : State::Other;
    } else if (state == State::AfterName || length == sizeof name) {
      state = State::Other;
    } else {
      name[length++] = c;
    }
  }
  return false;
}

bool readItem(const std::string& text, Appointment& out) {
  Component cal = parse(text);
  if (!cal) return false;
  icalcomponent* ev = firstEvent(cal.get());
  if (!ev) return false;
  Appointment a;
  const char* uid = icalcomponent_get_uid(ev);
  a.entryID = uid ? uid : "";
  const char* summary = icalcomponent_get_summary(ev);
  a.subject = withCRLF(summary);
  const char* description = icalcomponent_get_description(ev);
  a.body = withCRLF(description);
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_CATEGORIES_PROPERTY); p;
       p = icalcomponent_get_next_property(ev, ICAL_CATEGORIES_PROPERTY)) {
    const char* c = icalproperty_get_categories(p);
    if (!c || !*c) continue;
    if (!a.categories.empty()) a.categories += ", ";
    a.categories += c;
  }
  icaltimetype start = icalcomponent_get_dtstart(ev);
  icaltimetype end = icalcomponent_get_dtend(ev);
  a.allDay = start.is_date != 0;
  // A date the program cannot hold (a year before 100, say) makes the item
  // one it passes over, as it does any other it cannot read.
  try {
    a.start = oleTime(start);
    a.end = icaltime_is_null_time(end) ? a.start + (a.allDay ? 1 : 0) : oleTime(end);
  } catch (const AppError&) {
    return false;
  }
  a.reminderSet = hasAlarm(ev);
  a.print = printOf(cal.get());
  a.written = writtenPrint(text, a.print);
  out = std::move(a);
  return true;
}

namespace {

// A value as libical writes it: in text, a backslash, semicolon or comma is
// escaped and a line break is \n; in a category only the backslash is.
void appendEscaped(std::string& out, std::string_view s, bool category) {
  size_t run = 0;  // where the text not yet appended starts
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' && (category || (c != ';' && c != ',' && c != '\n'))) continue;
    out.append(s.substr(run, i - run));
    out += '\\';
    out += c == '\n' ? 'n' : c;
    run = i + 1;
  }
  out.append(s.substr(run));
}

// One content line, folded into lines of at most 75 octets, never inside a
// UTF-8 sequence.
void appendLine(std::string& out, std::string_view line) {
  size_t limit = 75;
  while (line.size() > limit) {
    size_t cut = limit;
    while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = 74;  // after the space that starts a folded line
  }
  out.append(line);
  out += "\r\n";
}

// A number of at least width digits, zeros first (years, months, ...: never negative).
void appendDigits(std::string& out, int value, int width) {
  char b[16];
  char* end = b + sizeof b;
  char* p = end;
  for (; value > 0 && p > b; value /= 10) *--p = char('0' + value % 10);
  while (end - p < width && p > b) *--p = '0';
  out.append(p, end);
}

// "yyyymmdd", and with a time "Thhmmss" after it, as iCalendar writes them.
void appendDateTime(std::string& out, int year, int month, int day) {
  appendDigits(out, year, 4);
  appendDigits(out, month, 2);
  appendDigits(out, day, 2);
}
void appendDateTime(std::string& out, int year, int month, int day, int hour, int minute, int second) {
  appendDateTime(out, year, month, day);
  out += 'T';
  appendDigits(out, hour, 2);
  appendDigits(out, minute, 2);
  appendDigits(out, second, 2);
}

// DTSTART/DTEND as libical writes a floating time or a date.
void putTime(std::string& line, const char* name, double ole, bool date) {
  const CivilDateTime c = civilFromOle(ole);
  line = name;
  line += date ? ";VALUE=DATE:" : ":";
  if (date)
    appendDateTime(line, c.year, c.month, c.day);
  else
    appendDateTime(line, c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string utcStamp(std::time_t now) {
  std::tm t{};
  gmtime_r(&now, &t);
  std::string out;
  appendDateTime(out, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  out += 'Z';
  return out;
}

// Whether libical reads a value back as it is written here. It takes white
// space off a value's ends (spaces, tabs, vertical tabs, form feeds), so a
// value with any space or control character at an end is left to libical,
// but for a line break, which is written escaped; within a value every byte,
// escaped as above, reads back as it was (the tests try each byte at both
// ends and inside).
bool readsBackAsWritten(std::string_view value) {
  const auto plain = [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c > 0x20 && c != 0x7F) || c == '\n';
  };
  return value.empty() || (plain(value.front()) && plain(value.back()));
}

// The print of a text as libical reads it back, the print line aside.
std::string printReadBack(const std::string& text) {
  Component cal = parse(text);
  return cal ? printOf(cal.get()) : linePrint(text);
}

}  // namespace

std::string newItemText(const Appointment& a) { return newItemText(a, std::time(nullptr)); }

// Written directly rather than through libical's components: a save is
// dominated by building and printing them. The text is what libical writes
// for the same item (the tests hold the two side by side).
std::string newItemText(const Appointment& a, std::time_t now) {
  const bool date = a.allDay;
  const double end = date && a.end <= a.start ? a.start + 1 : a.end;
  const std::string stamp = utcStamp(now);
  std::string out, line, scratch;
  // What a read of the text gives as its print, made beside it while every
  // value reads back as written; else the text is read back for it.
  Canon canon;
  bool asWritten = readsBackAsWritten(a.entryID);
  out.reserve(640);
  line.reserve(128);
  auto text = [&](const char* name, std::string_view value, bool category = false) {
    line = name;
    line += ':';
    appendEscaped(line, value, category);
    appendLine(out, line);
  };
  auto stamped = [&](const char* name) {
    line = name;
    line += stamp;
    appendLine(out, line);
  };
  // The fixed lines need no escaping or folding.
  out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:";
  out += kProdID;
  out += "\r\nBEGIN:VEVENT\r\n";
  text("UID", a.entryID);
  canon.put("UID", a.entryID);
  stamped("DTSTAMP:");
  stamped("LAST-MODIFIED:");
  stamped("CREATED:");
  out += "SEQUENCE:0\r\n";
  putTime(line, "DTSTART", a.start, date);
  appendLine(out, line);
  canon.put("DTSTART", line.substr(line.find(':') + 1));
  putTime(line, "DTEND", end, date);
  appendLine(out, line);
  canon.put("DTEND", line.substr(line.find(':') + 1));
  out += date ? "TRANSP:TRANSPARENT\r\n" : "TRANSP:OPAQUE\r\n";
  if (date) canon.put("TRANSP", "TRANSPARENT");
  const std::string subject(cleanView(a.subject, false, scratch));
  text("SUMMARY", subject);
  canon.put("SUMMARY", subject);
  asWritten = asWritten && readsBackAsWritten(subject);
  if (const std::string_view body = cleanView(a.body, true, scratch); !body.empty()) {
    text("DESCRIPTION", body);
    canon.put("DESCRIPTION", body);
    asWritten = asWritten && readsBackAsWritten(body);
  }
  eachCategory(a.categories, [&](std::string_view name) {
    text("CATEGORIES", name, true);
    canon.categories(name);
    asWritten = asWritten && readsBackAsWritten(name);
  });
  const size_t propertiesEnd = out.size();  // the mark goes with the event's own properties
  if (a.reminderSet) {
    appendLine(out, "BEGIN:VALARM");
    appendLine(out, "ACTION:DISPLAY");
    text("DESCRIPTION", subject);
    appendLine(out, "TRIGGER:-PT15M");
    appendLine(out, "END:VALARM");
    Canon alarm;
    alarm.put("ACTION", "DISPLAY");
    alarm.put("DESCRIPTION", subject);
    alarm.put("TRIGGER", "-PT15M");
    canon.child(alarm.close("VALARM"));
  }
  // What the item held when written, as a read of it gives it, so that a
  // later change by another program shows.
  out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string print = asWritten ? printOfCanonical(canon.close("VEVENT")) : printReadBack(out);
  out.insert(propertiesEnd, std::string(kWrittenProperty) + ":" + print + "\r\n");
  return out;
}

std::string contentPrint(std::string_view text) {
  Component cal = parse(std::string(text));
  if (!cal) return linePrint(text);
  return printOf(cal.get());
}

std::string writtenPrint(std::string_view text, const std::string& print) {
  std::string written = printLine(text);
  // A print of the earlier form that still matches the text: the item is as written.
  if (!written.empty() && written.rfind("2.", 0) != 0 && written == linePrint(text)) return print;
  return written;
}

std::vector<std::string> differences(const Appointment& a, const Appointment& b) {
  std::vector<std::string> out;
  if (cleanText(a.subject, false) != cleanText(b.subject, false)) out.push_back("Subject");
  if (cleanText(a.body, true) != cleanText(b.body, true)) out.push_back("Body");
  if (a.categories != b.categories) out.push_back("Categories");
  if (a.allDay != b.allDay || differsInTime(a.start, b.start) || differsInTime(a.end, b.end)) out.push_back("Time");
  if (a.reminderSet != b.reminderSet) out.push_back("ReminderSet");
  return out;
}

std::string changedItemText(const std::string& text, const Appointment& mine, const Appointment& base) {
  Component cal = parse(text);
  icalcomponent* ev = cal ? firstEvent(cal.get()) : nullptr;
  if (!ev) return newItemText(mine);
  for (const std::string& what : differences(mine, base)) {
    if (what == "Subject") setText(ev, ICAL_SUMMARY_PROPERTY, cleanText(mine.subject, false), true);
    if (what == "Body") setText(ev, ICAL_DESCRIPTION_PROPERTY, cleanText(mine.body, true), false);
    if (what == "Categories") setCategories(ev, mine.categories);
    if (what == "Time") setTimes(ev, mine);
    if (what == "ReminderSet") setReminder(ev, mine);
  }
  icalcomponent_set_sequence(ev, icalcomponent_get_sequence(ev) + 1);
  stamp(ev, false);
  // The program's own change: the item as it now stands is what it wrote.
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_X_PROPERTY); p;) {
    icalproperty* next = icalcomponent_get_next_property(ev, ICAL_X_PROPERTY);
    const char* name = icalproperty_get_x_name(p);
    if (name && paths::toUpperAscii(name) == kWrittenProperty) {
      icalcomponent_remove_property(ev, p);
      icalproperty_free(p);
    }
    p = next;
  }
  // The print is of the item as a read of the text gives it: libical keeps a
  // value as set, but reads it back with the white space at its ends taken off.
  icalproperty* mark = icalproperty_new_x(printReadBack(textOf(cal.get())).c_str());
  icalproperty_set_x_name(mark, kWrittenProperty);
  icalcomponent_add_property(ev, mark);
  return textOf(cal.get());
}

std::vector<std::pair<std::string, std::string>> splitCalendar(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  Component cal = parse(text);
  if (!cal) return out;
  std::vector<icalcomponent*> zones;
  std::vector<std::string> uids;
  std::map<std::string, std::vector<icalcomponent*>> byUID;
  for (icalcomponent* c = icalcomponent_get_first_component(cal.get(), ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(cal.get(), ICAL_ANY_COMPONENT)) {
    if (icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT) {
      zones.push_back(c);
      continue;
    }
    const char* uid = icalcomponent_get_uid(c);
    std::string key = uid && *uid ? uid : newUID();
    if (!byUID.count(key)) uids.push_back(key);
    byUID[key].push_back(c);
  }
  for (const std::string& uid : uids) {
    Component one(icalcomponent_new_vcalendar());
    // The calendar's own properties (VERSION, PRODID, ...) stay with each item.
    for (icalproperty* p = icalcomponent_get_first_property(cal.get(), ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(cal.get(), ICAL_ANY_PROPERTY))
      icalcomponent_add_property(one.get(), icalproperty_new_clone(p));
    for (icalcomponent* z : zones) icalcomponent_add_component(one.get(), icalcomponent_new_clone(z));
    for (icalcomponent* c : byUID[uid]) icalcomponent_add_component(one.get(), icalcomponent_new_clone(c));
    out.emplace_back(uid, textOf(one.get()));
  }
  return out;
}

}  // namespace pellary::standins::outlook
