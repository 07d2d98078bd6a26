// The README's examples, run with the real tools: what a user copies from
// it must work as it stands, but for the addresses of this machine.
#include <gtest/gtest.h>

#include <string>

#include "platform/process/process.h"
#include "support/dav_servers.h"
#include "support/fixtures.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;

// The fenced block that follows the first line holding after.
std::string blockAfter(const std::string& text, const std::string& after) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return {};
  const size_t open = text.find("```\n", at);
  if (open == std::string::npos) return {};
  const size_t close = text.find("\n```", open + 4);
  return close == std::string::npos ? std::string() : text.substr(open + 4, close - open - 3);
}

// Replaces the one line that starts with key; false when there is not exactly one.
bool replaceLine(std::string& text, const std::string& key, const std::string& line) {
  size_t at = text.rfind("\n" + key, std::string::npos);
  if (at == std::string::npos || text.find("\n" + key) != at) return false;
  const size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, line);
  return true;
}

class ReadmeExamples : public testing::IsolatedEnvTest {};

// The vdirsyncer configuration carries the Outlook store to a CalDAV account.
TEST_F(ReadmeExamples, VdirsyncerCarriesTheCalendarToACalDavAccount) {
  ASSERT_FALSE(platform::process::findProgram("vdirsyncer").empty()) << "scripts/setup.sh installs vdirsyncer";
  std::string config = blockAfter(testing::readFile(PELLARY_README), "(`~/.config/vdirsyncer/config`):");
  ASSERT_NE(config, "") << "no vdirsyncer example in the README";
  testing::RadicaleServer server;
  ASSERT_TRUE(server.start());
  ASSERT_NE(server.makeCalendar("Calendar", "Calendar"), "");

  // The store as the Outlook stand-in keeps it, with one entry.
  const fs::path store = standins() / "Outlook" / "Personal Folders";
  testing::writeFile(store / "Calendar" / "displayname", "Calendar");
  testing::writeFile(store / "Calendar" / "readme-1.ics",
                     "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellary//Almoner//EN\r\nBEGIN:VEVENT\r\n"
                     "UID:readme-1\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:20240105\r\n"
                     "SUMMARY:Twelfth Night\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // This machine's addresses in place of the example's; the rest as written.
  ASSERT_TRUE(replaceLine(config, "path = ", "path = \"" + store.string() + "/\"")) << config;
  ASSERT_TRUE(replaceLine(config, "url = ", "url = \"" + server.root() + "\"")) << config;
  ASSERT_TRUE(replaceLine(config, "username = ", "username = \"" + server.user() + "\"")) << config;
  ASSERT_TRUE(replaceLine(config, "password.fetch = ", "password = \"" + server.password() + "\"")) << config;
  const fs::path file = root() / "vdirsyncer.conf";
  testing::writeFile(file, config);

  // Its "~" is a home of the test's own.
  const std::map<std::string, std::string> env = {{"HOME", (root() / "home").string()}};
  testing::ToolRun discover = testing::runTool("vdirsyncer", {"--config", file.string(), "discover", "almoner"}, env);
  ASSERT_EQ(discover.exitCode, 0) << discover.out << discover.err << "\n" << config;
  testing::ToolRun sync = testing::runTool("vdirsyncer", {"--config", file.string(), "sync"}, env);
  ASSERT_EQ(sync.exitCode, 0) << sync.out << sync.err;

  const auto items = testing::calendarResources(server.home() + "Calendar/", server.user(), server.password());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items.begin()->second.find("SUMMARY:Twelfth Night"), std::string::npos);
}

}  // namespace
}  // namespace pellary
