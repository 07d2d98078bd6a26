#include "core/entry_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/status_bits.h"
#include "platform/dao/dao.h"
#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/files/whole_file.h"
#include "platform/state_file.h"

namespace pellary {

namespace fs = std::filesystem;

namespace {

constexpr long kCannotWrite = 57;
constexpr const char* kMarker = "-entries-";

// Numbers in the shortest text that reads back the same, whatever the locale.
template <class T>
void putNumber(std::string& out, T v) {
  char b[40];
  out += '\t';
  out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

template <class T>
T numberOf(const std::string& s) {
  T v{};
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The fields of one whole line; false when it is not one.
bool splitLine(std::string_view line, std::vector<std::string>& fields) {
  fields = platform::standins::split(std::string(line));
  for (std::string& f : fields) f = platform::standins::unescape(f);
  if (fields.size() == 3 && (fields[0] == "M" || fields[0] == "D" || fields[0] == "R" || fields[0] == "X")) return true;
  if (fields.size() == 8 && fields[0] == "C") return true;
  return fields.size() == 10 && (fields[0] == "E" || fields[0] == "P");
}

EntryJournal::Row rowOf(std::vector<std::string>& f) {
  EntryJournal::Row r;
  r.profileID = numberOf<int16_t>(f[1]);
  r.eventID = numberOf<int32_t>(f[2]);
  r.status = numberOf<int16_t>(f[3]);
  r.version = numberOf<int16_t>(f[4]);
  r.catID = numberOf<int32_t>(f[5]);
  r.auxDate = numberOf<double>(f[6]);
  r.dateUsed = numberOf<double>(f[7]);
  r.platMisc = std::move(f[8]);
  r.pubHol = std::move(f[9]);
  return r;
}

EntryJournal::Category categoryOf(const std::vector<std::string>& f) {
  EntryJournal::Category c;
  c.profileID = numberOf<int16_t>(f[1]);
  c.catID = numberOf<int32_t>(f[2]);
  c.startDate = numberOf<double>(f[3]);
  c.endDate = numberOf<double>(f[4]);
  c.duration = numberOf<int16_t>(f[5]);
  c.catSetting = numberOf<int16_t>(f[6]);
  c.status = numberOf<int16_t>(f[7]);
  return c;
}

// Keeps the categories that a standing row with entries belongs to.
void keepCategoriesOfRows(PendingProfile& p) {
  std::set<std::pair<int16_t, int32_t>> used;
  for (const EntryJournal::Row& r : p.rows)
    if (r.status != 0) used.emplace(r.profileID, r.catID);
  std::erase_if(p.categories, [&](const EntryJournal::Category& c) { return !used.count({c.profileID, c.catID}); });
}

// A file the change made that stands empty: a power cut kept its name but not
// its data. No change makes an empty file, so its rows do not stand.
bool lostItsData(const std::string& before, const std::string& now) {
  return before == "absent" && now.size() > 2 && now.compare(now.size() - 2, 2, ":0") == 0 &&
         now.find("://") == std::string::npos;
}

// The rows that stand: every plain row, and the marked rows whose target's
// file changed after their mark (the change they were written for landed);
// the pass's categories that those rows need. A later mark of the same
// target's change replaces its first: the change was refused ("refused"
// never landed) or tried again from the state the target had then.
PendingProfile readPending(const std::string& text) {
  constexpr size_t kPlain = SIZE_MAX, kUnmarked = SIZE_MAX - 1;
  struct Mark {
    std::string target, state;
    bool removal = false;
  };
  std::vector<Mark> marks;
  std::map<std::string, size_t> lastMarkOf;
  std::vector<std::pair<EntryJournal::Row, size_t>> read;  // each row with its mark, or kPlain
  PendingProfile pending;
  std::vector<std::string> f;
  size_t mark = kUnmarked;
  for (size_t from = 0; from < text.size();) {
    const size_t nl = text.find('\n', from);
    // A line cut short by the end of the run is its last; nothing after it counts.
    if (nl == std::string::npos || !splitLine(std::string_view(text).substr(from, nl - from), f)) break;
    from = nl + 1;
    if (f[0] == "C") {
      pending.categories.push_back(categoryOf(f));
    } else if (f[0] == "X") {
      EntryJournal::Category c;
      c.profileID = numberOf<int16_t>(f[1]);
      c.catID = numberOf<int32_t>(f[2]);
      pending.removed.push_back(c);
    } else if (f[0] == "M" || f[0] == "D") {
      mark = marks.size();
      lastMarkOf[f[1]] = mark;
      marks.push_back({f[1], f[2], f[0] == "D"});
    } else if (f[0] == "R") {
      auto it = lastMarkOf.find(f[1]);
      if (it != lastMarkOf.end()) marks[it->second].state = f[2];
    } else {
      read.emplace_back(rowOf(f), f[0] == "P" ? mark : kPlain);
    }
  }
  std::map<std::string, std::string> now;  // each target file's state, looked at once
  std::set<std::string> stopped;           // targets with a change that did not land
  std::vector<bool> landed(marks.size());
  for (size_t i = 0; i < marks.size(); ++i) {
    const Mark& m = marks[i];
    if (m.state != "refused" && !stopped.count(m.target)) {
      auto it = now.find(m.target);
      if (it == now.end()) it = now.emplace(m.target, fileMark(m.target)).first;
      // A target whose state cannot be told keeps its rows out: the retry writes them again.
      // A removal landed only where the target is gone: one changed by
      // another program is its entry, kept.
      landed[i] = m.removal ? it->second == "absent"
                            : it->second != m.state && it->second != "unknown" && !lostItsData(m.state, it->second);
    }
    // A target's changes are made in the order of their lines: none after
    // one that did not land did (a later one's mark may be a state the
    // target never reached).
    if (!landed[i]) stopped.insert(m.target);
  }
  // An entry made where nothing stood and not seen there: its row names the
  // ID it was made under last ("ID", or "main^ID" for a tickets entry).
  std::vector<int> rowsOf(marks.size());
  for (const auto& [row, of] : read)
    if (of < marks.size()) ++rowsOf[of];
  for (const auto& [row, of] : read) {
    if (of >= marks.size() || landed[of] || rowsOf[of] != 1 || marks[of].removal || marks[of].state != "absent")
      continue;
    const size_t cut = row.platMisc.rfind('^');
    const std::string id = cut == std::string::npos ? row.platMisc : row.platMisc.substr(cut + 1);
    if (!id.empty())
      pending.tried.push_back({row.profileID, row.eventID, cut != std::string::npos, marks[of].target, id});
  }
  for (auto& [row, of] : read)
    if (of == kPlain || (of != kUnmarked && landed[of])) pending.rows.push_back(std::move(row));
  keepCategoriesOfRows(pending);
  return pending;
}

void syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes a journal whose rows the databank now holds, for good: one that
// came back after a crash would put old rows over newer ones.
void removeJournal(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) syncFolder(path.parent_path());
}

}  // namespace

void storeEntryRows(dao::Database& db, const std::vector<EntryJournal::Row>& rows) {
  if (rows.empty()) return;
  dao::inTransaction(db, [&] {
    dao::Statement remove =
        db.prepare("DELETE FROM \"ProfileEventList\" WHERE \"ProfileID\" = ?1 AND \"EventID\" = ?2");
    dao::Statement insert = db.prepare(
        "INSERT INTO \"ProfileEventList\" (\"AddStatus\", \"ProfileID\", \"AuxDate\", \"DateUsed\", \"Status\", "
        "\"Version\", \"CatID\", \"PlatMisc\", \"EventID\", \"PubHol\") VALUES (0, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (const EntryJournal::Row& r : rows) {
      remove.bindInt(1, r.profileID).bindInt(2, r.eventID).run();
      if (r.status == 0) continue;
      insert.bindInt(1, r.profileID)
          .bindDouble(2, r.auxDate)
          .bindDouble(3, r.dateUsed)
          .bindInt(4, r.status)
          .bindInt(5, r.version)
          .bindInt(6, r.catID)
          .bindText(7, r.platMisc)
          .bindInt(8, r.eventID)
          .bindText(9, r.pubHol)
          .run();
    }
  });
}

namespace {
// Adds the categories the profile lacks; one it holds (committed or under way) stays as it is.
void storeCategories(dao::Database& db, const std::vector<EntryJournal::Category>& categories) {
  if (categories.empty()) return;
  dao::Statement insert = db.prepare(
      "INSERT INTO \"ProfileCatList\" (\"AddStatus\", \"ProfileID\", \"CatID\", \"StartDate\", \"EndDate\", "
      "\"Duration\", \"CatSetting\", \"Status\") SELECT 0, ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE NOT EXISTS "
      "(SELECT 1 FROM \"ProfileCatList\" WHERE \"ProfileID\" = ?1 AND \"CatID\" = ?2)");
  for (const EntryJournal::Category& c : categories) {
    insert.bindInt(1, c.profileID)
        .bindInt(2, c.catID)
        .bindDouble(3, c.startDate)
        .bindDouble(4, c.endDate)
        .bindInt(5, c.duration)
        .bindInt(6, c.catSetting)
        .bindInt(7, c.status)
        .run();
  }
}

// Lets the removed categories go whose removal is over, as the commit does:
// not chosen, and without a row once no entry of theirs is left.
void storeRemovals(dao::Database& db, const PendingProfile& p) {
  if (p.removed.empty()) return;
  std::set<std::pair<int16_t, int32_t>> fromThePass;
  for (const EntryJournal::Row& r : p.rows) fromThePass.emplace(r.profileID, r.eventID);
  dao::Statement notChosen =
      db.prepare("UPDATE \"ProfileCatList\" SET \"Status\" = 0 WHERE \"ProfileID\" = ?1 AND \"CatID\" = ?2");
  dao::Statement gone = db.prepare("DELETE FROM \"ProfileCatList\" WHERE \"ProfileID\" = ?1 AND \"CatID\" = ?2");
  for (const EntryJournal::Category& c : p.removed) {
    std::vector<RowOfRemoved> rows;
    for (const dao::Database::Row& r :
         db.select("SELECT \"EventID\", \"Status\", \"CatID\", \"PubHol\" FROM \"ProfileEventList\" WHERE "
                   "\"ProfileID\" = ?1 AND (\"CatID\" = ?2 OR (\"CatID\" = 0 AND \"PubHol\" LIKE '%' || ?2 || '%'))",
                   {Variant(int32_t(c.profileID)), Variant(c.catID)})) {
      const bool own = r.at(2).toLong() == c.catID;
      if (!own && !holidayNames(r.at(3).isNull() ? std::string() : r.at(3).toString(), c.catID)) continue;
      rows.push_back({int16_t(r.at(1).toLong()), fromThePass.count({c.profileID, r.at(0).toLong()}) > 0, own});
    }
    bool keepsRow = false;
    if (!removalIsOver(rows, &keepsRow)) continue;
    (keepsRow ? notChosen : gone).bindInt(1, c.profileID).bindInt(2, c.catID).run();
  }
}
}  // namespace

bool removalIsOver(const std::vector<RowOfRemoved>& eventRows, bool* keepsRow) {
  bool entries = false;
  for (const RowOfRemoved& r : eventRows) {
    if ((r.status & evstate::InProfile) && !r.fromThePass) return false;
    entries = entries || (r.own && (r.status & (evstate::InProfile | evstate::ChosenByHand)) != 0);
  }
  if (keepsRow) *keepsRow = entries;
  return true;
}

bool holidayNames(const std::string& pubHol, int32_t catID) {
  const std::string id = std::to_string(catID);
  for (size_t from = 0; from <= pubHol.size();) {
    const size_t comma = std::min(pubHol.find(',', from), pubHol.size());
    if (pubHol.compare(from, comma - from, id) == 0) return true;
    from = comma + 1;
  }
  return false;
}

std::unique_ptr<EntryJournal> EntryJournal::create(const fs::path& databank) {
  static std::atomic<unsigned> counter{0};
  const fs::path path = databank.string() + kMarker + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) raise(kCannotWrite, "Cannot write " + path.string() + ": " + std::strerror(errno));
  // Held while the pass runs, so that another program folds it only once the pass is over.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Its name is on disk before any line it syncs.
  syncFolder(path.parent_path());
  return std::unique_ptr<EntryJournal>(new EntryJournal(path, fd));
}

EntryJournal::~EntryJournal() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
std::string lineOf(const char* kind, const EntryJournal::Row& r) {
  std::string line = kind;
  line.reserve(160);
  putNumber(line, r.profileID);
  putNumber(line, r.eventID);
  putNumber(line, r.status);
  putNumber(line, r.version);
  putNumber(line, r.catID);
  putNumber(line, r.auxDate);
  putNumber(line, r.dateUsed);
  for (const std::string* text : {&r.platMisc, &r.pubHol}) line += '\t' + platform::standins::escape(*text);
  line += '\n';
  return line;
}
}  // namespace

void EntryJournal::write(const std::string& text) {
  if (fd_ < 0) raise(kCannotWrite, "Cannot write " + path_.string());
  if (!platform::files::writeAll(fd_, text)) {
    const int e = errno;
    // A row cut short would hide every row after it: back to the last whole one.
    while (::ftruncate(fd_, off_t(size_)) != 0 && errno == EINTR) {
    }
    raise(kCannotWrite, "Cannot write " + path_.string() + ": " + std::strerror(e));
  }
  size_ += static_cast<long long>(text.size());
}

void EntryJournal::append(const Row& r) { write(lineOf("E", r)); }

void EntryJournal::appendCategories(const std::vector<Category>& categories) {
  std::string text;
  for (const Category& c : categories) {
    text += "C";
    putNumber(text, c.profileID);
    putNumber(text, c.catID);
    putNumber(text, c.startDate);
    putNumber(text, c.endDate);
    putNumber(text, c.duration);
    putNumber(text, c.catSetting);
    putNumber(text, c.status);
    text += '\n';
  }
  if (!text.empty()) write(text);
}

void EntryJournal::appendRemovedCategories(const std::vector<Category>& categories) {
  std::string text;
  for (const Category& c : categories) {
    text += "X";
    putNumber(text, c.profileID);
    putNumber(text, c.catID);
    text += '\n';
  }
  if (!text.empty()) write(text);
}

void EntryJournal::sync() {
  if (fd_ < 0 || synced_ == size_) return;
  if (::fdatasync(fd_) != 0) raise(kCannotWrite, "Cannot write " + path_.string() + ": " + std::strerror(errno));
  synced_ = size_;
}

void EntryJournal::appendMarked(const fs::path& target, const std::vector<Row>& rows, const std::string& mark,
                                bool removal) {
  std::string text = std::string(removal ? "D" : "M") + "\t" + platform::standins::escape(target.string()) + "\t" +
                     platform::standins::escape(mark.empty() ? fileMark(target) : mark) + "\n";
  for (const Row& r : rows) text += lineOf("P", r);
  write(text);
}

void EntryJournal::appendMarkAgain(const fs::path& target, const std::string& mark) {
  write("R\t" + platform::standins::escape(target.string()) + "\t" + platform::standins::escape(mark) + "\n");
}

std::string fileMark(const fs::path& file) { return platform::standins::markOf(file); }

void EntryJournal::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void EntryJournal::discard() {
  removeJournal(path_);
  close();
}

namespace {

// The journals beside the databank, oldest first.
std::vector<fs::path> journalsBeside(const fs::path& databank) {
  const std::string prefix = databank.filename().string() + kMarker;
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(databank.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code e2;
    found.emplace_back(fs::last_write_time(it->path(), e2), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Runs body(rows) with the journal at path locked, unless a running pass holds it.
template <class Body>
void withFreeJournal(const fs::path& path, Body&& body) {
  const int fd = platform::files::openRegular(path);
  if (fd < 0) return;
  // A pass still running holds its journal; its commit will take it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  try {
    std::optional<std::string> text = platform::files::readWholeFile(path);
    body(text ? readPending(*text) : PendingProfile{});
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace

PendingProfile pendingProfile(const fs::path& databank) {
  PendingProfile all;
  for (const fs::path& path : journalsBeside(databank))
    withFreeJournal(path, [&](PendingProfile p) {
      for (auto& r : p.rows) all.rows.push_back(std::move(r));
      for (auto& c : p.categories) all.categories.push_back(c);
      for (auto& c : p.removed) all.removed.push_back(c);
    });
  return all;
}

std::vector<EntryJournal::Row> pendingEntryRows(const fs::path& databank) { return pendingProfile(databank).rows; }

namespace {

fs::path triedFile(const fs::path& databank) { return databank.string() + "-tried"; }

// One line each: profile, event, 1 for a tickets entry, target, ID.
std::vector<TriedEntry> readTried(const fs::path& file) {
  std::vector<TriedEntry> out;
  const std::optional<std::string> text = platform::files::readWholeFile(file);
  if (!text) return out;
  for (size_t from = 0; from < text->size();) {
    const size_t nl = text->find('\n', from);
    if (nl == std::string::npos) break;
    std::vector<std::string> f = platform::standins::split(text->substr(from, nl - from));
    from = nl + 1;
    if (f.size() != 5) continue;
    for (std::string& v : f) v = platform::standins::unescape(v);
    out.push_back({numberOf<int16_t>(f[0]), numberOf<int32_t>(f[1]), f[2] == "1", f[3], f[4]});
  }
  return out;
}

// Adds the journal's tried entries to those kept, in place of any kept for the
// same entry of an event; the file is whole on disk before the journal goes.
void keepTried(const fs::path& databank, const std::vector<TriedEntry>& tried) {
  if (tried.empty()) return;
  std::vector<TriedEntry> all = readTried(triedFile(databank));
  for (const TriedEntry& t : tried) {
    std::erase_if(all, [&](const TriedEntry& k) {
      return k.profileID == t.profileID && k.eventID == t.eventID && k.tickets == t.tickets;
    });
    all.push_back(t);
  }
  std::string text;
  for (const TriedEntry& t : all) {
    text += std::to_string(t.profileID) + '\t' + std::to_string(t.eventID) + '\t' + (t.tickets ? "1" : "0");
    for (const std::string* v : {&t.target, &t.entryID}) text += '\t' + platform::standins::escape(*v);
    text += '\n';
  }
  try {
    platform::files::replaceWholeFile(triedFile(databank), text);
  } catch (const platform::files::ReplaceFailed& e) {
    raise(kCannotWrite,
          "Cannot write " + triedFile(databank).string() + " (" + e.step() + "): " + std::strerror(e.error()));
  }
}

}  // namespace

std::vector<TriedEntry> triedEntries(const fs::path& databank) { return readTried(triedFile(databank)); }

void forgetTriedEntries(const fs::path& databank) {
  const fs::path file = triedFile(databank);
  if (::unlink(file.c_str()) == 0) syncFolder(file.parent_path());
}

void foldEntryJournals(dao::Database& db) {
  for (const fs::path& path : journalsBeside(db.path()))
    withFreeJournal(path, [&](const PendingProfile& p) {
      keepTried(db.path(), p.tried);
      dao::inTransaction(db, [&] {
        storeCategories(db, p.categories);
        storeEntryRows(db, p.rows);
        storeRemovals(db, p);
      });
      removeJournal(path);
    });
}

}  // namespace pellary
