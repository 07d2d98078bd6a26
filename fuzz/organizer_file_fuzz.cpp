// Fuzzes the Organizer stand-in's file reader: any file is read or refused
// with a numbered error, and what is read writes out in a form that reads back
// to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"
#include "standins/organizer/organizer_control.h"

namespace organizer = pellary::standins::organizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzing::scratchFile("Diary.or5"), again = fuzzing::scratchFile("Again.or5");
  fuzzing::writeBytes(file, std::string(reinterpret_cast<const char*>(data), size));
  organizer::OrganizerFile content;
  try {
    content = organizer::readFile(file);
  } catch (const pellary::AppError& e) {
    if (e.number() == 0) std::abort();
    return 0;
  }
  organizer::writeFile(again, content);
  const std::string written = fuzzing::readBytes(again);
  organizer::writeFile(again, organizer::readFile(again));
  if (fuzzing::readBytes(again) != written) std::abort();
  return 0;
}
