// Fuzzes the Notes stand-in's database reader: any file is read or refused
// with a numbered error, and what is read writes out in a form that reads back
// to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"
#include "standins/notes/notes_control.h"

namespace notes = pellary::standins::notes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzing::scratchFile("jsmith.nsf"), again = fuzzing::scratchFile("again.nsf");
  fuzzing::writeBytes(file, std::string(reinterpret_cast<const char*>(data), size));
  notes::Database content;
  try {
    content = notes::readDatabase(file);
  } catch (const pellary::AppError& e) {
    if (e.number() == 0) std::abort();
    return 0;
  }
  notes::writeDatabase(again, content);
  const std::string written = fuzzing::readBytes(again);
  notes::writeDatabase(again, notes::readDatabase(again));
  if (fuzzing::readBytes(again) != written) std::abort();
  return 0;
}
