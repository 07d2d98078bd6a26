// Fuzzes the helpers that put outside text into generated pages: whatever
// the text, its escaped form holds no markup character of its own and shows
// exactly that text in the page's set (an ASCII page gets only ASCII), a name
// made one line holds no control character, and a template given a charset
// keeps its own bytes and reads the declaration back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/codepages.h"
#include "platform/text/lines.h"
#include "platform/text/markup.h"
#include "reference/page_text.h"

using namespace pellary;
namespace text = pellary::platform::text;

namespace {

// The text a page shows for an escaped run: the five entities and numeric
// references read back, bare bytes read in the page's set. Any other "&", or
// a markup character left bare, is a fault.
std::string shown(std::string_view page, PageCharset set) {
  std::string out, bare;
  auto flush = [&] {
    out += set == PageCharset::Windows1252 ? text::cp1252ToUtf8(bare) : bare;
    bare.clear();
  };
  for (size_t i = 0; i < page.size(); ++i) {
    const char c = page[i];
    if (c == '<' || c == '>' || c == '"') std::abort();
    if (c != '&') {
      bare += c;
      continue;
    }
    flush();
    const size_t end = page.find(';', i);
    if (end == std::string_view::npos) std::abort();
    const std::string_view name = page.substr(i + 1, end - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name.size() > 1 && name[0] == '#' && name.size() <= 8)
      text::appendUtf8(out, char32_t(std::stoul(std::string(name.substr(1)))));
    else
      std::abort();
    i = end;
  }
  flush();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Markup escaping keeps UTF-8 as it is and every other character too.
  if (shown(text::markupEscaped(bytes), PageCharset::Utf8) != bytes) std::abort();
  for (unsigned char c : text::oneLine(bytes))
    if (c < 0x20 || c == 0x7F) std::abort();

  const std::string utf8 = text::sanitizeUtf8(bytes);
  for (PageCharset set : {PageCharset::Windows1252, PageCharset::Utf8, PageCharset::Ascii}) {
    const std::string page = pageText(utf8, set);
    if (shown(page, set) != utf8) std::abort();
    if (set == PageCharset::Ascii)
      for (unsigned char c : page)
        if (c >= 0x80) std::abort();
  }

  // A template gets a declaration it then reads, and keeps all its bytes.
  const std::string page(bytes);
  const std::string withSet = withCharsetDeclared(page);
  if (withSet.size() != page.size() + std::string_view("<meta charset=windows-1252>").size()) std::abort();
  if (!declaredCharset(withSet).declared) std::abort();
  return 0;
}
