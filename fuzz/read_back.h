// The check the stand-ins' file targets share: any file is read or refused
// with a numbered error, and what is read writes out in a form that reads
// back to the same text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "platform/errors.h"

namespace fuzzing {

template <class Read, class Write>
void readsBackAsWritten(const uint8_t* data, size_t size, const std::string& name, Read read, Write write) {
  const auto file = scratchFile(name), again = scratchFile("again-" + name);
  writeBytes(file, std::string(reinterpret_cast<const char*>(data), size));
  decltype(read(file)) content;
  try {
    content = read(file);
  } catch (const pellary::AppError& e) {
    if (e.number() == 0) std::abort();
    return;
  }
  write(again, content);
  const std::string written = readBytes(again);
  write(again, read(again));
  if (readBytes(again) != written) std::abort();
}

}  // namespace fuzzing
