// Fuzzes the Organizer stand-in's file reader.
#include <cstddef>
#include <cstdint>

#include "read_back.h"
#include "standins/organizer/organizer_control.h"

namespace organizer = pellary::standins::organizer;

// Saved as Diary.or5, the input is read; its written file is read again and rewritten, and any
// byte difference between the two writes aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::readsBackAsWritten(
      data, size, "Diary.or5", [](const auto& f) { return organizer::readFile(f); },
      [](const auto& f, const auto& c) { organizer::writeFile(f, c); });
  return 0;
}
