// The README's examples, run with the real tools: what a user copies from
// it must work as it stands, but for the addresses of this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "support/dav_servers.h"
#include "support/fixtures.h"
#include "tools/install.h"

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

// The README's examples for the demo's settings (each an inline command
// that starts with the demo's PELLARY_SETTINGS), in the README's order.
std::vector<std::string> demoSettingsExamples(const std::string& readme) {
  std::vector<std::string> out;
  const std::string start = "`PELLARY_SETTINGS=build/demo/settings ";
  for (size_t at = readme.find(start); at != std::string::npos; at = readme.find(start, at + 1)) {
    const size_t end = readme.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(readme.substr(at + 1, end - at - 1));
  }
  return out;
}

// After the README's demo (scripts/run.sh without a display installs the
// demo, says why it cannot show Pelmon and stops), its settings examples run
// as written from the checkout's root, in a shell that sets nothing of its
// own: the query prints the demo databank's name, the server set is read back.
TEST_F(ReadmeExamples, TheSettingsExamplesRunAfterTheDemo) {
  const std::string readme = testing::readFile(PELLARY_README);
  const std::vector<std::string> examples = demoSettingsExamples(readme);
  ASSERT_GE(examples.size(), 2u) << "the README shows no command for the demo's settings";

  // A checkout whose build is done: the real run.sh, the built programs.
  const fs::path checkout = root() / "checkout";
  const fs::path home = root() / "home";
  fs::create_directories(checkout / "scripts");
  fs::create_directories(checkout / "build");
  fs::create_directories(home);
  fs::copy_file(PELLARY_RUN_SCRIPT, checkout / "scripts" / "run.sh");
  testing::writeFile(checkout / "scripts" / "build.sh", "# built already\n");
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  ASSERT_NE(bin, nullptr);
  fs::create_directory_symlink(bin, checkout / "build" / "bin");
  auto shell = [&](const std::string& command) {
    return testing::runTool("/usr/bin/env",
                            {"-i", "HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                             "/bin/bash", "-c", "cd \"$0\" && " + command, checkout.string()},
                            {}, 120000);
  };

  const testing::ToolRun demo = shell("bash scripts/run.sh");
  ASSERT_EQ(demo.exitCode, 1) << "no display: the demo is installed and run.sh stops\n" << demo.out << demo.err;
  ASSERT_TRUE(fs::is_directory(checkout / "build" / "demo" / "settings")) << demo.err;

  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    const testing::ToolRun run = shell(example);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    if (example.find(" query ") != std::string::npos && example.ends_with("Support' Name")) {
      EXPECT_EQ(run.out, std::string(install::kDatabankName) + "\n");
    }
  }
  const std::string comms = "'HKEY_CURRENT_USER\\Software\\Brackwater\\Pellary Almoner\\Comms'";
  const testing::ToolRun server =
      shell("PELLARY_SETTINGS=build/demo/settings build/bin/almoner-reg query " + comms + " UpdateServer");
  EXPECT_EQ(server.out, "http://127.0.0.1:8080\n") << server.err;
  // The user's own settings were never touched.
  EXPECT_FALSE(fs::exists(home / ".config" / "pellary-almoner"));
}

}  // namespace
}  // namespace pellary
