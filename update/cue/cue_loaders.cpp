/*
 * Loads the update files found in the CUE folder into the databank. Table files are read record by
 * record and written through one prepared INSERT inside a transaction. The product file adds or
 * edits a single row, and the events file is merged against the active event versions. Every load
 * stamps its file first and checks it again as the transaction's last step, so a file changed
 * while it was read rolls everything back. The shared engine holds the settle time, the action
 * table that loadActiveEventIDs fills and mergeEventsFile reads, and whether loaded files are
 * deleted at once or queued.
 */
#include "update/cue/cue_loaders.h"

#include <algorithm>
#include <optional>

#include "core/databank.h"
#include "core/idindex.h"
#include "platform/dao/dao.h"
#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/text/trim.h"
#include "update/cue/cue_folder.h"
#include "update/cue/cue_values.h"

namespace pellary {

// One engine per process, built on the first call and shared by every loader here, so its flags,
// queued paths and action table last across calls.
ClientUpdateEngine& Bcue_Engine() {
  static ClientUpdateEngine engine;
  return engine;
}

namespace cue {

namespace {

// Fields in the order insertText names the columns: each column, then its alsoColumn when it has
// one.
std::vector<dao::Field> fieldsFor(const dao::Recordset& rs, const TableLayout& layout) {
  std::vector<dao::Field> out;
  for (const ColumnSpec& c : layout.columns) {
    out.push_back(rs.fields(c.column));
    if (!c.alsoColumn.empty()) out.push_back(rs.fields(c.alsoColumn));
  }
  return out;
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// One INSERT for every record, prepared once: a record whose key exists
// overwrites the file's columns of that row, or is passed over.
std::string insertText(const TableLayout& l, OnDuplicate policy) {
  // Example: table T keyed on A, with columns A and B where B has alsoColumn C, gives INSERT INTO
  // "T" ("A","B","C") VALUES (?1,?2,?3) ON CONFLICT ("A") DO UPDATE SET
  // "B"=excluded."B","C"=excluded."C". Under Skip, or when every column is a key, it ends in ON
  // CONFLICT DO NOTHING instead.
  std::vector<std::string_view> columns;
  for (const ColumnSpec& c : l.columns) {
    columns.push_back(c.column);
    if (!c.alsoColumn.empty()) columns.push_back(c.alsoColumn);
  }
  std::string names, params, keys, sets;
  for (size_t i = 0; i < columns.size(); ++i) {
    names += (i ? "," : "") + quoted(columns[i]);
    params += (i ? ",?" : "?") + std::to_string(i + 1);
    bool key = false;
    for (std::string_view k : l.key) key = key || k == columns[i];
    if (!key) sets += (sets.empty() ? "" : ",") + quoted(columns[i]) + "=excluded." + quoted(columns[i]);
  }
  for (std::string_view k : l.key) keys += (keys.empty() ? "" : ",") + quoted(k);
  std::string text = "INSERT INTO " + quoted(l.table) + " (" + names + ") VALUES (" + params + ") ON CONFLICT";
  if (policy == OnDuplicate::Skip || sets.empty()) return text + " DO NOTHING";
  return text + " (" + keys + ") DO UPDATE SET " + sets;
}

// Binds in insertText's order: an alsoColumn gets a second copy of its column's value, so param
// runs ahead of c. With columns A and B (alsoColumn C), B's value goes to ?2 and ?3. Strings bind
// as text, every other type as an integer.
void bindRecord(dao::Statement& st, const TableLayout& l, const TableRecordReader& record) {
  int param = 1;
  for (size_t c = 0; c < l.columns.size(); ++c) {
    const bool text = l.columns[c].type == ValueType::String;
    for (int copies = l.columns[c].alsoColumn.empty() ? 1 : 2; copies > 0; --copies, ++param) {
      if (text)
        st.bindText(param, record.text(c));
      else
        st.bindInt(param, record.number(c));
    }
  }
}

// A table file that is gone, or is no regular file, is not found.
void requireOpened(const std::istream& in, const fs::path& path) {
  if (!in) raise(err::FileNotFound, "File not found: " + path.string());
}

// loadProductFile cancels the row on a duplicate key and rethrows every other failure.
bool isDuplicate(const AppError& e) { return e.number() == err::DbDuplicateKey; }

// The file as it was read must still be the file: a writer that went on
// meanwhile leaves it for the next run, and the transaction rolls back.
void beforeKeeping(const fs::path& path, const FileStamp& stamp) {
  // Both calls run inside the transaction, so a throw from the engine's hook or from the stamp
  // check undoes every row written from the file.
  Bcue_Engine().beforeKeeping(path);
  checkUnchanged(path, stamp);
}

// Taken before the file is opened; beforeKeeping compares the file against it once every record is
// written.
FileStamp stampForLoading(const fs::path& path) { return settledStamp(path, Bcue_Engine().settle); }

// Reached only after the transaction committed. With deferDeletes set, the path waits in
// loadedFiles until deleteLoadedFiles or keepLoadedFiles; otherwise the file is deleted now.
void finished(const fs::path& path) {
  ClientUpdateEngine& engine = Bcue_Engine();
  if (engine.deferDeletes)
    engine.loadedFiles.push_back(path);
  else
    deleteLoadedFile(path);
}

}  // namespace

void deleteLoadedFiles() {
  // The queue is taken whole and left empty. Every file is tried even after one fails; the error
  // names only the last path that could not be deleted.
  std::vector<fs::path> files = std::move(Bcue_Engine().loadedFiles);
  Bcue_Engine().loadedFiles.clear();
  std::string failed;
  for (const fs::path& p : files) {
    try {
      deleteLoadedFile(p);
    } catch (const AppError&) {
      failed = p.string();
    }
  }
  if (!failed.empty()) raise(err::PathFileAccess, "Path/File access error: cannot delete " + failed);
}

// Forgets the queued paths without deleting any file.
void keepLoadedFiles() { Bcue_Engine().loadedFiles.clear(); }

// A missing file returns with found false. Otherwise changed sums what each insert.run() reports,
// so duplicates passed over add nothing, while rows counts every record read.
LoadOutcome loadTableFile(dao::Database& db, const TableLayout& layout, OnDuplicate policy) {
  LoadOutcome out;
  fs::path path = findCueFile(layout.file);
  if (path.empty()) return out;
  out.found = true;
  const FileStamp stamp = stampForLoading(path);
  {
    // Read and written in one pass inside the transaction: the first bad
    // record rolls every row of the file back.
    platform::files::RegularFileStream file(path);
    requireOpened(file, path);
    ValueReader values(file);
    TableRecordReader record(layout, values);
    dao::inTransaction(db, [&] {
      dao::Statement insert = db.prepare(insertText(layout, policy));
      while (record.next()) {
        bindRecord(insert, layout, record);
        out.changed += insert.run();
      }
      beforeKeeping(path, stamp);
    });
    out.rows = long(record.records());
  }
  finished(path);
  return out;
}

// Only the first record is read; a file with none raises Input past end at record 1, field 1. The
// file is closed before the transaction starts.
LoadOutcome loadProductFile(dao::Database& db) {
  LoadOutcome out;
  const TableLayout& layout = productLayout();
  fs::path path = findCueFile(layout.file);
  if (path.empty()) return out;
  out.found = true;
  const FileStamp stamp = stampForLoading(path);
  platform::files::RegularFileStream file(path);
  requireOpened(file, path);
  ValueReader values(file);
  TableRecordReader record(layout, values);
  if (!record.next()) raiseInRecord(kInputPastEnd, layout.file, 1, 1, "Input past end of file");
  file.close();
  out.rows = 1;
  dao::inTransaction(db, [&] {
    // The row is looked up by the record's value 1: no match adds a new row, a match is edited in
    // place.
    dao::Recordset rs = db.openRecordset("SELECT * FROM Products WHERE ProductID = " + record.value(1).toString());
    const bool adding = rs.recordCount() == 0;
    if (adding) {
      rs.addNew();
    } else {
      rs.moveFirst();
      rs.edit();
    }
    std::vector<dao::Field> fields = fieldsFor(rs, layout);
    size_t f = 0;
    for (size_t c = 0; c < layout.columns.size(); ++c) fields[f++].setValue(record.value(c));
    // A duplicate key cancels the row and leaves changed at 0; any other failure rethrows and
    // rolls back.
    try {
      rs.update();
      ++out.changed;
    } catch (const AppError& e) {
      if (!isDuplicate(e)) throw;
      rs.cancelUpdate();
    }
    rs.close();
    beforeKeeping(path, stamp);
  });
  finished(path);
  return out;
}

// Returns the highest PeckingNumber among the codes, 0 when there are none. With pecking numbers 3
// for code 2 and 1 for code 5, codes {2, 5} give 3. A code outside the table is passed over when
// unknownCounts0 is set, and raises otherwise.
int16_t actionOf(const std::vector<int16_t>& codes, bool unknownCounts0) {
  const std::vector<ActionEntry>& table = Bcue_Engine().Bcue_ActionTable;
  int16_t action = 0;
  for (int16_t code : codes) {
    if (code < 0 || size_t(code) >= table.size()) {
      if (unknownCounts0) continue;
      raise(err::SubscriptOutOfRange, "Action code " + std::to_string(code) + " is not in table Action");
    }
    action = std::max(action, table[size_t(code)].PeckingNumber);
  }
  return action;
}

// The index reads 0 as no entry, so a version is stored with kVersionBias added, and activeVersion
// takes the bias back off.
int32_t storedVersion(int16_t version) { return int32_t(version) + kVersionBias; }

std::optional<int16_t> activeVersion(int32_t eventId) {
  int32_t stored = Bsda_GetCUEEventIDIndex(eventId);
  if (stored == 0) return std::nullopt;
  return int16_t(stored - kVersionBias);
}

// The index is cleared and rebuilt only when some row has Status 1, and the action table only when
// Action has rows; otherwise each keeps what it held. A null Version counts as 0.
void loadActiveEventIDs(dao::Database& db) {
  dao::Recordset active = db.openRecordset("SELECT * FROM Event WHERE Status = 1");
  if (active.recordCount() != 0) {
    Bsda_ClearCUEEventIDIndex();
    dao::Field id = active.fields("EventID"), version = active.fields("Version");
    for (active.moveFirst(); !active.eof(); active.moveNext()) {
      // A negative EventID (stored before the files were checked) matches no
      // incoming record; passing it over keeps every later load working.
      Variant key = id.value();
      if (key.isNull() || key.toLong() < 0) continue;
      Variant v = version.value();
      Bsda_AddCUEEventIDIndex(key.toLong(), storedVersion(v.isNull() ? int16_t(0) : v.toInteger()));
    }
  }
  active.close();

  dao::Recordset actions = db.openRecordset("Action");
  if (actions.recordCount() != 0) {
    actions.moveLast();
    actions.moveFirst();
    // Sized past the highest ActionID as well as past the row count, so that
    // numbering with gaps still finds every code.
    std::vector<std::pair<int32_t, ActionEntry>> read;
    int32_t highest = 0;
    for (; !actions.eof(); actions.moveNext()) {
      int32_t id = actions.fields("ActionID").value().toLong();
      if (id < 0) raise(err::SubscriptOutOfRange, "ActionID " + std::to_string(id) + " is negative");
      if (id > 32767) raise(err::SubscriptOutOfRange, "ActionID " + std::to_string(id) + " is out of range");
      Variant name = actions.fields("ActionName").value();
      Variant pecking = actions.fields("PeckingNumber").value();
      read.push_back(
          {id, {name.isNull() ? std::string() : name.toString(), pecking.isNull() ? int16_t(0) : pecking.toInteger()}});
      highest = std::max(highest, id);
    }
    std::vector<ActionEntry>& table = Bcue_Engine().Bcue_ActionTable;
    // Example: ActionIDs 1, 2 and 7 in three rows give max(4, 7) + 1 = 8 entries, indexes 0 to 7;
    // IDs 1 to 3 give max(4, 3) + 1 = 5. Any index no row names keeps a default ActionEntry.
    table.assign(size_t(std::max<int32_t>(actions.recordCount() + 1, highest)) + 1, ActionEntry{});
    for (auto& [id, entry] : read) table[size_t(id)] = std::move(entry);
  }
  actions.close();
}

using platform::text::trimSpaces;

namespace {
// Each "|" becomes CR LF, so "a|b" gives "a\r\nb"; text without a bar comes back unchanged.
std::string barsToCrLf(const std::string& s) {
  if (s.find('|') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '|')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}
}  // namespace

// Each record is checked against the version loadActiveEventIDs indexed. With event 42 active at
// version 3, an incoming version 3 or lower counts as skipped. Version 4 retires the Status 1 row
// and inserts the new one.
MergeOutcome mergeEventsFile(dao::Database& db, const MergeOptions& options) {
  MergeOutcome out;
  fs::path path = findCueFile(kEventsFile);
  if (path.empty()) return out;
  out.found = true;
  const FileStamp stamp = stampForLoading(path);
  {
    // Read and written in one pass inside the transaction: the first bad
    // record (a value, an action code) rolls the whole file back, unless bad
    // records are passed over.
    platform::files::RegularFileStream file(path);
    requireOpened(file, path);
    ValueReader values(file);
    EventRecordReader reader(values);
    dao::inTransaction(db, [&] {
      dao::Statement insert = db.prepare(
          "INSERT INTO \"Event\" (\"EventID\",\"Title\",\"Memo\",\"MemoLong\",\"StartDate\",\"EndDate\","
          "\"OnSale\",\"URL\",\"TelCountry\",\"TelPrefix\",\"Tel\",\"Priority\",\"Version\",\"Action\") "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)");
      dao::Statement retire =
          db.prepare("UPDATE \"Event\" SET \"Status\" = 0 WHERE \"EventID\" = ?1 AND \"Status\" = 1");
      // Events added by this merge: a later record of the same event retires
      // the earlier one even when the event had no active version before.
      DigitTrieIndex addedHere;
      auto mergeOne = [&](const EventRecord& r) {
        int16_t action = 0;
        try {
          // An action error is raised again with the events file's current record number and field
          // 0.
          action = actionOf(r.actions, options.unknownActionCounts0);
        } catch (const AppError& e) {
          raiseInRecord(e.number(), kEventsFile, reader.records(), 0, e.description());
        }
        const std::optional<int16_t> active = activeVersion(r.eventId);
        if (active && r.version <= *active) {
          ++out.skipped;
          return;
        }
        // The UPDATE touches only a row still at Status 1, so retired grows by what run() reports,
        // possibly 0.
        if (active || addedHere.get(r.eventId)) out.retired += retire.bindInt(1, r.eventId).run();
        insert.bindInt(1, r.eventId).bindText(2, r.title);
        insert.bindText(3, options.barsToLineBreaks ? barsToCrLf(r.memo) : r.memo);
        insert.bindText(4, options.barsToLineBreaks ? barsToCrLf(r.memoLong) : r.memoLong);
        insert.bindDouble(5, oleFromTimeCode(r.startDate)).bindDouble(6, oleFromTimeCode(r.endDate));
        // An onSale of 0 stores NULL rather than a converted date.
        if (r.onSale != 0)
          insert.bindDouble(7, oleFromTimeCode(r.onSale));
        else
          insert.bindNull(7);
        insert.bindText(8, r.url).bindText(9, trimSpaces(r.telCountry)).bindText(10, trimSpaces(r.telPrefix));
        insert.bindText(11, trimSpaces(r.tel)).bindInt(12, r.priority).bindInt(13, r.version).bindInt(14, action);
        insert.run();
        addedHere.add(r.eventId, 1);
        ++out.added;
      };
      EventRecord r;
      // The error being handled is rethrown unless bad records are passed over; the first one
      // passed over keeps its description and number.
      auto passOver = [&](const AppError& e) {
        if (!options.passOverBadRecords) throw;
        if (out.passedOver++ == 0) {
          out.firstFailure = e.description();
          out.firstNumber = e.number();
        }
      };
      for (;;) {
        try {
          // A record that could not be read is skipped with skipBadRecord so reading resumes at
          // the next. A record that read but failed to merge needs no skip.
          if (!reader.next(r)) break;
        } catch (const AppError& e) {
          passOver(e);
          reader.skipBadRecord();
          continue;
        }
        try {
          mergeOne(r);
        } catch (const AppError& e) {
          passOver(e);
        }
      }
      beforeKeeping(path, stamp);
    });
    out.records = long(reader.records());
  }
  finished(path);
  return out;
}

}  // namespace cue

// Each table load overwrites rows whose key already exists; the events merge runs with default
// MergeOptions.
void Bcue_LoadNewPrimary() {
  trapped("Bcue_LoadNewPrimary",
          [] { cue::loadTableFile(Bsql_DataBank(), cue::primaryLayout(), cue::OnDuplicate::Overwrite); });
}
void Bcue_LoadNewSecondary() {
  trapped("Bcue_LoadNewSecondary",
          [] { cue::loadTableFile(Bsql_DataBank(), cue::secondaryLayout(), cue::OnDuplicate::Overwrite); });
}
void Bcue_LoadNewTertiary() {
  trapped("Bcue_LoadNewTertiary",
          [] { cue::loadTableFile(Bsql_DataBank(), cue::tertiaryLayout(), cue::OnDuplicate::Overwrite); });
}
void Bcue_LoadActiveEventIDs() {
  trapped("Bcue_LoadActiveEventIDs", [] { cue::loadActiveEventIDs(Bsql_DataBank()); });
}
void Bcue_LoadNewLinkItems() {
  trapped("Bcue_LoadNewLinkItems",
          [] { cue::loadTableFile(Bsql_DataBank(), cue::eventCatLayout(), cue::OnDuplicate::Overwrite); });
}
void Bcue_MergeInEvents() {
  trapped("Bcue_MergeInEvents", [] { cue::mergeEventsFile(Bsql_DataBank(), {}); });
}
void Bcue_LoadNewRETemplate() {
  trapped("Bcue_LoadNewRETemplate",
          [] { cue::loadTableFile(Bsql_DataBank(), cue::reTemplateLayout(), cue::OnDuplicate::Overwrite); });
}
void Bcue_LoadNewREStructure() {
  trapped("Bcue_LoadNewREStructure",
          [] { cue::loadTableFile(Bsql_DataBank(), cue::reStructureLayout(), cue::OnDuplicate::Overwrite); });
}

}  // namespace pellary
