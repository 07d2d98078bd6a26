// Fuzzes the Series 5 agenda reader of the PsiWin stand-in.
#include <cstddef>
#include <cstdint>

#include "read_back.h"
#include "standins/psiwin/psiwin_engine.h"

namespace psiwin = pellary::standins::psiwin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::readsBackAsWritten(
      data, size, "Agenda", [](const auto& f) { return psiwin::readAgendaFile(f); },
      [](const auto& f, const auto& c) { psiwin::writeAgendaFile(f, c, 1); });
  return 0;
}
