/*
 * Stands in for a Day-Timer database component: an object made by class name that opens a database
 * file, checks its passwords and users, and stores, searches and deletes dated entries. The file
 * is a text journal of tab-separated lines under a DAYTIMER 1 header. readContent replays it, and
 * each deleted line removes the entry whose key it names. setCurrentDB must succeed before any
 * other call: it loads the live entries into entries_, indexes them by key in byKey_ and by start
 * day in byDay_, and opens the journal that store and remove append to. Removal only marks gone_,
 * so positions in entries_ stay valid until close clears them all.
 */
#include "standins/daytimer/daytimer_db.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/refusal.h"
#include "platform/state_file.h"

namespace pellary::standins::daytimer {

using namespace pellary::platform;

namespace au = automation;

namespace {

using platform::standins::appendEscaped;
using platform::standins::escape;
using platform::standins::dayNumberField;
using platform::standins::unescape;
using platform::standins::wholeNumberField;

// Matches case-insensitively, and a trailing * makes the rest a prefix. For example, Meet* matches
// meeting, Meet matches only a four-letter text, * matches any text, and an empty pattern matches
// only an empty text.
bool likePattern(const std::string& text, const std::string& pattern) {
  const bool prefix = !pattern.empty() && pattern.back() == '*';
  const std::string p = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
  if (prefix ? text.size() < p.size() : text.size() != p.size()) return false;
  return paths::equalsIgnoreCase(text.substr(0, p.size()), p);
}

// Describes the one automation member, setCurrentDB, with four string parameters and a long
// out-parameter for the result code; invokeMember relies on it being the only one.
const au::InterfaceInfo& info() {
  static const au::InterfaceInfo i{"DayTimerDatabase",
                                   "{C8A2B5B2-937C-11D2-BCAC-0000C54A2CA8}",
                                   "",
                                   {{1,
                                     "setCurrentDB",
                                     {{"path", au::ParamType::String},
                                      {"user", au::ParamType::String},
                                      {"dbPassword", au::ParamType::String},
                                      {"userPassword", au::ParamType::String},
                                      {"result", au::ParamType::Long}},
                                     au::ParamType::Void,
                                     au::InvokeKind::Method,
                                     ""}}};
  return i;
}

}  // namespace

fs::path windowsFolder() { return paths::standinsFolder() / "windows"; }

// Adds the .bfl extension unless the path already ends with it in any case, so work becomes
// work.bfl and WORK.BFL is kept. An empty path gives an empty path, which callers treat as
// invalid.
fs::path databaseFile(std::string_view path) {
  if (path.empty()) return {};
  std::string p(path);
  if (p.size() < 4 || !paths::equalsIgnoreCase(p.substr(p.size() - 4), ".bfl")) p += ".bfl";
  return platform::standins::drivePath("daytimer", p);
}

fs::path folderPath(std::string_view path) { return platform::standins::drivePath("daytimer", path); }
fs::path databasesFolder() { return paths::standinsFolder() / "daytimer"; }

namespace {

// A number as a stream of precision 17 writes it (%.17g), without a stream
// for every line.
void appendNumber(std::string& out, double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  // If the conversion fails nothing is appended, since end is replaced by buf.
  out.append(buf, ec == std::errc() ? end : buf);
}

// Writes the six tab-separated fields readContent expects of an entry line, with key and text
// escaped so a tab or newline inside them cannot split the line.
std::string entryLine(const StoredEntry& e) {
  std::string out = "entry\t";
  out.reserve(64 + e.key.size() + e.text.size());
  appendEscaped(out, e.key);
  out += '\t';
  appendNumber(out, e.start);
  out += '\t';
  appendNumber(out, e.end);
  out += '\t';
  out += std::to_string(e.number);
  out += '\t';
  appendEscaped(out, e.text);
  out += '\n';
  return out;
}

// The live entries; `deleted` counts the entries the file still holds as deleted.
DatabaseContent readContent(const fs::path& file, size_t& deleted) {
  DatabaseContent c;
  std::unordered_map<std::string, size_t> byKey;
  std::vector<bool> gone;
  deleted = 0;
  // Each line arrives split on tabs. Returning false rejects the line, which happens for an
  // unknown tag, a wrong field count, or an entry whose numbers do not parse.
  platform::standins::readStateFile(file, "DAYTIMER 1", "Day-Timer database", [&](const std::vector<std::string>& p) {
    if (p[0] == "nologin" && p.size() == 2) {
      c.noLogin = p[1] == "1";
    } else if (p[0] == "dbpassword" && p.size() == 2) {
      c.dbPassword = unescape(p[1]);
    } else if (p[0] == "user" && p.size() == 3) {
      c.users.emplace_back(unescape(p[1]), unescape(p[2]));
    } else if (p[0] == "entry" && p.size() == 6) {
      const auto start = dayNumberField(p[2]), end = dayNumberField(p[3]);
      const auto number = wholeNumberField(p[4]);
      if (!start || !end || !number) return false;
      c.entries.push_back({unescape(p[1]), *start, *end, *number, unescape(p[5])});
      // A later entry with the same key takes over the key, so a deletion marks only the newest
      // one.
      byKey[c.entries.back().key] = c.entries.size() - 1;
      gone.push_back(false);
    } else if (p[0] == "deleted" && p.size() == 2) {
      // A deletion naming no live key is skipped and not counted; erasing the key means a second
      // deletion of it is skipped too.
      auto it = byKey.find(unescape(p[1]));
      if (it == byKey.end()) return true;
      gone[it->second] = true;
      byKey.erase(it);
      ++deleted;
    } else {
      return false;
    }
    return true;
  });
  // Entries are only marked while reading, so the positions held in byKey stay valid; they are
  // dropped in one pass at the end.
  if (deleted != 0) platform::standins::dropGone(c.entries, gone);
  return c;
}

}  // namespace

DatabaseContent readDatabase(const fs::path& file) {
  size_t deleted = 0;
  return readContent(file, deleted);
}

// Writes the whole content fresh, with no deleted lines, and hands it to replaceFile to take the
// file's place.
void writeDatabase(const fs::path& file, const DatabaseContent& c) {
  std::ostringstream out;
  out.precision(17);
  out << "DAYTIMER 1\nnologin\t" << (c.noLogin ? 1 : 0) << "\ndbpassword\t" << escape(c.dbPassword) << '\n';
  for (const auto& [name, pw] : c.users) out << "user\t" << escape(name) << '\t' << escape(pw) << '\n';
  for (const auto& e : c.entries) out << entryLine(e);
  platform::standins::replaceFile(file, out.str(), "Day-Timer database");
}

// Changes only this copy; nothing reaches the database until store.
void DayTimerEntry::setDates(double start, double end, int32_t& unused) {
  entry_.start = start;
  entry_.end = end;
  unused = 0;
}

// The database gives every stored entry a fresh key, so storing the same object twice makes two
// entries; the new key is also written back to the caller.
void DayTimerEntry::store(std::string& unused) {
  entry_.key = db_->store(entry_);
  unused = entry_.key;
}

// Returns a new entry object holding a copy of the selected entry, bound to the same database.
std::shared_ptr<DayTimerEntry> DayTimerEntryQuery::item(int32_t index) const {
  if (index < 0 || index >= count()) raise(err::SubscriptOutOfRange, "No such entry in the search");
  auto entry = std::make_shared<DayTimerEntry>(db_);
  entry->entry_ = selected_[size_t(index)];
  return entry;
}

// Deletes through the database's journal and also drops the entry from the current selection, so
// item indexes above it shift down by one.
void DayTimerEntryQuery::remove(const std::string& key, int32_t& unused) {
  db_->remove(key);
  std::erase_if(selected_, [&](const StoredEntry& e) { return e.key == key; });
  unused = 0;
}

// Replaces the selection with copies of the live entries that start on date's day and whose text
// matches the pattern.
void DayTimerEntryQuery::select(double date, const std::string& pattern, int32_t& unused) {
  selected_.clear();
  for (const StoredEntry* e : db_->entriesOn(date))
    if (likePattern(e->text, pattern)) selected_.push_back(*e);
  unused = 0;
}

std::string DayTimerDatabaseInfo::userName(int32_t index) const {
  if (index < 0 || index >= userCount()) raise(err::SubscriptOutOfRange, "No such user");
  return content_.users[size_t(index)].first;
}

DayTimerDatabase::DayTimerDatabase() : TypedDispatch(info()) {}

// Closes the journal along with the object, so a database left open is closed when the object is
// destroyed.
DayTimerDatabase::~DayTimerDatabase() { close(); }

// Clears every index along with the journal, so no key or day lookup survives into the next open.
void DayTimerDatabase::close() {
  journal_.close();
  open_ = false;
  entries_.clear();
  gone_.clear();
  byKey_.clear();
  byDay_.clear();
}

int32_t DayTimerDatabase::setCurrentDB(const std::string& path, const std::string& user, const std::string& dbPassword,
                                       const std::string& userPassword) {
  // Closes first, so any failure below leaves the object closed rather than on the old database.
  close();
  const fs::path file = databaseFile(path);
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) return result::InvalidPath;
  // A file beside the database, with .inuse appended to its name, marks it busy.
  if (fs::exists(fs::path(file.string() + ".inuse"), ec)) return result::Busy;
  DatabaseContent c;
  size_t deleted = 0;
  try {
    c = readContent(file, deleted);
  } catch (const AppError&) {
    return result::Unknown;
  }
  // An empty stored password lets any password through.
  if (!c.dbPassword.empty() && c.dbPassword != dbPassword) return result::InvalidDbPassword;
  if (!c.noLogin) {
    // User names match in any case, passwords only exactly; with nologin set, no user is checked.
    auto it = std::find_if(c.users.begin(), c.users.end(),
                           [&](const auto& u) { return paths::equalsIgnoreCase(u.first, user); });
    if (it == c.users.end()) return result::InvalidUser;
    if (it->second != userPassword) return result::InvalidPassword;
  }
  // For example, 5 deletions against 3 live entries trigger the rewrite, and it happens before the
  // journal is opened on the file.
  try {
    // A journal grown mostly of deletions is written anew once.
    if (deleted > c.entries.size()) writeDatabase(file, c);
  } catch (const AppError&) {
    return result::Unknown;
  }
  // A journal that will not open reports Busy, like the in-use marker.
  if (!journal_.open(file, "Day-Timer database")) return result::Busy;
  file_ = file;
  nextKey_ = 1;
  for (auto& e : c.entries) {
    // The next key is one past the highest numeric key; a key that atoi reads as 0 counts as 0, so
    // a file with no entries starts at 1.
    nextKey_ = std::max(nextKey_, std::atoi(e.key.c_str()) + 1);
    byKey_[e.key] = entries_.size();
    // Each entry is filed under the whole day of its start, for example start 100.75 under day
    // 100, so it is found only on that day.
    byDay_[int64_t(std::floor(e.start))].push_back(entries_.size());
    entries_.push_back(std::move(e));
    gone_.push_back(false);
  }
  open_ = true;
  return result::Ok;
}

void DayTimerDatabase::requireOpen() const {
  if (!open_) raise(au::errors::ObjectNotSet, "No Day-Timer database is open");
}

std::string DayTimerDatabase::store(StoredEntry entry) {
  requireOpen();
  platform::standins::takeEntry();
  entry.key = std::to_string(nextKey_);
  // The line reaches the journal before the entry is indexed; its key is the counter's current
  // value, which then moves on.
  journal_.append(entryLine(entry));
  ++nextKey_;
  byKey_[entry.key] = entries_.size();
  byDay_[int64_t(std::floor(entry.start))].push_back(entries_.size());
  entries_.push_back(std::move(entry));
  gone_.push_back(false);
  return entries_.back().key;
}

// An unknown key does nothing and writes nothing. A removed entry stays in entries_, marked gone,
// so positions held by byDay_ remain valid.
void DayTimerDatabase::remove(const std::string& key) {
  requireOpen();
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  journal_.append("deleted\t" + escape(key) + "\n");
  gone_[it->second] = true;
  byKey_.erase(it);
}

// Returns pointers into entries_, valid only until the next store or close may move or clear them;
// entries marked gone are left out.
std::vector<const StoredEntry*> DayTimerDatabase::entriesOn(double date) {
  requireOpen();
  std::vector<const StoredEntry*> out;
  auto it = byDay_.find(int64_t(std::floor(date)));
  if (it == byDay_.end()) return out;
  for (size_t i : it->second)
    if (!gone_[i]) out.push_back(&entries_[i]);
  return out;
}

// Reads the file on its own, whether or not a database is open here, and gives null for a missing
// or unreadable file.
std::shared_ptr<DayTimerDatabaseInfo> DayTimerDatabase::databaseInfo(const std::string& path) const {
  const fs::path file = databaseFile(path);
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) return nullptr;
  try {
    return std::make_shared<DayTimerDatabaseInfo>(readDatabase(file));
  } catch (const AppError&) {
    return nullptr;
  }
}

// The entry and the search are built with a pointer to this database, so they must not outlive it.
std::shared_ptr<DayTimerEntry> DayTimerDatabase::newEntry() { return std::make_shared<DayTimerEntry>(this); }
std::shared_ptr<DayTimerEntryQuery> DayTimerDatabase::newSearch() { return std::make_shared<DayTimerEntryQuery>(this); }

// Every call is treated as setCurrentDB, the only member in info; the result code goes to
// out-parameter 4.
Variant DayTimerDatabase::invokeMember(const au::MemberInfo&, au::CheckedArgs& a) {
  a.setOut(4, setCurrentDB(a.string(0), a.string(1), a.string(2), a.string(3)));
  return {};
}

// Makes databases available by the name kDatabaseClass, each request getting a fresh object.
void registerDayTimerClass() {
  au::registerBuiltinClass(kDatabaseClass, [] { return std::make_shared<DayTimerDatabase>(); });
}

}  // namespace pellary::standins::daytimer
