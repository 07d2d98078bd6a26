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

// Removes the entry and the icon; what was done as one line. Raises
// std::runtime_error when either is still there.
std::string removeLauncher();

}  // namespace pellary::install
