/*
 * Rebuilds a profile's event and category rows from the stored tables plus the entry journal's
 * pending rows, writing nothing. storedProfileCategories relies on storedProfileEvents to judge
 * whether a removed category is finished.
 */
#include "support/stored_profile.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_journal.h"

namespace pellary::testing {

std::map<long, StoredEvent> storedProfileEvents(dao::Database& db, long profileID) {
  std::map<long, StoredEvent> out;
  dao::Recordset rs = db.openRecordset("SELECT * FROM ProfileEventList WHERE ProfileID = " + std::to_string(profileID));
  for (; !rs.eof(); rs.moveNext())
    out[rs["EventID"].value().toLong()] = {rs["CatID"].value().toLong(), rs["Status"].value().toLong(),
                                           rs["AddStatus"].value().toLong(),
                                           rs["PubHol"].value().isNull() ? "" : rs["PubHol"].value().toString()};
  // Journal rows apply in order after the table, so a later row wins: status 0 drops the event,
  // and any other status replaces it with AddStatus 0.
  for (const EntryJournal::Row& r : pendingEntryRows(db.path())) {
    if (r.profileID != profileID) continue;
    if (r.status == 0)
      out.erase(r.eventID);
    else
      out[r.eventID] = {r.catID, r.status, 0, r.pubHol};
  }
  return out;
}

std::map<long, long> storedProfileCategories(dao::Database& db, long profileID) {
  std::map<long, long> out;
  dao::Recordset rs = db.openRecordset("SELECT * FROM ProfileCatList WHERE ProfileID = " + std::to_string(profileID));
  for (; !rs.eof(); rs.moveNext()) out[rs["CatID"].value().toLong()] = rs["Status"].value().toLong();
  const PendingProfile pending = pendingProfile(db.path());
  // A category the profile holds already stays as it is.
  for (const EntryJournal::Category& c : pending.categories)
    if (c.profileID == profileID) out.emplace(c.catID, c.status);
  // A removed one goes once the pass got to every entry of it that stood.
  if (pending.removed.empty()) return out;
  // Events are read with the journal applied, so the removal is judged on what the next start
  // would hold.
  const std::map<long, StoredEvent> events = storedProfileEvents(db, profileID);
  std::set<long> fromThePass;
  for (const EntryJournal::Row& r : pending.rows)
    if (r.profileID == profileID) fromThePass.insert(r.eventID);
  for (const EntryJournal::Category& c : pending.removed) {
    if (c.profileID != profileID) continue;
    // A row counts for the removed category by its CatID, or when its CatID is 0 and holidayNames
    // accepts its PubHol. Each row records its status, whether the pass touched it, and whether it
    // matched by CatID.
    std::vector<RowOfRemoved> rows;
    for (const auto& [event, row] : events)
      if (row.catID == c.catID || (row.catID == 0 && holidayNames(row.pubHol, c.catID)))
        rows.push_back({int16_t(row.status), fromThePass.count(event) > 0, row.catID == c.catID});
    bool keepsRow = false;
    if (!removalIsOver(rows, &keepsRow)) continue;
    // Once removalIsOver reports true, the category stays at status 0 only if a row is kept and
    // the category was already listed; otherwise it is erased.
    if (keepsRow && out.count(c.catID))
      out[c.catID] = 0;
    else
      out.erase(c.catID);
  }
  return out;
}

}  // namespace pellary::testing
