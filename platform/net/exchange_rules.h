// The rules every HTTP exchange of the program keeps, whichever client runs
// it: what it may take in besides the body, and how long it may take.
#pragma once

#include <cstddef>

namespace pellary::platform::net {

// Header and trailer lines one exchange takes in, every answer of it counted
// (redirects, 100 Continue, the trailer after a chunked body). The library
// keeps each line it hands over, so an endless trailer would be held whole.
inline constexpr size_t kMostHeaderBytes = size_t(1) << 20;
inline constexpr size_t kMostHeaderLines = 10000;

// A transfer slower than this many bytes a second for this long fails.
inline constexpr long kLeastBytesPerSecond = 100;
inline constexpr long kLeastSpeedSeconds = 30;
// No exchange lasts longer than this, whatever its own limit says.
inline constexpr long kMostExchangeSeconds = 86400;

// The header lines of one exchange, counted as they arrive.
class HeaderCount {
 public:
  // False once the lines taken pass either cap: the caller ends the transfer.
  bool take(size_t bytes) {
    bytes_ += bytes;
    ++lines_;
    passed_ = passed_ || bytes_ > kMostHeaderBytes || lines_ > kMostHeaderLines;
    return !passed_;
  }
  bool passed() const { return passed_; }

 private:
  size_t bytes_ = 0, lines_ = 0;
  bool passed_ = false;
};

}  // namespace pellary::platform::net
