/*
 * Routes help requests. A test hook takes every request when it is set. Popup topics go as plain
 * text to the presenter, and all other requests open an HTML page from the Help folder with the
 * desktop opener. The hook, presenter and wait pump are globals under one mutex. showHelp copies
 * them under the lock and calls them after releasing it, so a callback may install new ones
 * without deadlocking. Pages are matched in any letter case and fall back to index.htm.
 */
#include "platform/help/help.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/files/whole_file.h"
#include "platform/paths.h"
#include "platform/process/process.h"

namespace pellary::platform::help {

namespace fs = std::filesystem;

namespace {

std::mutex hookMutex;
HelpHook helpHook;
PopupPresenter popupPresenter;
std::function<void()> waitPump;
// xdg-open ends at once when it finds no handler; one still running after
// this has started the browser and waits for it.
constexpr int32_t kOpenerWatchMs = 3000;

// When no Help folder exists, the path is still built with the exact name. The pages then point at
// paths that do not exist, and showHelp reports NoPage.
fs::path helpFolder() {
  fs::path program = paths::programFolder();
  fs::path found = paths::findCaseInsensitive(program, "Help");
  return found.empty() ? program / "Help" : found;
}

// The page of that name in the folder, in whatever letter case it exists; empty when absent.
fs::path existingPage(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // A missing folder yields empty before findCaseInsensitive is asked.
  if (!fs::is_directory(folder, ec)) return {};
  return paths::findCaseInsensitive(folder, name);
}

// The text between tags, entities of the pages' own making decoded, blanks
// folded; block ends become line breaks.
std::string plainText(const std::string& html) {
  std::string out;
  bool space = false;
  // A run of blanks becomes one space, written only before the next visible character, so no line
  // ends in spaces. A line break drops a pending space and is never doubled: "a  b</p></p>c" gives
  // "a b\nc".
  auto put = [&](char c) {
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (!out.empty() && out.back() != '\n') out += '\n';
      space = false;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      // Blanks at the start of the text or of a line set no pending space.
      space = !out.empty() && out.back() != '\n';
      return;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  };
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      size_t end = html.find('>', i);
      // A "<" with no closing ">" ends the text there.
      if (end == std::string::npos) break;
      std::string tag = html.substr(i + 1, end - i - 1);
      for (char& c : tag) c = char(std::tolower(static_cast<unsigned char>(c)));
      // The tag name is cut at its first space, so "script type=x" searches for "</script". A
      // missing closing tag drops the rest of the page.
      if (tag.rfind("script", 0) == 0 || tag.rfind("style", 0) == 0 || tag == "nav" || tag.rfind("nav ", 0) == 0) {
        // Their text is no part of the topic's: the page's links, code.
        const std::string name = tag.substr(0, tag.find(' '));
        size_t close = html.find("</" + name, end);
        end = close == std::string::npos ? html.size() - 1 : html.find('>', close);
        if (end == std::string::npos) break;
      } else if (tag.rfind("/h", 0) == 0 || tag == "/p" || tag == "/li" || tag == "/title" || tag == "br" ||
                 tag == "br/") {
        // Closing headings, paragraphs, list items and the title, and br, each end a line.
        put('\n');
      }
      i = end + 1;
      continue;
    }
    if (html[i] == '&') {
      // Only these six entities are decoded. Any other "&" sequence passes through as ordinary
      // characters.
      static const std::pair<const char*, char> entities[] = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                                                              {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
      bool done = false;
      for (const auto& [name, c] : entities)
        if (html.compare(i, std::strlen(name), name) == 0) {
          put(c);
          i += std::strlen(name);
          done = true;
          break;
        }
      if (done) continue;
    }
    // Line breaks in the source are only blanks; lines come from the tags.
    put(html[i] == '\n' ? ' ' : html[i]);
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

std::string topicText(int32_t topic) {
  fs::path page = existingPage(helpFolder(), "topic" + std::to_string(topic) + ".htm");
  if (page.empty()) return {};
  // An unreadable page gives empty text, as a missing one does.
  std::string html = files::readWholeFile(page).value_or(std::string());
  // The title repeats the heading: the body alone.
  size_t body = html.find("<body");
  // Without "<body" the whole page is used, title included.
  return plainText(body == std::string::npos ? html : html.substr(body));
}

void setPopupPresenter(PopupPresenter presenter) {
  std::lock_guard lock(hookMutex);
  popupPresenter = std::move(presenter);
}

fs::path pageFor(Command command, int32_t topic) {
  fs::path folder = helpFolder();
  std::string name;
  switch (command) {
    case Command::Search: name = "search.htm"; break;
    case Command::Topic:
    // Topic and Popup both look for topic<N>.htm.
    case Command::Popup: name = "topic" + std::to_string(topic) + ".htm"; break;
    case Command::Contents:
    // Contents and Finder leave the name empty and go straight to the index page.
    case Command::Finder: break;
  }
  if (!name.empty()) {
    fs::path page = existingPage(folder, name);
    if (!page.empty()) return page;
  }
  fs::path index = existingPage(folder, "index.htm");
  // When the index is missing too, a path that does not exist is returned, which showHelp turns
  // into NoPage.
  return index.empty() ? folder / "index.htm" : index;
}

Shown showHelp(const Request& request) {
  HelpHook hook;
  PopupPresenter presenter;
  std::function<void()> pump;
  {
    std::lock_guard lock(hookMutex);
    hook = helpHook;
    presenter = popupPresenter;
    pump = waitPump;
  }
  if (hook) {
    hook(request);
    // The hook takes popups as well, so tests see every command.
    return Shown::Yes;
  }
  if (request.command == Command::Popup) {
    if (!presenter) return Shown::NoOpener;
    // A missing page still reaches the presenter, with empty text.
    presenter(request, topicText(request.topic));
    return Shown::Yes;
  }
  const fs::path page = pageFor(request.command, request.topic);
  std::error_code ec;
  if (!fs::is_regular_file(page, ec)) return Shown::NoPage;
  // A result above 32 counts as shown. The pump is handed over for the kOpenerWatchMs watch, so
  // the windows stay painted meanwhile.
  return process::openWithDesktopWatched(page.string(), kOpenerWatchMs, pump) > 32 ? Shown::Yes : Shown::NoOpener;
}

void setWaitPump(std::function<void()> pump) {
  std::lock_guard lock(hookMutex);
  waitPump = std::move(pump);
}

void setHelpHook(HelpHook hook) {
  std::lock_guard lock(hookMutex);
  helpHook = std::move(hook);
}

}  // namespace pellary::platform::help
