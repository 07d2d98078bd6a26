// Fuzzes the Palm conduit's exchange file reader: any exchange file is applied
// whole or refused whole (-1, the Date Book untouched), and the Date Book it
// leaves reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"
#include "standins/palm/palm_desktop.h"

namespace palm = pellary::standins::palm;

namespace {
// One entry the exchange file's records may find and delete.
const std::vector<palm::DatebookEntry> kBefore = {{3, 5, 2001, 3, 5, 2001, "Fair", "Note."}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto exchange = fuzzing::scratchFile("DateFile.kest"), datebook = fuzzing::scratchFile("Datebook.dat");
  fuzzing::writeBytes(exchange, std::string(reinterpret_cast<const char*>(data), size));
  palm::writeDatebook(datebook, kBefore);
  const std::string before = fuzzing::readBytes(datebook);
  const int32_t applied = palm::MyOpenConduit(datebook.c_str(), exchange.c_str());
  if (applied < -1) std::abort();
  try {
    const std::vector<palm::DatebookEntry> after = palm::readDatebook(datebook);
    if (applied == -1 && fuzzing::readBytes(datebook) != before) std::abort();
    if (after.size() > kBefore.size() + size_t(std::max(applied, 0))) std::abort();
  } catch (const pellary::AppError&) {
    std::abort();
  }
  return 0;
}
