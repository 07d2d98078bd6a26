/*
 * Escapes text for markup: each ampersand, angle bracket and double quote becomes its entity, and
 * every other character is copied unchanged.
 */
#include "platform/text/markup.h"

namespace pellary::platform::text {

std::string markupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace pellary::platform::text
