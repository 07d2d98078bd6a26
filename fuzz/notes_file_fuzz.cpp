// Fuzzes the Notes stand-in's database reader.
#include <cstddef>
#include <cstdint>

#include "read_back.h"
#include "standins/notes/notes_control.h"

namespace notes = pellary::standins::notes;

// The input is saved as jsmith.nsf, then readDatabase either refuses it with a numbered error or
// yields content whose written form survives a second read and write unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::readsBackAsWritten(
      data, size, "jsmith.nsf", [](const auto& f) { return notes::readDatabase(f); },
      [](const auto& f, const auto& c) { notes::writeDatabase(f, c); });
  return 0;
}
