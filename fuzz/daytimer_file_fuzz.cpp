// Fuzzes the Day-Timer stand-in's database reader: any file is read or refused
// with a numbered error, and what is read writes out in a form that reads back
// to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"
#include "standins/daytimer/daytimer_db.h"

namespace daytimer = pellary::standins::daytimer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzing::scratchFile("Home.bfl"), again = fuzzing::scratchFile("Again.bfl");
  fuzzing::writeBytes(file, std::string(reinterpret_cast<const char*>(data), size));
  daytimer::DatabaseContent content;
  try {
    content = daytimer::readDatabase(file);
  } catch (const pellary::AppError& e) {
    if (e.number() == 0) std::abort();
    return 0;
  }
  daytimer::writeDatabase(again, content);
  const std::string written = fuzzing::readBytes(again);
  daytimer::writeDatabase(again, daytimer::readDatabase(again));
  if (fuzzing::readBytes(again) != written) std::abort();
  return 0;
}
