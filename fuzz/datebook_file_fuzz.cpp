// Fuzzes the Palm Date Book stand-in's reader: any file is read or refused
// with a numbered error, and what is read writes out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"
#include "standins/palm/palm_desktop.h"

namespace palm = pellary::standins::palm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzing::scratchFile("Datebook.dat"), again = fuzzing::scratchFile("Again.dat");
  fuzzing::writeBytes(file, std::string(reinterpret_cast<const char*>(data), size));
  std::vector<palm::DatebookEntry> entries;
  try {
    entries = palm::readDatebook(file);
  } catch (const pellary::AppError& e) {
    if (e.number() == 0) std::abort();
    return 0;
  }
  palm::writeDatebook(again, entries);
  if (palm::readDatebook(again) != entries) std::abort();
  return 0;
}
