// The Outlook stand-in against a CalDAV server of the test's own, for what
// real servers show only now and then: ETags sent bare, unusable or weak.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "standins/outlook/caldav_files.h"

namespace pellary::standins::outlook {
namespace {

// --- ETags ------------------------------------------------------------------------------

// A tag a server sends bare is the entity tag it plainly is: quoted for
// If-Match, and only when it is one token. Anything else stays unfit to send.
TEST(CalDavEntityTags, ABareTagIsQuotedOnlyWhenItIsPlainlyOneToken) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"90679b74fb1e619f7f29b77ced921bdc239af8af", "\"90679b74fb1e619f7f29b77ced921bdc239af8af\""},
      {"v7.x-1/2", "\"v7.x-1/2\""},
      {"\"q\"", "\"q\""},
      {"W/\"w\"", "W/\"w\""},
      {"", ""},
      {"W/w", "W/w"},
      {"a b", "a b"},
      {"a,b", "a,b"},
      {"a\"b", "a\"b"},
      {"\"a", "\"a"},
      {"a\tb", "a\tb"},
      {"a\r\nX-Injected: 1", "a\r\nX-Injected: 1"},
      {"a\x7f", "a\x7f"},
  };
  for (const auto& [given, taken] : cases) {
    EXPECT_EQ(entityTagOf(given), taken) << given;
    // Whatever comes back is sent only when it is a sound entity tag.
    if (entityTagOf(given) != given) {
      EXPECT_TRUE(validEntityTag(entityTagOf(given))) << given;
    }
  }
}

}  // namespace
}  // namespace pellary::standins::outlook
