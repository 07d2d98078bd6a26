#include "update/update_timer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/wizard/update_interval.h"
#include "platform/files/whole_file.h"
#include "platform/process/process.h"
#include "platform/text/codepages.h"

namespace pellary::timer {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// What keeps a text out of a unit file, or nothing. systemd reads a unit
// file line by line as UTF-8 and takes no control character in the program's
// path, nor a quote or a backslash there (it refuses the unit); a value of
// Environment= may hold a tab, written as an escape.
std::optional<std::string> unwritable(const std::string& text, bool programPath) {
  if (!platform::text::isValidUtf8(text)) return "is not valid UTF-8";
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r') return "holds a line break";
    if (programPath && c == '\t') return "holds a tab";
    if ((c < 0x20 && c != '\t') || c == 0x7F) return "holds a control character";
    if (programPath && (c == '"' || c == '\'' || c == '\\')) return std::string("holds the character ") + char(c);
  }
  return std::nullopt;
}

// The program's path as the first word of ExecStart=, in double quotes. systemd
// expands "%" specifiers in it but no "$" variable: a "$" stays as it is.
std::string execPathForUnit(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// NAME=value as one quoted word of Environment=: backslash escapes and "%"
// specifiers are read there, "$" means nothing.
std::string assignmentForUnit(const std::string& name, const std::string& value) {
  std::string out = "\"" + name + "=";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string intervalText(int32_t code) {
  for (const UpdateInterval& i : kUpdateIntervals)
    if (i.code == code) return i.text;
  const int unit = code / 1000, quantity = code % 1000;
  const char* what = unit == 2 ? "hours" : unit == 3 ? "days" : "weeks";
  return "Every " + std::to_string(quantity) + " " + what;
}

// The folder variables the timed run must see to work on this installation.
constexpr const char* kCarriedVariables[] = {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"};

// What systemctl printed, as one line of plain text for a notice: its first
// line that says something, control characters as spaces, cut to a bound.
std::string firstLine(const std::string& printed) {
  constexpr size_t kMost = 200;
  std::string line;
  size_t at = 0;
  while (at < printed.size() && line.empty()) {
    size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    line = printed.substr(at, end - at);
    at = end + 1;
    for (char& c : line)
      if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  }
  if (line.size() > kMost) {
    line.resize(kMost);
    while (!line.empty() && (line.back() & 0xC0) == 0x80) line.pop_back();  // no half a character
    if (!line.empty() && (unsigned char)line.back() >= 0xC0) line.pop_back();
    line += "...";
  }
  return line;
}

// systemctl's exit status (-1 when it did not run to its end). Its output is
// kept for the notice rather than passed on bare: what the first failure
// printed (its first line) lands in said.
int runSystemctl(const std::vector<std::string>& args, std::string& said) {
  int status = -1;
  std::string printed;
  const uint32_t r = platform::process::runAndCapture(systemctlProgram(), args, 30000, printed, &status, 4096);
  const bool first = said.empty();
  if (r >= platform::process::kStartErrorBase) {
    if (first) said = "systemctl could not be started";
    return -1;
  }
  if (r != platform::process::kWaitEnded) {
    if (first) said = "systemctl did not answer within 30 seconds";
    return -1;
  }
  if (status != 0 && first) {
    const std::string line = firstLine(printed);
    said = line.empty() ? "systemctl ended with status " + std::to_string(status) : "systemctl said: " + line;
  }
  return status;
}

// Why the manager did not take a change, for the notice.
std::string managerSilence(const std::string& said) {
  const bool noManager = said.find("connect to bus") != std::string::npos ||
                         said.find("could not be started") != std::string::npos;
  return std::string(noManager ? "no user service manager answers (systemctl --user)"
                               : "the user service manager (systemctl --user) did not take it") +
         "; " + said;
}

}  // namespace

fs::path unitFolder() {
  if (std::string d = env("PELLARY_SYSTEMD_USER_DIR"); !d.empty()) return d;
  if (std::string c = env("XDG_CONFIG_HOME"); !c.empty() && c[0] == '/') return fs::path(c) / "systemd" / "user";
  return fs::path(env("HOME")) / ".config" / "systemd" / "user";
}

std::string systemctlProgram() {
  std::string p = env("PELLARY_SYSTEMCTL");
  return p.empty() ? "systemctl" : p;
}

fs::path pelmonBesideThisProgram() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("pelmon") : self.parent_path() / "pelmon";
}

std::optional<std::string> onCalendarFor(int32_t code) {
  const int unit = code / 1000, quantity = code % 1000;
  if (quantity <= 0 || code > 99999) return std::nullopt;
  switch (unit) {
    case 2:
      if (quantity == 1) return "hourly";
      if (quantity < 24) return "*-*-* 00/" + std::to_string(quantity) + ":00:00";
      return std::nullopt;
    case 3:
      if (quantity == 1) return "daily";
      if (quantity <= 31) return "*-*-01/" + std::to_string(quantity) + " 00:00:00";
      return std::nullopt;
    case 4:
      if (quantity == 1) return "weekly";
      if (quantity == 4) return "monthly";  // "Every month"
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::string> unitRefusal(const fs::path& pelmon) {
  // The texts themselves are left out: one with a line break would break the notice.
  if (!pelmon.is_absolute()) return "the program's path is not absolute";
  if (std::optional<std::string> why = unwritable(pelmon.string(), true))
    return "the program's path " + *why + ", which a systemd unit cannot name";
  for (const char* name : kCarriedVariables)
    if (std::string v = env(name); !v.empty())
      if (std::optional<std::string> why = unwritable(v, false))
        return std::string("the folder in ") + name + " " + *why + ", which a systemd unit cannot carry";
  return std::nullopt;
}

std::string serviceUnitText(const fs::path& pelmon) {
  std::string t =
      "# Written by Pellary Almoner when the update interval is saved.\n"
      "[Unit]\n"
      "Description=Pellary Almoner timed update run\n"
      "# An offered update is accepted in the portal window: the run needs the\n"
      "# user's graphical session.\n"
      "After=graphical-session.target\n"
      "PartOf=graphical-session.target\n"
      "\n"
      "[Service]\n"
      "Type=exec\n"
      "ExecStart=" +
      execPathForUnit(pelmon.string()) + " cue_timed\n";
  for (const char* name : kCarriedVariables)
    if (std::string v = env(name); !v.empty()) t += "Environment=" + assignmentForUnit(name, v) + "\n";
  return t;
}

std::string timerUnitText(int32_t code, const std::string& onCalendar) {
  return "# Written by Pellary Almoner when the update interval is saved.\n"
         "[Unit]\n"
         "Description=Pellary Almoner updates: " +
         intervalText(code) +
         "\n"
         "After=graphical-session.target\n"
         "PartOf=graphical-session.target\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=" +
         onCalendar +
         "\n"
         "# A run missed while the machine was off is made up at the next start.\n"
         "Persistent=true\n"
         "Unit=" +
         std::string(kServiceUnit) +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

Outcome applyUpdateTimer(int32_t code, const fs::path& pelmon) {
  Outcome out;
  const fs::path folder = unitFolder();
  const fs::path timerFile = folder / kTimerUnit, serviceFile = folder / kServiceUnit;
  const std::optional<std::string> calendar = onCalendarFor(code);
  std::error_code ec;
  if (!calendar) {
    // Manual updates (or an interval no timer can keep): nothing runs by itself.
    const bool had = fs::exists(timerFile, ec) || fs::exists(serviceFile, ec);
    std::string said;
    const bool stopped = !had || runSystemctl({"--user", "disable", "--now", kTimerUnit}, said) == 0;
    fs::remove(timerFile, ec);
    fs::remove(serviceFile, ec);
    out.removed = !fs::exists(timerFile, ec) && !fs::exists(serviceFile, ec);
    const bool reloaded = !had || runSystemctl({"--user", "daemon-reload"}, said) == 0;
    out.managerTook = stopped && reloaded;
    if (!out.removed)
      out.notice = "The update timer in " + folder.string() + " could not be removed.";
    else if (!out.managerTook)
      out.notice = "The update timer is removed from " + folder.string() +
                   " but was not stopped: " + managerSilence(said) +
                   ". If a session still runs it, stop it with: systemctl --user stop " + kTimerUnit;
    return out;
  }
  if (std::optional<std::string> why = unitRefusal(pelmon)) {
    out.notice = "The update timer for this interval was not written: " + *why + ".";
    return out;
  }
  try {
    fs::create_directories(folder);
    platform::files::replaceWholeFile(serviceFile, serviceUnitText(pelmon));
    platform::files::replaceWholeFile(timerFile, timerUnitText(code, *calendar));
    out.installed = true;
  } catch (const std::exception& e) {
    out.notice = "The update timer could not be written to " + folder.string() + ": " + e.what();
    return out;
  }
  std::string said;
  out.managerTook = runSystemctl({"--user", "daemon-reload"}, said) == 0 &&
                    runSystemctl({"--user", "enable", "--now", kTimerUnit}, said) == 0;
  if (!out.managerTook)
    out.notice = "The update timer is written to " + folder.string() +
                 " but could not be enabled: " + managerSilence(said) +
                 ". Start it later in your desktop session with: systemctl --user enable --now " + kTimerUnit;
  return out;
}

void Bint_ApplyUpdateTimer(int32_t code) {
  static bool said = false;
  Outcome o = applyUpdateTimer(code);
  if (!o.notice.empty() && !said) {
    said = true;
    std::fprintf(stderr, "pelmon: %s\n", o.notice.c_str());
  }
}

}  // namespace pellary::timer
