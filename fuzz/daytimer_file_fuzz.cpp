// Fuzzes the Day-Timer stand-in's database reader.
#include <cstddef>
#include <cstdint>

#include "read_back.h"
#include "standins/daytimer/daytimer_db.h"

namespace daytimer = pellary::standins::daytimer;

// Each input is saved as Home.bfl in the scratch folder; a refusal must carry a nonzero error
// number, and a database that is read must rewrite to identical bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::readsBackAsWritten(
      data, size, "Home.bfl", [](const auto& f) { return daytimer::readDatabase(f); },
      [](const auto& f, const auto& c) { daytimer::writeDatabase(f, c); });
  return 0;
}
