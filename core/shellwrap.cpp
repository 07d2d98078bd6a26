/*
 * Wraps starting a program or opening a file or URL, running a program and waiting for it, reading
 * an INI value, short path names and opening help pages. Most of these run under trapped with
 * their own name, so that a failure is reported under that name. Bshl_ShellExecute starts an
 * executable directly when parameters are given, using splitWindowsArguments for the argument
 * list, and otherwise hands the file to the desktop opener. askHelp turns a help page that could
 * not open into a message naming the page. INI reads use the file name held in the shared Bin()
 * state.
 */
#include "core/shellwrap.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/app.h"
#include "platform/errors.h"
#include "platform/help/help.h"
#include "platform/ini/ini_file.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/process/process.h"

namespace pellary {

namespace fs = std::filesystem;
namespace process = platform::process;
namespace help = platform::help;

namespace {

bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  // A path counts only when it is a regular file that this process may execute.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A help page that does not open says where it is, so that the user can open
// it some other way; a tip that finds no presenter shows nothing.
void askHelp(help::Command command, int32_t topic = 0, intptr_t window = 0) {
  const help::Shown shown = help::showHelp(help::Request{command, topic, window});
  // A popup tip returns quietly whether or not it was shown; only other commands explain a
  // failure.
  if (shown == help::Shown::Yes || command == help::Command::Popup) return;
  const std::string page = help::pageFor(command, topic).string();
  if (shown == help::Shown::NoPage)
    MsgBox("The help is not installed: the page " + page + " is missing.", mb::Exclamation, appTitle());
  else
    MsgBox("No web browser could open the help. The help page is " + page + ".", mb::Exclamation, appTitle());
}

}  // namespace

// --- Bshl_ShellModule ---------------------------------------------------------

int32_t Bshl_ShellExecute(intptr_t /*window*/, const std::string& file, const std::string& operation,
                          const std::string& parameters, int32_t /*show*/) {
  return trapped("Bshl_ShellExecute", [&]() -> int32_t {
    // Only an empty operation or "open", in any case, is carried out; any other verb returns
    // kOpenNoAssociation without trying.
    if (!operation.empty() && !paths::equalsIgnoreCase(operation, "open")) return process::kOpenNoAssociation;
    std::string folder = paths::appPath();
    if (!parameters.empty() && !process::looksLikeUrl(file)) {
      // A file that does not start with '/' or '\' is resolved against the application folder, for
      // example "tools/x" under appPath.
      bool relative = !file.empty() && file[0] != '/' && file[0] != '\\';
      fs::path program = relative ? paths::resolve(fs::path(folder), file) : paths::resolve(file);
      if (isExecutableFile(program)) {
        std::error_code ec;
        // The application folder is the working directory only when it exists; otherwise an empty
        // one is passed.
        std::string wd = fs::is_directory(folder, ec) ? folder : std::string();
        int e = process::startDetached(program.string(), splitWindowsArguments(parameters), wd);
        // Any nonzero result from startDetached is reported as kOpenNoAssociation.
        return e == 0 ? process::kOpenOk : process::kOpenNoAssociation;
      }
    }
    // Reached with no parameters, a URL, or a file that is not executable; the parameters are not
    // passed on here.
    return process::openWithDesktop(file, folder);
  });
}

uint32_t Bshl_ShellAndWait(const std::string& program, const std::vector<std::string>& args,
                           std::optional<int32_t> style, std::optional<int32_t> timeoutMs) {
  int32_t windowStyle = style.value_or(process::kMinimizedNoFocus);
  // A missing style, or one outside 0..6, becomes kMinimizedNoFocus.
  if (windowStyle < 0 || windowStyle > 6) windowStyle = process::kMinimizedNoFocus;
  // Only a program name containing a backslash goes through paths::resolve; any other name is
  // passed on unchanged.
  std::string path = program.find('\\') != std::string::npos ? paths::resolve(program).string() : program;
  return process::runAndWait(path, args, windowStyle, timeoutMs);
}

std::string Bshl_GetSystemDirectory() {
  return trapped("Bshl_GetSystemDirectory", [] {
    std::string folder = paths::systemProgramFolder();
    if (folder.empty()) raise(err::PathNotFound);
    return folder;
  });
}

// --- Bin_INIFileTool ------------------------------------------------------------

IniFileToolState& Bin() {
  static IniFileToolState state;
  return state;
}

void resetIniFileToolState() { Bin() = IniFileToolState{}; }

std::string Bin_GetFromINI(const std::string& section, const std::string& key) {
  // Reads with an empty default and 255 as the size, in the order the Windows call takes them.
  return trapped("Bin_GetFromINI",
                 [&] { return platform::ini::getPrivateProfileString(section, key, "", 255, Bin().Bin_INIFileName); });
}

std::string Bin_ReturnShortPathName(const std::string& path) {
  return trapped("Bin_ReturnShortPathName", [&] { return paths::shortPathName(path); });
}

std::string Bin_GetShortPath(const std::string& path) {
  return trapped("Bin_GetShortPath", [&] { return paths::shortPathName(path); });
}

// --- Bhp_HelpAccess -------------------------------------------------------------

void Bhp_HelpIndex() {
  trapped("Bhp_HelpIndex", [] { askHelp(help::Command::Contents); });
}

void Bhp_DisplayContents() {
  trapped("Bhp_DisplayContents", [] { askHelp(help::Command::Finder); });
}

void Bhp_HelpSearch() {
  trapped("Bhp_HelpSearch", [] { askHelp(help::Command::Search); });
}

void Bhp_HelpME(int32_t topic) {
  trapped("Bhp_HelpME", [&] { askHelp(help::Command::Topic, topic); });
}

void Bhp_PopUpHelpME(intptr_t window, int32_t topic) {
  trapped("Bhp_PopUpHelpME", [&] { askHelp(help::Command::Popup, topic, window); });
}

std::vector<std::string> splitWindowsArguments(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    // An argument ends at an unquoted space or tab or at the end of the line; an unclosed quote
    // runs to the end.
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        // Backslashes before a quote are halved, and an odd count also makes the quote literal.
        // For example, three backslashes and a quote give one backslash and a '"'.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are kept as they are.
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        // "" inside quotes is a literal quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          // A lone quote switches quoting, so spaces between quotes stay in the argument.
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // An argument written as "" alone is kept as an empty string.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace pellary
