#include "support/stored_profile.h"

#include <string>

#include "core/entry_journal.h"

namespace pellary::testing {

std::map<long, StoredEvent> storedProfileEvents(dao::Database& db, long profileID) {
  std::map<long, StoredEvent> out;
  dao::Recordset rs = db.openRecordset("SELECT * FROM ProfileEventList WHERE ProfileID = " + std::to_string(profileID));
  for (; !rs.eof(); rs.moveNext())
    out[rs["EventID"].value().toLong()] = {rs["CatID"].value().toLong(), rs["Status"].value().toLong(),
                                           rs["AddStatus"].value().toLong()};
  for (const EntryJournal::Row& r : pendingEntryRows(db.path())) {
    if (r.profileID != profileID) continue;
    if (r.status == 0)
      out.erase(r.eventID);
    else
      out[r.eventID] = {r.catID, r.status, 0};
  }
  return out;
}

std::map<long, long> storedProfileCategories(dao::Database& db, long profileID) {
  std::map<long, long> out;
  dao::Recordset rs = db.openRecordset("SELECT * FROM ProfileCatList WHERE ProfileID = " + std::to_string(profileID));
  for (; !rs.eof(); rs.moveNext()) out[rs["CatID"].value().toLong()] = rs["Status"].value().toLong();
  // A category the profile holds already stays as it is.
  for (const EntryJournal::Category& c : pendingProfile(db.path()).categories)
    if (c.profileID == profileID) out.emplace(c.catID, c.status);
  return out;
}

}  // namespace pellary::testing
