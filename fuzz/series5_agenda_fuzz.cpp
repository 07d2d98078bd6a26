// Fuzzes the Series 5 agenda reader of the PsiWin stand-in: any file is read
// or refused with a numbered error, and what is read writes out in a form
// that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"
#include "standins/psiwin/psiwin_engine.h"

namespace psiwin = pellary::standins::psiwin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzing::scratchFile("Agenda"), again = fuzzing::scratchFile("Again");
  fuzzing::writeBytes(file, std::string(reinterpret_cast<const char*>(data), size));
  std::vector<psiwin::AgendaEntry> entries;
  try {
    entries = psiwin::readAgendaFile(file);
  } catch (const pellary::AppError& e) {
    if (e.number() == 0) std::abort();
    return 0;
  }
  psiwin::writeAgendaFile(again, entries, 1);
  const std::string written = fuzzing::readBytes(again);
  psiwin::writeAgendaFile(again, psiwin::readAgendaFile(again), 1);
  if (fuzzing::readBytes(again) != written) std::abort();
  return 0;
}
