// What the demo installation's own files of the file-based calendars hold
// after a run: the first line of each entry, as the stand-ins read them.
#pragma once

#include <string>
#include <vector>

#include "standins/daytimer/daytimer_db.h"
#include "standins/notes/notes_control.h"
#include "standins/organizer/organizer_control.h"
#include "tools/install.h"

namespace pellary::testing {

inline std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// The Day-Timer database the demo installation lists, as the program names it.
inline const std::string& dayTimerDemo() {
  static const std::string name = std::string(standins::daytimer::kDatabaseFolder) + "\\" + install::kDayTimerDemoName;
  return name;
}

inline std::vector<std::string> demoOrganizerTitles() {
  namespace org = standins::organizer;
  std::vector<std::string> out;
  for (const auto& e : org::readFile(org::filePath(install::kOrganizerDemoFile)).entries)
    out.push_back(firstLine(e.text));
  return out;
}

inline std::vector<std::string> demoNotesTitles() {
  namespace nt = standins::notes;
  std::vector<std::string> out;
  for (const auto& e : nt::readDatabase(nt::databasePath("", install::kNotesDemoDatabase)).entries)
    out.push_back(e.title);
  return out;
}

inline std::vector<std::string> demoDayTimerTitles() {
  namespace dt = standins::daytimer;
  std::vector<std::string> out;
  for (const auto& e : dt::readDatabase(dt::databaseFile(dayTimerDemo())).entries) out.push_back(firstLine(e.text));
  return out;
}

}  // namespace pellary::testing
