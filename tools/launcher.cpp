#include "tools/launcher.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/files/regular_file.h"
#include "platform/files/whole_file.h"
#include "platform/paths.h"
#include "platform/process/process.h"
#include "platform/text/codepages.h"

namespace pellary::install {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void putWhole(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  platform::files::removeReplaceLeftovers(p);
  platform::files::replaceWholeFile(p, text);
}

// A calendar page with the program's initial, drawn for the menu.
constexpr const char* kIcon =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
    "  <rect x=\"6\" y=\"10\" width=\"52\" height=\"48\" rx=\"6\" fill=\"#ffffff\" stroke=\"#1e468c\" "
    "stroke-width=\"3\"/>\n"
    "  <path d=\"M6 16a6 6 0 0 1 6-6h40a6 6 0 0 1 6 6v8H6z\" fill=\"#1e468c\"/>\n"
    "  <rect x=\"17\" y=\"4\" width=\"5\" height=\"12\" rx=\"2\" fill=\"#963c28\"/>\n"
    "  <rect x=\"42\" y=\"4\" width=\"5\" height=\"12\" rx=\"2\" fill=\"#963c28\"/>\n"
    "  <path d=\"M24 52V30h9a7 7 0 0 1 0 14h-9\" fill=\"none\" stroke=\"#1e468c\" stroke-width=\"5\" "
    "stroke-linejoin=\"round\"/>\n"
    "</svg>\n";

}  // namespace

fs::path launcherDataHome() {
  if (std::string d = env("PELLARY_LAUNCHER_DATA_HOME"); !d.empty()) return d;
  // XDG_DATA_HOME counts only when absolute; desktops ignore a relative one.
  if (std::string d = env("XDG_DATA_HOME"); !d.empty() && d[0] == '/') return d;
  return paths::homeFolder() / ".local" / "share";
}

fs::path desktopEntryPath() { return launcherDataHome() / "applications" / (std::string(kLauncherName) + ".desktop"); }

fs::path launcherIconPath() {
  return launcherDataHome() / "icons" / "hicolor" / "scalable" / "apps" / (std::string(kLauncherName) + ".svg");
}

namespace {

// The value of XDG_DESKTOP_DIR in one line of user-dirs.dirs, read as the
// shell that xdg-user-dir sources it with reads the lines xdg-user-dirs
// writes: "$HOME/..." or "/...", in double quotes, a backslash keeping the
// next character.
std::optional<fs::path> desktopDirOfLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  constexpr std::string_view kName = "XDG_DESKTOP_DIR";
  if (!line.starts_with(kName)) return std::nullopt;
  line.remove_prefix(kName.size());
  if (!line.starts_with("=\"")) return std::nullopt;
  line.remove_prefix(2);
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
      continue;
    }
    value += c;
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (value == kHome) return paths::homeFolder();
  if (value.starts_with(std::string(kHome) + "/")) return paths::homeFolder() / value.substr(kHome.size() + 1);
  if (value.starts_with("/")) return fs::path(value);
  return std::nullopt;
}

}  // namespace

fs::path launcherDesktopFolder() {
  if (std::string d = env("PELLARY_DESKTOP_DIR"); !d.empty()) return d;
  std::string config = env("XDG_CONFIG_HOME");
  const fs::path configHome = !config.empty() && config[0] == '/' ? fs::path(config) : paths::homeFolder() / ".config";
  std::optional<fs::path> found;
  // A regular file of a few lines; anything else (none, a folder, a huge
  // file) leaves the default.
  const fs::path dirs = configHome / "user-dirs.dirs";
  std::error_code ec;
  if (fs::is_regular_file(dirs, ec) && fs::file_size(dirs, ec) <= 65536 && !ec) {
    platform::files::RegularFileStream in(dirs);
    std::string line;
    while (std::getline(in, line))
      if (std::optional<fs::path> d = desktopDirOfLine(line)) found = d;
  }
  if (found) return *found;
  return paths::homeFolder() / "Desktop";
}

fs::path desktopLauncherPath() { return launcherDesktopFolder() / (std::string(kLauncherName) + ".desktop"); }

fs::path pelmonBesideThisProgram() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("pelmon") : self.parent_path() / "pelmon";
}

namespace {

// The folder variables the launched run must see to work on this installation.
constexpr const char* kCarriedVariables[] = {"PELLARY_HOME", "PELLARY_SETTINGS", "PELLARY_STANDINS"};

// What keeps a text out of an Exec= argument, or nothing.
std::optional<std::string> unwritable(const std::string& text) {
  if (!platform::text::isValidUtf8(text)) return "is not valid UTF-8";
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r') return "holds a line break";
    if ((c < 0x20 && c != '\t') || c == 0x7F) return "holds a control character";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> desktopEntryRefusal(const fs::path& pelmon) {
  // The texts themselves are left out: one with a line break would break the note.
  if (!pelmon.is_absolute()) return "the program's path is not absolute";
  if (std::optional<std::string> why = unwritable(pelmon.string()))
    return "the program's path " + *why + ", which a desktop entry cannot carry";
  for (const char* name : kCarriedVariables)
    if (std::string v = env(name); !v.empty())
      if (std::optional<std::string> why = unwritable(v))
        return std::string("the folder in ") + name + " " + *why + ", which a desktop entry cannot carry";
  return std::nullopt;
}

std::string execArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A literal percent sign; desktops read "%f", "%u" and the like as field codes.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string value's own escapes are read first.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string execProgram(const fs::path& pelmon) {
  // Folders other than the defaults go with the program, through env(1): a
  // launcher without them would run another installation.
  std::string program;
  for (const char* name : kCarriedVariables)
    if (std::string v = env(name); !v.empty()) program += execArgument(std::string(name) + "=" + v) + " ";
  if (!program.empty()) program = "env " + program;
  // env(1) takes a path with "=" in it for one more variable, and GLib looks
  // for a first word with "%%" in it as written, finds no such program and
  // refuses the entry: such a path goes to the shell as an argument, never
  // read as anything but the program to run.
  const std::string path = pelmon.string();
  if (path.find_first_of("=%") != std::string::npos)
    program += "/bin/sh -c " + execArgument("exec \"$0\" \"$@\"") + " ";
  return program + execArgument(path);
}

std::string desktopEntryText(const fs::path& pelmon) {
  const std::string program = execProgram(pelmon);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pellary Almoner\n"
         "Comment=Update your dates and reference pages now\n"
         "Exec=" +
         program +
         " cue_demand\n"
         "Icon=" +
         kLauncherName +
         "\n"
         "Terminal=false\n"
         "Categories=Office;Calendar;\n"
         "Actions=open;\n"
         "\n"
         "[Desktop Action open]\n"
         "Name=Choose dates and reference pages\n"
         "Exec=" +
         program + "\n";
}

const std::string& launcherIconText() {
  static const std::string text = kIcon;
  return text;
}

std::string installLauncher(const fs::path& pelmon) {
  if (std::optional<std::string> why = desktopEntryRefusal(pelmon))
    return "no launcher in the applications menu: " + *why;
  // The icon first: an entry found by a run ended part way shows its icon.
  putWhole(launcherIconPath(), launcherIconText());
  putWhole(desktopEntryPath(), desktopEntryText(pelmon));
  return "launcher " + desktopEntryPath().string();
}

std::string installDesktopLauncher(const fs::path& pelmon) {
  if (std::optional<std::string> why = desktopEntryRefusal(pelmon)) return "no launcher on the desktop: " + *why;
  const fs::path file = desktopLauncherPath();
  fs::create_directories(file.parent_path());
  platform::files::removeReplaceLeftovers(file);
  platform::files::ReplaceOptions options;
  // Desktops run a launcher on the desktop only when it is executable; set
  // before the rename, so that no half-made launcher is ever there.
  options.beforeRename = [](const fs::path& temp) {
    const fs::perms p = fs::status(temp).permissions();
    fs::perms add = fs::perms::owner_exec;
    if ((p & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
    if ((p & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
    fs::permissions(temp, add, fs::perm_options::add);
  };
  platform::files::replaceWholeFile(file, desktopEntryText(pelmon), options);
  // GNOME's desktop also wants the launcher marked trusted; where gio is
  // missing, or GVfs keeps no metadata, the launcher is there all the same.
  std::string gio = env("PELLARY_GIO");
  if (gio.empty()) gio = platform::process::findProgram("gio");
  if (!gio.empty()) {
    std::string said;
    platform::process::runAndCapture(gio, {"set", file.string(), "metadata::trusted", "true"}, 10000, said);
  }
  return "launcher on the desktop " + file.string();
}

std::string removeLauncher() {
  std::error_code ec;
  const bool entry = fs::remove(desktopEntryPath(), ec);
  const bool icon = fs::remove(launcherIconPath(), ec);
  const bool onDesktop = fs::remove(desktopLauncherPath(), ec);
  if (fs::exists(desktopEntryPath(), ec) || fs::exists(launcherIconPath(), ec))
    throw std::runtime_error("the launcher in " + launcherDataHome().string() + " could not be removed");
  if (fs::exists(desktopLauncherPath(), ec))
    throw std::runtime_error("the launcher on the desktop " + desktopLauncherPath().string() + " could not be removed");
  if (!entry && !icon && !onDesktop) return "no launcher to remove";
  std::string done = "removed the launcher " + desktopEntryPath().string();
  if (onDesktop) done += " and " + desktopLauncherPath().string();
  return done;
}

}  // namespace pellary::install
