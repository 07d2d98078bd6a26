// A CalDAV server of the test's own, answered by a FaultProxy's gate: the
// folders and calendars of one user, items kept in memory, ETags spelt as
// the test says, and every request seen. It can answer as Calypso does:
// every folder a calendar, and calendar-home-set on any folder that folder.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/fault_proxy.h"

namespace pellary::standins::outlook {

// All state lives in a State that the gate lambdas hold by shared_ptr, and each request is handled
// by State::answer under its mutex. Creating an item needs If-None-Match: *, and replacing one
// needs a matching If-Match.
class FakeCalDav {
 public:
  struct Layout {
    std::string principal = "/alice/";                   // as current-user-principal names it
    std::vector<std::string> calendars{"/alice/work/"};  // each with its closing slash
    bool everyFolderACalendar = false;                   // resourcetype says calendar on every folder
    bool homeSetIsTheFolder = false;                     // calendar-home-set on any folder names that folder
  };
  // The getetag and ETag header for an item's version, as a hash of 40 hex
  // digits; nullopt: the server states none.
  using Spelling = std::function<std::optional<std::string>(const std::string& hash)>;
  // Each request in arrival order, including refused ones, with its If-Match value or empty.
  struct Seen {
    std::string method, target, ifMatch;
  };

  // The gate is set only after the layout and spelling are in place, so no request meets an empty
  // State.
  explicit FakeCalDav(Layout layout, Spelling spelling = quoted()) : state_(std::make_shared<State>()), proxy_(0) {
    state_->layout = std::move(layout);
    state_->spelling = std::move(spelling);
    proxy_.setGate(gate());
  }
  // A strong ETag: the hash in double quotes.
  static Spelling quoted() {
    return [](const std::string& hash) { return std::optional<std::string>("\"" + hash + "\""); };
  }

  int port() const { return proxy_.port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  // The server's own answers, for a gate of the test's in front of them.
  pellary::testing::FaultProxy::Gate gate() {
    // Captures the State, not this, so a test's gate may wrap these answers and install them with
    // setGate.
    return [state = state_](pellary::testing::FaultProxy::Seen& r) { return state->answer(r); };
  }
  // Replaces the proxy's gate; passing gate() again restores the plain answers.
  void setGate(pellary::testing::FaultProxy::Gate gate) { proxy_.setGate(std::move(gate)); }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->seen;
  }
  // The items of a calendar: href to text.
  std::map<std::string, std::string> items(const std::string& calendar) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::map<std::string, std::string> out;
    // A prefix match on the href, so "/alice/work/" takes "/alice/work/a.ics" and anything deeper
    // too.
    for (const auto& [href, item] : state_->items)
      if (href.rfind(calendar, 0) == 0) out[href] = item.text;
    return out;
  }

 private:
  // version comes from State::versions, so no two stored versions share one.
  struct Item {
    std::string text;
    int version = 0;
  };
  // Shared by FakeCalDav and every gate lambda; mutex guards items, seen and versions.
  struct State {
    std::mutex mutex;
    Layout layout;
    Spelling spelling;
    std::map<std::string, Item> items;
    std::vector<Seen> seen;
    // Bumped by each PUT, so a replaced item always gets a new hash and ETag.
    int versions = 0;

    // Adds a closing slash if it is missing; "" becomes "/".
    static std::string slashed(const std::string& p) { return p.empty() || p.back() != '/' ? p + "/" : p; }
    // Escapes only &, < and >, which is enough for element text. Item texts and ETags go into
    // element content only.
    static std::string escaped(const std::string& s) {
      std::string out;
      for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
      return out;
    }
    // Every answer is text/xml and closes the connection. Each line in `more` must end in CRLF.
    static std::string reply(const std::string& status, const std::string& body, const std::string& more = {}) {
      return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n" + more + "Connection: close\r\n\r\n" + body;
    }
    static std::string multistatus(const std::string& inner) {
      return reply("207 Multi-Status",
                   "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" "
                   "xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" +
                       inner + "</D:multistatus>");
    }
    // Every property is reported in one 200 propstat; nothing is ever reported as not found.
    static std::string response(const std::string& href, const std::string& props) {
      return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
             "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    }
    // 24 zero digits, then 16 hex digits of the version times a fixed constant: 40 characters,
    // plus the NUL, fills buf.
    std::string hash(const Item& item) const {
      char buf[41];
      std::snprintf(buf, sizeof buf, "%024x%016llx", 0, 0x9e3779b97f4a7c15ull * (unsigned long long)item.version);
      return buf;
    }
    // nullopt when the spelling states none. Then neither a getetag nor an ETag header is sent,
    // and matches fails.
    std::optional<std::string> etag(const Item& item) const { return spelling(hash(item)); }
    bool isCalendar(const std::string& folder) const {
      for (const std::string& c : layout.calendars)
        if (c == folder) return true;
      return false;
    }
    // Only the root, the principal and the calendars; item paths are never folders.
    std::vector<std::string> folders() const {
      std::vector<std::string> out{"/", slashed(layout.principal)};
      for (const std::string& c : layout.calendars) out.push_back(c);
      return out;
    }
    bool isFolder(const std::string& p) const {
      for (const std::string& f : folders())
        if (f == p) return true;
      return false;
    }
    // Returns all properties whatever the body asked for. `asked` is the path as the client wrote
    // it, possibly without its slash.
    std::string folderProps(const std::string& folder, const std::string& asked) const {
      const bool calendar = layout.everyFolderACalendar || isCalendar(folder);
      std::string props = "<D:resourcetype><D:collection/>" + std::string(calendar ? "<C:calendar/>" : "") +
                          "</D:resourcetype><D:current-user-principal><D:href>" + layout.principal +
                          "</D:href></D:current-user-principal>";
      // calendar-home-set appears on the principal only, unless homeSetIsTheFolder, when every
      // folder names itself as asked. For example, PROPFIND /alice/work names /alice/work.
      if (layout.homeSetIsTheFolder || folder == slashed(layout.principal))
        props += "<C:calendar-home-set><D:href>" + (layout.homeSetIsTheFolder ? asked : layout.principal) +
                 "</D:href></C:calendar-home-set>";
      // The last segment: "/alice/work/" gives "work". For "/", rfind finds nothing, npos+1 wraps
      // to 0, and the name is empty.
      const std::string name = folder.substr(0, folder.size() - 1);
      return props + "<D:displayname>" + name.substr(name.rfind('/') + 1) + "</D:displayname>";
    }
    // calendar-data only when asked for, as in REPORT answers.
    std::string itemProps(const Item& item, bool data) const {
      std::string props;
      if (const auto tag = etag(item)) props += "<D:getetag>" + escaped(*tag) + "</D:getetag>";
      if (data) props += "<C:calendar-data>" + escaped(item.text) + "</C:calendar-data>";
      return props;
    }
    // Whether If-Match names the item's version: a strong comparison, as RFC 9110 has it.
    bool matches(const std::string& ifMatch, const Item& item) const {
      const auto tag = etag(item);
      // A missing or weak tag never matches, whatever If-Match holds.
      if (!tag || tag->rfind("W/", 0) == 0) return false;
      const bool quoted = tag->size() >= 2 && tag->front() == '"' && tag->back() == '"';
      // Quotes on the stored tag are stripped, then added back, so an unquoted spelling "abc"
      // still matches If-Match "\"abc\"". A list of tags or "*" never matches.
      return ifMatch == "\"" + (quoted ? tag->substr(1, tag->size() - 2) : *tag) + "\"";
    }

    std::string answer(pellary::testing::FaultProxy::Seen& r) {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before any check, so refused requests show in seen() too.
      seen.push_back({r.method, r.target, r.field("if-match")});
      const std::string path = r.target;
      if (r.method == "PROPFIND") {
        // A folder matches with or without its closing slash; the href sent back echoes the path
        // as asked.
        if (isFolder(slashed(path))) {
          const std::string folder = slashed(path);
          std::string inner = response(path, folderProps(folder, path));
          // Depth 1 adds direct children only; any other depth gives the folder alone. A child
          // folder's next '/' after the prefix must be its last character: "/alice/" is a child of
          // "/", "/alice/work/" is not.
          if (r.field("depth") == "1") {
            for (const std::string& f : folders())
              if (f != folder && f.rfind(folder, 0) == 0 && f.find('/', folder.size()) == f.size() - 1)
                inner += response(f, folderProps(f, f));
            for (const auto& [href, item] : items)
              if (href.rfind(folder, 0) == 0 && href.find('/', folder.size()) == std::string::npos)
                inner += response(href, itemProps(item, false));
          }
          return multistatus(inner);
        }
        // Any other path must be an item's exact href.
        auto it = items.find(path);
        if (it == items.end()) return reply("404 Not Found", "");
        return multistatus(response(path, itemProps(it->second, false)));
      }
      if (r.method == "REPORT") {
        // sync-collection is refused with 501, leaving clients to fall back to PROPFIND and
        // multiget.
        if (r.body.find("sync-collection") != std::string::npos) return reply("501 Not Implemented", "");
        std::string inner;
        // Hrefs are taken from the literal "<D:href>" spelling only. Hrefs with no stored item are
        // left out of the answer.
        const std::regex href("<D:href>([^<]*)</D:href>");
        for (auto m = std::sregex_iterator(r.body.begin(), r.body.end(), href); m != std::sregex_iterator(); ++m) {
          auto it = items.find((*m)[1]);
          if (it != items.end()) inner += response(it->first, itemProps(it->second, true));
        }
        return multistatus(inner);
      }
      if (r.method == "PUT") {
        auto it = items.find(path);
        // With If-None-Match: *, only creation passes. Otherwise the item must exist and If-Match
        // must match, so a PUT with neither header gets 412.
        if (r.field("if-none-match") == "*" ? it != items.end()
                                            : it == items.end() || !matches(r.field("if-match"), it->second))
          return reply("412 Precondition Failed", "");
        Item& item = items[path];
        // The whole item is replaced, text and version.
        item = {r.body, ++versions};
        const auto tag = etag(item);
        // `it` was found before the insert and std::map keeps iterators valid, so it still tells a
        // creation (201) from a replacement (204).
        return reply(it == items.end() ? "201 Created" : "204 No Content", "", tag ? "ETag: " + *tag + "\r\n" : "");
      }
      if (r.method == "DELETE") {
        auto it = items.find(path);
        if (it == items.end()) return reply("404 Not Found", "");
        // DELETE without If-Match always deletes; with one, the tag must match.
        if (!r.field("if-match").empty() && !matches(r.field("if-match"), it->second))
          return reply("412 Precondition Failed", "");
        items.erase(it);
        return reply("204 No Content", "");
      }
      // Every other method, MKCALENDAR and GET among them, gets 405.
      return reply("405 Method Not Allowed", "");
    }
  };

  // Declared before proxy_, so it exists when the constructor installs the gate and outlives the
  // proxy at destruction.
  std::shared_ptr<State> state_;
  pellary::testing::FaultProxy proxy_;
};

}  // namespace pellary::standins::outlook
