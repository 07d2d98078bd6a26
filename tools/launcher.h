// The launcher an installation puts in the user's applications menu: an XDG
// desktop entry that runs an update on demand ("pelmon cue_demand"), with an
// action that opens the program, and its icon in the hicolor theme.
//
// Both live under the data home: PELLARY_LAUNCHER_DATA_HOME, else
// $XDG_DATA_HOME, else ~/.local/share. The entry carries the program folder,
// settings and stand-in variables of this run when they are set, through
// env(1), so that it runs on the same installation. The program's path and
// the folders are written so that a desktop reads back exactly that text
// (blanks, quotes, "=", "%", "$", letters of any script); one a desktop entry
// cannot carry (a line break or another control character, text that is not
// UTF-8) writes nothing and says why.
//
// The same entry goes on the user's desktop, where "Stay up to date!" sends
// the user for an update on demand: the folder xdg-user-dir gives for
// DESKTOP, or PELLARY_DESKTOP_DIR. It is made executable and, where GLib's
// gio is there, marked trusted as GNOME's desktop asks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pellary::install {

inline constexpr const char* kLauncherName = "pellary-almoner";

// PELLARY_LAUNCHER_DATA_HOME, else $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path launcherDataHome();
// <data home>/applications/pellary-almoner.desktop
std::filesystem::path desktopEntryPath();
// <data home>/icons/hicolor/scalable/apps/pellary-almoner.svg
std::filesystem::path launcherIconPath();

// PELLARY_DESKTOP_DIR, else XDG_DESKTOP_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME (~/.config when unset or relative), else ~/Desktop; as
// xdg-user-dir reads it: "$HOME/..." or an absolute path in double quotes,
// the last line naming it counts.
std::filesystem::path launcherDesktopFolder();
// <desktop>/pellary-almoner.desktop
std::filesystem::path desktopLauncherPath();

// The pelmon beside the running program.
std::filesystem::path pelmonBesideThisProgram();

// Why the entry cannot name this program or carry this run's folder
// variables, or nothing when it can.
std::optional<std::string> desktopEntryRefusal(const std::filesystem::path& pelmon);

// One argument of Exec=, quoted and escaped as desktops read a desktop
// entry back: first the quoting of the command line ("%" as "%%"), then the
// escapes of a string value.
std::string execArgument(const std::string& argument);

// What Exec= runs for this program, before its own arguments: the program
// itself, after env(1) and the folder variables when they are set, through
// /bin/sh when its path holds "=" or "%".
std::string execProgram(const std::filesystem::path& pelmon);

// The desktop entry's text, for a program and variables desktopEntryRefusal passes.
std::string desktopEntryText(const std::filesystem::path& pelmon);

// The icon's text (SVG).
const std::string& launcherIconText();

// Writes the entry and the icon, each replaced whole; what was done, or why
// not, as one line.
std::string installLauncher(const std::filesystem::path& pelmon);

// Puts the entry on the desktop, replaced whole and executable, and asks gio
// (PELLARY_GIO names another) to mark it trusted; a gio that is missing or
// fails changes nothing else. What was done, or why not, as one line.
std::string installDesktopLauncher(const std::filesystem::path& pelmon);

// Removes the entry, the icon and the desktop's entry; what was done as one
// line. Raises std::runtime_error when any is still there.
std::string removeLauncher();

}  // namespace pellary::install
