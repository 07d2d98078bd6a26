// One calendar item as iCalendar text, read (and changed) with libical: the
// appointment's properties out of a VCALENDAR, a new item, and a change to an
// item that keeps every property the change does not set.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellary::standins::outlook {

struct Appointment;

// Control characters go on write and in comparisons alike, so that a later
// search by the same text still finds the item. Line breaks stay in multi-line
// text (as LF); a tab stays.
std::string cleanText(const std::string& s, bool multiLine);

// A fresh UID, usable as a file name.
std::string newUID();

// The deepest nesting of components an item may have. libical builds, prints
// and frees components recursively, so a deeper one would run it out of stack;
// real items nest three or four levels.
inline constexpr int kMostItemDepth = 32;
// Whether the text nests components deeper than kMostItemDepth, counted over
// its lines as libical reads them, without parsing it. Text that does is
// never handed to libical: everything here that parses an item reads it as no
// calendar.
bool nestsTooDeep(std::string_view text);

// The appointment of an item's text (its first VEVENT), with its print and
// the print it carries; false when the text is no calendar with an event.
bool readItem(const std::string& text, Appointment& out);

// The text of a new item: its UID is the entry ID; its stamps are now, or the
// moment given; it carries the print of what it holds.
std::string newItemText(const Appointment& a);
std::string newItemText(const Appointment& a, std::time_t now);

// The text of a changed item: the properties where mine differs from base are
// set on the item's own text, everything else stays; SEQUENCE goes up, DTSTAMP
// and LAST-MODIFIED take the moment, and the print is of the item as changed.
std::string changedItemText(const std::string& text, const Appointment& mine, const Appointment& base);

// What an item says to a person: its title, times, place, notes, alarms,
// guests, recurrence and every other property a person may change, read the
// way iCalendar reads it. What a server adds or rewrites on its own when it
// stores an item (stamps, SEQUENCE, X- properties, CLASS:PUBLIC and other
// defaults, the order, folding and escaping of lines, the case of names)
// leaves it as it was. Equal prints, the same item.
std::string contentPrint(std::string_view text);
// The print an item's text carries of what it held when this program wrote
// it (every item it writes carries one), its name read case-blind; empty when
// it carries none. A print of the form earlier versions wrote is checked
// against the text the way they made it: when it still matches, the item's
// print now (print) is given.
std::string writtenPrint(std::string_view text, const std::string& print);

// The names of the properties in which two appointments differ.
std::vector<std::string> differences(const Appointment& a, const Appointment& b);

// A calendar of many items split into one calendar per UID, each with the time
// zones of the original: (UID, text) in the order of the original.
std::vector<std::pair<std::string, std::string>> splitCalendar(const std::string& text);

}  // namespace pellary::standins::outlook
