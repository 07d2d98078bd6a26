// A profile's rows as the next start would find them: ProfileEventList and
// ProfileCatList with what entry journals a run left unfolded add to them (as
// that start's load folds them), read without changing anything.
#pragma once

#include <map>
#include <string>

#include "platform/dao/dao.h"

namespace pellary::testing {

struct StoredEvent {
  long catID = 0;
  long status = 0;
  long addStatus = 0;
  std::string pubHol;
};

// By EventID.
std::map<long, StoredEvent> storedProfileEvents(dao::Database& db, long profileID);

// Status by CatID.
std::map<long, long> storedProfileCategories(dao::Database& db, long profileID);

}  // namespace pellary::testing
