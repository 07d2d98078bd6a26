#include "standins/outlook/ical_item.h"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/oledate.h"
#include "standins/outlook/outlook_store.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;
namespace {

// A new item as libical builds and prints it: what the store wrote before it
// wrote the text itself, and what the text must still say.
std::string libicalItemText(const Appointment& a, std::time_t now) {
  icalcomponent* cal = icalcomponent_new_vcalendar();
  icalcomponent_add_property(cal, icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal, icalproperty_new_prodid("-//Pellary Almoner//Outlook stand-in//EN"));
  icalcomponent* ev = icalcomponent_new_vevent();
  icalcomponent_add_component(cal, ev);
  icalcomponent_set_uid(ev, a.entryID.c_str());
  const icaltimetype stamp = icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());
  icalcomponent_set_dtstamp(ev, stamp);
  icalcomponent_add_property(ev, icalproperty_new_lastmodified(stamp));
  icalcomponent_add_property(ev, icalproperty_new_created(stamp));
  icalcomponent_set_sequence(ev, 0);
  auto time = [](double ole, bool date) {
    const CivilDateTime c = civilFromOle(ole);
    icaltimetype t = icaltime_null_time();
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    t.is_date = date;
    if (!date) {
      t.hour = c.hour;
      t.minute = c.minute;
      t.second = c.second;
    }
    return t;
  };
  const double end = a.allDay && a.end <= a.start ? a.start + 1 : a.end;
  icalcomponent_set_dtstart(ev, time(a.start, a.allDay));
  icalcomponent_add_property(ev, icalproperty_new_dtend(time(end, a.allDay)));
  icalcomponent_add_property(ev, icalproperty_new_transp(a.allDay ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE));
  auto text = [](icalcomponent* c, icalproperty_kind kind, const std::string& value) {
    icalproperty* p = icalproperty_new(kind);
    icalproperty_set_value(p, icalvalue_new_text(value.c_str()));
    icalcomponent_add_property(c, p);
  };
  text(ev, ICAL_SUMMARY_PROPERTY, cleanText(a.subject, false));
  if (!cleanText(a.body, true).empty()) text(ev, ICAL_DESCRIPTION_PROPERTY, cleanText(a.body, true));
  std::string clean = cleanText(a.categories, false);
  for (size_t from = 0; from <= clean.size();) {
    const size_t comma = clean.find(',', from);
    std::string one = clean.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    one.erase(0, one.find_first_not_of(' '));
    one.erase(one.find_last_not_of(' ') + 1);
    if (!one.empty()) icalcomponent_add_property(ev, icalproperty_new_categories(one.c_str()));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (a.reminderSet) {
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    text(alarm, ICAL_DESCRIPTION_PROPERTY, cleanText(a.subject, false));
    icalcomponent_add_property(alarm, icalproperty_new_trigger(icaltriggertype_from_string("-PT15M")));
    icalcomponent_add_component(ev, alarm);
  }
  char* s = icalcomponent_as_ical_string_r(cal);
  icalproperty* mark = icalproperty_new_x(contentPrint(s).c_str());
  std::free(s);
  icalproperty_set_x_name(mark, "X-PELLARY-WRITTEN");
  icalcomponent_add_property(ev, mark);
  s = icalcomponent_as_ical_string_r(cal);
  std::string out = s;
  std::free(s);
  icalcomponent_free(cal);
  return out;
}

// The content lines, with every fold taken out.
std::string unfolded(std::string text) {
  for (size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
  return text;
}

struct ItemCase {
  const char* name;
  Appointment item;
};
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

Appointment item(std::string subject, std::string body, std::string categories, bool allDay, bool reminder) {
  Appointment a;
  a.entryID = "0123456789ABCDEF0123456789ABCDEF";
  a.subject = std::move(subject);
  a.body = std::move(body);
  a.categories = std::move(categories);
  a.allDay = allDay;
  a.start = oleFromCivil(2027, 3, 14, allDay ? 0 : 9, allDay ? 0 : 30, allDay ? 0 : 5);
  a.end = allDay ? a.start : a.start + 1.5 / 24;
  a.reminderSet = reminder;
  return a;
}

const std::string kLong(200, 'w');

class NewItemText : public ::testing::TestWithParam<ItemCase> {};

// The text says what libical says for the same item, line for line, and
// every line keeps within 75 octets without cutting a character apart.
TEST_P(NewItemText, SaysWhatLibicalSaysInFoldedLines) {
  const Appointment& a = GetParam().item;
  const std::time_t now = 1796000000;
  const std::string mine = newItemText(a, now);
  EXPECT_EQ(unfolded(mine), unfolded(libicalItemText(a, now)));
  EXPECT_NE(mine.find("DTSTAMP:20261130T005320Z"), std::string::npos) << "the moment given";
  size_t from = 0;
  for (size_t end; (end = mine.find("\r\n", from)) != std::string::npos; from = end + 2) {
    const std::string line = mine.substr(from, end - from);
    EXPECT_LE(line.size(), 75u) << line;
    const size_t body = line.empty() || line[0] != ' ' ? 0 : 1;
    if (line.size() > body) {
      EXPECT_NE(static_cast<unsigned char>(line[body]) & 0xC0, 0x80) << line;
    }
  }
  EXPECT_EQ(from, mine.size()) << "the text ends with a line break";
  // Read back, the folds make no difference.
  Appointment back, theirs;
  ASSERT_TRUE(readItem(mine, back));
  ASSERT_TRUE(readItem(libicalItemText(a, now), theirs));
  EXPECT_TRUE(differences(back, theirs).empty());
  EXPECT_EQ(back.subject, theirs.subject);
  EXPECT_EQ(back.body, theirs.body);
  EXPECT_EQ(back.entryID, a.entryID);
}

INSTANTIATE_TEST_SUITE_P(
    Items, NewItemText,
    ::testing::Values(ItemCase{"AllDayEndingAtItsStart", item("Fair", "Tel: 1\r\nWeb: x", "Dates, Fairs", true, false)},
                      ItemCase{"TimedWithReminder", item("Meeting", "", "", false, true)},
                      ItemCase{"EscapedCharacters", item("a;b,c\\d:e\"f\tg", "one\ntwo;three,four\\five",
                                                         "semi;colon, back\\slash,  spaced  ", false, true)},
                      ItemCase{"ControlCharactersGo", item("x\x01y\x7Fz", "p\x02q\r\nr", "c\x03d", true, false)},
                      ItemCase{"LongAsciiLines", item(kLong, kLong + "\n" + kLong, "Cat " + kLong, true, true)},
                      ItemCase{"LongUtf8Lines",
                               item(
                                   std::string(60, 'a') + "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC" + std::string(70, 'b'),
                                   [] {
                                     std::string s;
                                     for (int i = 0; i < 60; ++i) s += "\xC3\xA9";
                                     return s;
                                   }(),
                                   "\xE6\x97\xA5\xE6\x9C\xAC " + kLong, false, false)}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.name); });

// --- whose an item is ------------------------------------------------------------

// An item of ours as written, then as a server or a person left it.
struct RewriteCase {
  const char* name;
  std::function<std::string(std::string)> change;
  bool stillOurs;
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}
std::string inserted(std::string text, const std::string& lines) {
  return replaced(std::move(text), "END:VEVENT", lines + "END:VEVENT");
}
// The event's own lines in reverse order, as a server may store them.
std::string reversedLines(const std::string& text) {
  const size_t from = text.find("BEGIN:VEVENT\r\n") + 14, to = text.find("BEGIN:VALARM");
  std::vector<std::string> lines;
  for (size_t at = from; at < to;) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  std::string out = text.substr(0, from);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
  return out + text.substr(to);
}
std::string lowerNames(std::string text) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    for (size_t i = at; i < end && text[i] != ':' && text[i] != ';'; ++i)
      text[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
    at = end + 2;
  }
  return text;
}
std::string withLF(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

Appointment ours() {
  Appointment a =
      item("Cup final, Wembley", "Kick-off 15:00\nTickets: box office", "Pellary Almoner dates", true, true);
  return a;
}

class ItemOwner : public ::testing::TestWithParam<RewriteCase> {};

// What a server does when it stores an item leaves it ours; what a person
// changes makes it theirs.
TEST_P(ItemOwner, OnlyAPersonsChangeMakesTheItemAnothersOwn) {
  const std::string written = newItemText(ours(), 1796000000);
  Appointment asWritten;
  ASSERT_TRUE(readItem(written, asWritten));
  EXPECT_EQ(asWritten.print, asWritten.written) << "as written, the item is ours";
  const std::string stored = GetParam().change(written);
  ASSERT_NE(stored, written) << "the case changes nothing";
  Appointment now;
  ASSERT_TRUE(readItem(stored, now)) << stored;
  EXPECT_EQ(now.print == now.written, GetParam().stillOurs) << stored;
  EXPECT_EQ(contentPrint(stored), now.print);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ItemOwner,
    ::testing::Values(
        RewriteCase{"ClassPublicAdded", [](const std::string& t) { return inserted(t, "CLASS:PUBLIC\r\n"); }, true},
        RewriteCase{"StampsAndSequenceChanged",
                    [](std::string t) {
                      t = replaced(t, "SEQUENCE:0", "SEQUENCE:3");
                      t = replaced(t, "DTSTAMP:20261130T005320Z", "DTSTAMP:20270101T101010Z");
                      return replaced(t, "LAST-MODIFIED:20261130T005320Z", "LAST-MODIFIED:20270101T101010Z");
                    },
                    true},
        RewriteCase{"ServersOwnProperties",
                    [](std::string t) {
                      t = inserted(t, "X-MOZ-GENERATION:1\r\nX-SOGO-SEND-APPOINTMENT-NOTIFICATIONS:NO\r\n");
                      return replaced(t, "VERSION:2.0\r\n",
                                      "VERSION:2.0\r\nX-WR-CALNAME:Home\r\nCALSCALE:GREGORIAN\r\n");
                    },
                    true},
        RewriteCase{"ProdIDOfTheServer",
                    [](const std::string& t) {
                      return replaced(t, "-//Pellary Almoner//Outlook stand-in//EN", "-//CyrusIMAP.org/Cyrus 3.6//EN");
                    },
                    true},
        RewriteCase{"LinesReordered", reversedLines, true},
        RewriteCase{
            "RefoldedAndLF",
            [](const std::string& t) { return withLF(replaced(t, "SUMMARY:Cup final", "SUMMARY:Cup\r\n  final")); },
            true},
        RewriteCase{"NamesAndParametersInLowerCase", lowerNames, true},
        RewriteCase{
            "EscapingOfAnotherServer",
            [](const std::string& t) { return replaced(t, "Kick-off 15:00\\nTickets", "Kick-off 15:00\\NTickets"); },
            true},
        RewriteCase{"TimeZoneAdded",
                    [](const std::string& t) {
                      return replaced(t, "BEGIN:VEVENT",
                                      "BEGIN:VTIMEZONE\r\nTZID:UTC\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                                      "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                                      "BEGIN:VEVENT");
                    },
                    true},
        RewriteCase{"TitleChanged",
                    [](const std::string& t) { return replaced(t, "SUMMARY:Cup final", "SUMMARY:Cup Final"); }, false},
        RewriteCase{"DayChanged",
                    [](const std::string& t) {
                      return replaced(t, "DTSTART;VALUE=DATE:20270314", "DTSTART;VALUE=DATE:20270315");
                    },
                    false},
        RewriteCase{"PlaceGiven", [](const std::string& t) { return inserted(t, "LOCATION:Town hall\r\n"); }, false},
        RewriteCase{"NotesChanged", [](const std::string& t) { return replaced(t, "box office", "online"); }, false},
        RewriteCase{"AlarmTaken",
                    [](const std::string& t) {
                      return replaced(
                          t, t.substr(t.find("BEGIN:VALARM"), t.find("END:VALARM") + 12 - t.find("BEGIN:VALARM")), "");
                    },
                    false},
        RewriteCase{"AlarmMoved", [](const std::string& t) { return replaced(t, "TRIGGER:-PT15M", "TRIGGER:-PT1H"); },
                    false},
        RewriteCase{"GuestInvited",
                    [](const std::string& t) {
                      return inserted(
                          t, "ORGANIZER:mailto:alice@example.org\r\nATTENDEE;CN=Bob:mailto:bob@example.org\r\n");
                    },
                    false},
        RewriteCase{"MadeRecurring", [](const std::string& t) { return inserted(t, "RRULE:FREQ=YEARLY\r\n"); }, false},
        RewriteCase{"Cancelled", [](const std::string& t) { return inserted(t, "STATUS:CANCELLED\r\n"); }, false},
        RewriteCase{"ShownBusy",
                    [](const std::string& t) { return replaced(t, "TRANSP:TRANSPARENT", "TRANSP:OPAQUE"); }, false},
        RewriteCase{"MadePrivate", [](const std::string& t) { return inserted(t, "CLASS:PRIVATE\r\n"); }, false},
        RewriteCase{"PrintInLowerCase",
                    [](const std::string& t) {
                      // Another client spells the name as iCalendar allows, and changes nothing else.
                      return replaced(t, "X-PELLARY-WRITTEN:", "x-pellary-written:");
                    },
                    true},
        RewriteCase{"PrintRemoved",
                    [](std::string t) {
                      const size_t at = t.find("X-PELLARY-WRITTEN:");
                      return t.erase(at, t.find("\r\n", at) + 2 - at);
                    },
                    false}),
    [](const ::testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.name); });

// --- own items whatever their text ---------------------------------------------

// A title, note, category or place whose ends libical reads otherwise than
// they were written (it takes white space off a value's ends, and control
// characters on printing).
struct EndsCase {
  const char* name;
  std::string value;
};
void PrintTo(const EndsCase& c, std::ostream* os) { *os << c.name; }

const EndsCase kEnds[] = {
    {"SpaceFirst", " (020) 555 0100"},
    {"SpaceLast", "World Health Day "},
    {"TabsAtBothEnds", "\tWorld Health Day\t"},
    {"SpacesAndTabsMixed", " \t \tWorld Health Day \t\t "},
    {"LineBreaksAtBothEnds", "\r\nWorld Health Day\r\n"},
    {"LineFeedThenSpace", "\n World Health Day \n"},
    {"VerticalTabAndFormFeed", "\vWorld Health Day\f"},
    {"OtherControlCharacters", "\x01World Health Day\x1F\x7F"},
    {"BackslashAndSpaceLast", "World Health Day\\ "},
    {"OnlyWhiteSpace", " \t \t "},
    {"SpaceAtAFold", std::string(67, 'a') + "  " + std::string(80, 'b') + " "},
};

Appointment withText(const std::string& field, const std::string& value) {
  Appointment a = ours();
  if (field == "SUMMARY") a.subject = value;
  if (field == "DESCRIPTION") a.body = value;
  if (field == "CATEGORIES") a.categories = value + ", Pellary Almoner dates";
  return a;
}

// The value line of a field in the text, unfolded, from its name to its line break.
std::string valueLine(const std::string& text, const std::string& field) {
  const std::string all = unfolded(text);
  const size_t at = all.find("\r\n" + field + ":");
  if (at == std::string::npos) return {};
  return all.substr(at + 2, all.find("\r\n", at + 2) - at - 2);
}

// A person's change to the field: a word put inside its value.
std::string personChanges(const std::string& text, const std::string& field) {
  const std::string all = unfolded(text);
  std::string line = valueLine(all, field);
  if (line.empty()) return inserted(all, field + ":Changed by hand\r\n");
  const size_t colon = line.find(':') + 1;
  std::string changed = line;
  changed.insert(colon + (line.size() - colon) / 2, "changed");
  return replaced(all, line, changed);
}

class OwnItemText : public ::testing::TestWithParam<EndsCase> {};

// Written, then read back as a server gives it, the item is the program's own
// whatever white space or control characters its text starts or ends with; a
// person's change to it still makes it another's.
TEST_P(OwnItemText, NewItemStaysOursAndAPersonsChangeStillCounts) {
  for (const char* field : {"SUMMARY", "DESCRIPTION", "CATEGORIES"}) {
    SCOPED_TRACE(field);
    const std::string written = newItemText(withText(field, GetParam().value), 1796000000);
    Appointment back;
    ASSERT_TRUE(readItem(written, back)) << written;
    EXPECT_EQ(back.print, back.written) << written;
    EXPECT_EQ(writtenPrint(written, {}), contentPrint(written)) << "the print the store keeps at once";
    // Stored by a server with its lines unfolded, in another order, with LF line breaks.
    ASSERT_TRUE(readItem(withLF(reversedLines(unfolded(written))), back));
    EXPECT_EQ(back.print, back.written);
    const std::string changed = personChanges(written, field);
    ASSERT_TRUE(readItem(changed, back)) << changed;
    EXPECT_NE(back.print, back.written) << changed;
  }
}

// The program's own change to an item, to text of the same kind, and a place
// another client gave the item, leave the item ours.
TEST_P(OwnItemText, ChangedItemStaysOursAndAPersonsChangeStillCounts) {
  for (const char* field : {"SUMMARY", "DESCRIPTION", "CATEGORIES"}) {
    SCOPED_TRACE(field);
    const Appointment base = ours();
    const std::string written = newItemText(base, 1796000000);
    const std::string changed = changedItemText(written, withText(field, GetParam().value), base);
    Appointment back;
    ASSERT_TRUE(readItem(changed, back)) << changed;
    EXPECT_EQ(back.print, back.written) << changed;
    ASSERT_TRUE(readItem(withLF(changed), back));
    EXPECT_EQ(back.print, back.written);
    const std::string theirs = personChanges(changed, field);
    ASSERT_TRUE(readItem(theirs, back)) << theirs;
    EXPECT_NE(back.print, back.written) << theirs;
  }
  // A place as another client wrote it, escaped as iCalendar allows: ours
  // once the program changed the title, another's once a person changes it.
  std::string escaped;
  for (char c : GetParam().value) {
    if (c == '\t')
      escaped += "\\t";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  const std::string placed = inserted(newItemText(ours(), 1796000000), "LOCATION:" + escaped + "\r\n");
  Appointment base;
  ASSERT_TRUE(readItem(placed, base)) << placed;
  Appointment retitled = base;
  retitled.subject = "Cup final, replayed";
  const std::string changed = changedItemText(placed, retitled, base);
  Appointment back;
  ASSERT_TRUE(readItem(changed, back)) << changed;
  EXPECT_EQ(back.print, back.written) << changed;
  const std::string theirs = personChanges(changed, "LOCATION");
  ASSERT_TRUE(readItem(theirs, back)) << theirs;
  EXPECT_NE(back.print, back.written) << theirs;
}

INSTANTIATE_TEST_SUITE_P(Texts, OwnItemText, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndsCase>& i) { return std::string(i.param.name); });

// Every byte, first, last or inside a title, note or category, reads back as
// the print written with it says: the print made beside the text and the one
// libical reads agree.
TEST(OwnItemText, EveryByteAnywhereReadsBackAsWritten) {
  for (int b = 1; b < 256; ++b) {
    const std::string ch(1, char(b));
    for (const std::string& value : {ch + "Fair", "Fair" + ch, "Fa" + ch + "ir", ch}) {
      for (const char* field : {"SUMMARY", "DESCRIPTION", "CATEGORIES"}) {
        const std::string written = newItemText(withText(field, value), 1796000000);
        Appointment back;
        ASSERT_TRUE(readItem(written, back)) << b << " " << field;
        EXPECT_EQ(back.print, back.written) << "byte " << b << " in " << field << " \"" << value << "\"";
      }
    }
  }
}

// An item an earlier version wrote carries a print of its lines: it stays
// ours while they are as written, and not once a person changed one.
TEST(ItemOwner, AnItemAnEarlierVersionWroteStaysOursUntilChanged) {
  std::string text = newItemText(ours(), 1796000000);
  const size_t at = text.find("X-PELLARY-WRITTEN:");
  text.erase(at, text.find("\r\n", at) + 2 - at);
  // The earlier print: one FNV-1a hash a line, summed, the stamps and the print left out.
  auto earlier = [](const std::string& t) {
    uint64_t sum = 0;
    std::string unfoldedText = unfolded(t);
    for (size_t from = 0; from < unfoldedText.size();) {
      const size_t end = unfoldedText.find("\r\n", from);
      const std::string line = unfoldedText.substr(from, end - from);
      from = end + 2;
      const std::string name = line.substr(0, line.find_first_of(":;"));
      if (name == "DTSTAMP" || name == "LAST-MODIFIED" || name == "SEQUENCE" || name == "CREATED" || name == "PRODID")
        continue;
      uint64_t h = 1469598103934665603ull;
      for (unsigned char c : line) h = (h ^ c) * 1099511628211ull;
      sum += h;
    }
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(sum));
    return std::string(b);
  };
  const std::string old = inserted(text, "X-PELLARY-WRITTEN:" + earlier(text) + "\r\n");
  Appointment a;
  ASSERT_TRUE(readItem(old, a));
  EXPECT_EQ(a.print, a.written) << "an unchanged item of an earlier version";
  ASSERT_TRUE(readItem(replaced(old, "SUMMARY:Cup final", "SUMMARY:Cup semi-final"), a));
  EXPECT_NE(a.print, a.written) << "a changed item of an earlier version";
}

// --- a change written into another's item ---------------------------------------

// An item another program wrote, with the title line given.
std::string foreignItem(const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:a@other\r\n"
         "DTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20270501\r\nDTEND;VALUE=DATE:20270502\r\n"
         "SUMMARY:" +
         summary +
         "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n";
}

struct ChangeCase {
  const char* name;
  std::string summary;  // as the other program wrote it
  std::string title;    // the title the change gives
  std::string after;    // the title the changed item holds
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedItem : public ::testing::TestWithParam<ChangeCase> {};

// Titles compare without their control characters: a change whose title
// differs from the item's only in those leaves the title as the other program
// wrote it, and the item reads back with the title given, compared that way.
TEST_P(ChangedItem, HoldsTheTitleGivenComparedAsTitlesCompare) {
  const ChangeCase& c = GetParam();
  const std::string text = foreignItem(c.summary);
  Appointment theirs;
  ASSERT_TRUE(readItem(text, theirs));
  Appointment mine = theirs;
  mine.subject = c.title;
  mine.reminderSet = !theirs.reminderSet;
  Appointment back;
  ASSERT_TRUE(readItem(changedItemText(text, mine, theirs), back));
  EXPECT_EQ(back.subject, c.after);
  EXPECT_EQ(differences(back, mine), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Titles, ChangedItem,
                         ::testing::Values(ChangeCase{"EndingInAControlCharacter", "Changedline\x0f", "Changed\r\nline",
                                                      "Changedline\x0f"},
                                           ChangeCase{"WithControlCharactersInside", "Fa\x01ir",
                                                      "F\x02"
                                                      "air",
                                                      "Fa\x01ir"},
                                           ChangeCase{"ChangedAndWrittenClean", "Fair", "Fair\x0f day", "Fair day"}),
                         [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// How deep the components libical reads from the text nest, the outermost one level 1.
int libicalDepth(const std::string& text) {
  struct Walk {
    static int depth(icalcomponent* c) {
      int most = 0;
      for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
           k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
        most = std::max(most, depth(k));
      return most + 1;
    }
  };
  icalcomponent* c = icalparser_parse_string(text.c_str());
  const int depth = c ? Walk::depth(c) : 0;
  if (c) icalcomponent_free(c);
  return depth;
}

// levels lines from begin, each nested in the one before, and as many END lines.
std::string nested(int levels, const std::string& begin, const std::string& end = "END:X-A\r\n") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += begin;
  for (int i = 0; i < levels; ++i) s += end;
  return s;
}

struct DepthCase {
  const char* name;
  std::string text;
  bool tooDeep;
};

class ItemNesting : public ::testing::TestWithParam<DepthCase> {};

// Counted over the lines as libical reads them, the count may find more
// nesting than libical builds, never less: a deeper item reaching libical
// would run it out of stack.
TEST_P(ItemNesting, IsCountedAsLibicalReadsTheLines) {
  const DepthCase& c = GetParam();
  EXPECT_EQ(nestsTooDeep(c.text), c.tooDeep);
  if (libicalDepth(c.text) > kMostItemDepth) {
    EXPECT_TRUE(nestsTooDeep(c.text)) << "libical nests it deeper";
  }
  if (c.tooDeep) {
    Appointment a;
    EXPECT_FALSE(readItem(c.text, a));
    EXPECT_TRUE(splitCalendar(c.text).empty());
  }
}

const int kPast = kMostItemDepth + 1;

INSTANTIATE_TEST_SUITE_P(
    Texts, ItemNesting,
    ::testing::Values(
        DepthCase{"AtTheCap", nested(kMostItemDepth, "BEGIN:X-A\r\n"), false},
        DepthCase{"PastTheCap", nested(kPast, "BEGIN:X-A\r\n"), true},
        DepthCase{"ManyBesideEachOther",
                  "BEGIN:VCALENDAR\r\n" + std::string() +
                      [] {
                        std::string s;
                        for (int i = 0; i < 1000; ++i) s += "BEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\n";
                        return s;
                      }() +
                      "END:VCALENDAR\r\n",
                  false},
        DepthCase{"LowerCase", nested(kPast, "begin:x-a\r\n", "end:x-a\r\n"), true},
        DepthCase{"Folded", nested(kPast, "BEG\r\n IN:X-A\r\n"), true},
        DepthCase{"FoldedWithATab", nested(kPast, "B\n\tEGIN:X-A\n"), true},
        DepthCase{"WithParameters", nested(kPast, "BEGIN;X-P=1:X-A\r\n"), true},
        DepthCase{"SpaceBeforeTheColon", nested(kPast, "BEGIN \t:X-A\r\n"), true},
        DepthCase{"CarriageReturnBeforeTheColon", nested(kPast, "BEGIN\r:X-A\n", "END:X-A\n"), true},
        DepthCase{"CarriageReturnsOnly", nested(kPast, "BEGIN:X-A\r", "END:X-A\r"), true},
        DepthCase{"ByteOrderMark", "\xEF\xBB\xBF" + nested(kPast, "BEGIN:X-A\r\n"), true},
        // An END with nothing open closes nothing: what comes after counts from naught.
        DepthCase{"EndsBeforeAnyBegin", nested(40, "", "END:X-A\r\n") + nested(kPast, "BEGIN:X-A\r\n"), true},
        DepthCase{"FoldedIntoAValue",
                  "BEGIN:VCALENDAR\r\n" + nested(kPast, "X-NOTE:a\r\n BEGIN:X-A\r\n", "") + "END:VCALENDAR\r\n", false},
        DepthCase{"AnotherName", nested(kPast, "BEGINS:X-A\r\n", "ENDS:X-A\r\n"), false}),
    [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// A forked child goes on from its parent's state: its next UID must still be
// another than the parent's next one.
TEST(NewUID, AForkedChildNeverRepeatsItsParentsNext) {
  newUID();  // seeded before the fork
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string id = newUID();
    ::_exit(::write(pipe[1], id.data(), id.size()) == ssize_t(id.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  const std::string mine = newUID();
  char buf[64];
  const ssize_t n = ::read(pipe[0], buf, sizeof buf);
  ::close(pipe[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, size_t(n)), mine);
  EXPECT_EQ(mine.size(), 32u);
}

}  // namespace
}  // namespace pellary::standins::outlook
