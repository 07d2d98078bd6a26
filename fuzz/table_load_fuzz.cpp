// Fuzzes the loading of whole table files and the events file into a
// databank: any file is loaded or refused with a numbered error, a refused
// file leaves its table as it was (its rows rolled back), and a loaded one
// changes no more rows than it holds. Each input runs inside an outer
// transaction that is rolled back, so every input meets the same databank.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/schema.h"
#include "fuzz_scratch.h"
#include "platform/dao/dao.h"
#include "platform/errors.h"
#include "update/cue/cue_loaders.h"

using namespace pellary;

namespace {

dao::Database& databank() {
  static dao::Database db = [] {
    const auto home = fuzzing::scratchFolder();
    setenv("PELLARY_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home / "CUE");
    dao::Database created = dao::Database::create(home / "fuzz.db");
    createDatabankSchema(created);
    return created;
  }();
  return db;
}

long rowsOf(dao::Database& db, std::string_view table) {
  return db.select("SELECT COUNT(*) FROM \"" + std::string(table) + "\"").at(0).at(0).toLong();
}

void cueFile(std::string_view name, const std::string& bytes) {
  fuzzing::writeBytes(fuzzing::scratchFolder() / "CUE" / std::string(name), bytes);
}

template <class F>
void refusedOrLoaded(dao::Database& db, std::string_view table, F&& load) {
  const long before = rowsOf(db, table);
  try {
    const auto outcome = load();
    if (!outcome.found) std::abort();
  } catch (const AppError& e) {
    if (e.number() == 0 || rowsOf(db, table) != before) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  dao::Database& db = databank();
  db.beginTrans();
  for (const cue::TableLayout* l : {&cue::primaryLayout(), &cue::secondaryLayout(), &cue::tertiaryLayout(),
                                    &cue::eventCatLayout(), &cue::reTemplateLayout(), &cue::reStructureLayout()}) {
    cueFile(l->file, bytes);
    refusedOrLoaded(db, l->table, [&] {
      const cue::LoadOutcome o = cue::loadTableFile(db, *l, cue::OnDuplicate::Overwrite);
      if (o.changed > o.rows) std::abort();
      return o;
    });
  }
  cueFile(cue::productLayout().file, bytes);
  refusedOrLoaded(db, cue::productLayout().table, [&] { return cue::loadProductFile(db); });
  cueFile("events.kest", bytes);
  try {
    cue::loadActiveEventIDs(db);
  } catch (const AppError&) {
    std::abort();  // the tables loaded above always read
  }
  refusedOrLoaded(db, "Event", [&] {
    const cue::MergeOutcome o = cue::mergeEventsFile(db, {});
    if (o.added + o.skipped > o.records) std::abort();
    return o;
  });
  db.rollback();
  return 0;
}
