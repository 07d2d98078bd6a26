// The wizard walked as a user walks it: an installed program folder with the
// demo data, the program started as it starts, and the real pages driven
// through their handlers, down to the calendar stand-in's files.
#include "system_walk.h"

namespace pellary {
namespace {

// Run one sets up the calendar with an outside tool and then drives the wizard to the update page.
// Run two removes one category and checks that only that category's entries leave the profile and
// the calendar. The khal meeting must come through both runs byte for byte.
TEST_F(SystemWalk, OutlookWalkThenASecondRunRemovesACategory) {
  installDemo(3);
  // Before the program runs, the user keeps a meeting in the calendar with khal.
  const fs::path calendarDir = calendarFolder().dir;
  Khal khal(calendarDir);
  // The meeting recurs monthly until the end of 2027, has a location and a named time zone, so its
  // file carries RRULE, LOCATION, TZID and a VTIMEZONE block that the program must leave alone.
  testing::ToolRun made = khal.run({"new", "-a", "outlook", "-l", "Town hall", "-r", "monthly", "-u", "2027-12-31",
                                    "2027-03-01", "10:00", "11:00", "Europe/Berlin", "Committee"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Each .ics file is kept by path with its text, so that after both runs the same file can be
  // reread and compared with what khal wrote.
  std::map<fs::path, std::string> khalFiles;
  for (const auto& e : fs::directory_iterator(calendarDir))
    if (e.path().extension() == ".ics") khalFiles[e.path()] = readFile(e.path());
  // Exactly one file means the meeting is the only thing in the folder before the program writes.
  ASSERT_EQ(khalFiles.size(), 1u);
  const std::string meeting = khalFiles.begin()->second;
  for (const char* part : {"RRULE:FREQ=MONTHLY", "LOCATION:Town hall", "TZID=Europe/Berlin", "BEGIN:VTIMEZONE"})
    ASSERT_NE(meeting.find(part), std::string::npos) << meeting;
  // The store is closed before start() so that the program opens the calendar itself.
  ol::closeStore();
  start();
  toSelection();
  addCategory("United Kingdom");
  addCategory("Grand Slam tournaments");
  addCategory("Premier Division fixtures");
  addTopic("Bank holidays explained");
  expectNoMessages("selection");

  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  frmManager2& summary = current<frmManager2>();
  // Both lists must have rows, since each chosen category and topic feeds either the dates or the
  // reference side of the summary.
  EXPECT_GT(summary.datesList().rowCount(), 0);
  EXPECT_GT(summary.referenceList().rowCount(), 0);
  expectNoMessages("selection Next");

  summary.cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Reference);
  expectNoMessages("summary Next");
  current<frmReference>().cmdNext_Click();
  expectNoMessages("reference Next");
  // The Reference page's Next writes the PCMappa folder of linked pages under the home folder.
  fs::path pc = home() / "PCMappa";
  ASSERT_TRUE(fs::exists(pc / "index.htm"));
  // Every local link of every page resolves.
  std::regex href(R"(href=\"?([^\" >#]+))", std::regex::icase);
  int pages = 0;
  for (const auto& e : fs::directory_iterator(pc)) {
    if (e.path().extension() != ".htm") continue;
    ++pages;
    std::string text = readFile(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it) {
      std::string target = (*it)[1];
      // A colon marks a scheme such as http: or mailto:, and those targets are not files in the
      // folder.
      if (target.find(':') != std::string::npos) continue;
      EXPECT_TRUE(fs::exists(pc / target)) << e.path().filename() << " -> " << target;
    }
  }
  // More than one .htm page means index.htm links to at least one further page that was checked.
  EXPECT_GT(pages, 1);

  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  frmOutlook& outlook = current<frmOutlook>();
  // The helper's counter pickerShown must then show one folder picker opened by the Next click.
  keepTheCalendarWhenOutlookOpens();
  outlook.cmdNext_Click();
  EXPECT_EQ(pickerShown, 1);
  expectNoMessages("Outlook Next");
  outlook.guide()->cmdContinue_Click();
  expectNoMessages("Outlook guide");
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);

  std::string ics = calendarText();
  const long written = writtenEntries();
  EXPECT_GT(written, 0);
  // The written entries plus the one khal meeting give the VEVENT count, for example 40 written
  // entries give 41 VEVENT blocks.
  EXPECT_EQ(long(occurrences(ics, "BEGIN:VEVENT")), written + 1);  // and the meeting
  // khal shows every written entry on its day with its title.
  {
    const std::vector<ol::Appointment> items = ol::store().items(calendarFolder().entryID);
    ASSERT_EQ(long(items.size()), written + 1);
    // Start values are day counts that platform::civilFromOle turns into calendar dates, so the
    // minimum and maximum bound the days that khal is asked to list.
    double first = items.front().start, last = first;
    for (const ol::Appointment& a : items) {
      first = std::min(first, a.start);
      last = std::max(last, a.start);
    }
    // Adding 1 moves the end bound one day later, so the day of the latest entry is inside the
    // listed range.
    const std::set<std::string> shown = khal.list(isoDate(first), isoDate(last + 1));
    long ours = 0;
    for (const ol::Appointment& a : items) {
      // The category string filters out the khal meeting, so that ours counts only the program's
      // entries and must equal written.
      if (a.categories != "Pellary Almoner dates") continue;
      ++ours;
      EXPECT_TRUE(shown.count(isoDate(a.start) + " " + a.subject)) << isoDate(a.start) << " " << a.subject;
    }
    EXPECT_EQ(ours, written);
  }
  for (const std::string& title : titlesOfCategory(1101))
    EXPECT_NE(ics.find("SUMMARY:" + title + "\r\n"), std::string::npos) << title;
  // Christmas Day in the United Kingdom, all day.
  EXPECT_NE(ics.find("DTSTART;VALUE=DATE:20271225"), std::string::npos);

  const std::set<std::string> tennis = titlesOfCategory(2201);
  ASSERT_FALSE(tennis.empty());
  // Only containment is checked, since tournament entries may carry more text around the title.
  for (const std::string& title : tennis) EXPECT_NE(ics.find(title), std::string::npos) << title;
  // Finish on the update page ends the program by throwing ProgramEnded, which is why the click is
  // wrapped in EXPECT_THROW.
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
  expectNoMessages("update settings");
  endRun();

  // Second run: the Grand Slam category goes.
  start();
  toSelection();
  removeCategory("Grand Slam tournaments");
  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  expectNoMessages("second selection");
  current<frmManager2>().cmdNext_Click();
  expectNoMessages("second summary");
  // The Reference page may not come up on this run, so it is clicked through only when it is
  // current.
  if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  writeToOutlook();
  expectNoMessages("second Outlook");
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  ics = calendarText();
  for (const std::string& title : tennis) EXPECT_EQ(ics.find(title), std::string::npos) << title;
  // After the removal the VEVENT count is rechecked against the new writtenEntries(), plus one for
  // the meeting.
  EXPECT_EQ(long(occurrences(ics, "BEGIN:VEVENT")), writtenEntries() + 1);
  // The khal meeting went through both runs untouched, and khal still shows it.
  EXPECT_EQ(readFile(khalFiles.begin()->first), meeting);
  // 1 March, 1 July and 1 December are three of the monthly repeats inside the range, so khal must
  // still expand the untouched rule.
  const std::set<std::string> shown = khal.list("2027-03-01", "2027-12-31");
  for (const char* day : {"2027-03-01", "2027-07-01", "2027-12-01"})
    EXPECT_TRUE(shown.count(std::string(day) + " Committee")) << day;
  // Removing the category clears its profile row and every profile event row for CatID 2201, while
  // the rows for 1101 and 2101 must remain.
  EXPECT_EQ(count("SELECT * FROM ProfileCatList WHERE ProfileID = 1 AND CatID = 2201"), 0);
  EXPECT_EQ(count("SELECT * FROM ProfileCatList WHERE ProfileID = 1 AND CatID IN (1101, 2101)"), 2);
  EXPECT_EQ(count("SELECT * FROM ProfileEventList WHERE ProfileID = 1 AND CatID = 2201"), 0);
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
  expectNoMessages("second update settings");
}

// A user whose locale is en_US sees month-first dates on the summary and in
// the notes written; a later run under en_GB deletes those entries.
TEST_F(SystemWalk, DatesFollowTheUsersLocaleOnTheSummaryAndInTheNotes) {
  // The test is skipped unless both locales are installed, since each run sets one of them through
  // ScopedLocale.
  for (const char* name : {"en_US.UTF-8", "en_GB.UTF-8"})
    if (!testing::localeInstalled(name))
      GTEST_SKIP() << "the locale " << name << " is not installed (scripts/setup.sh installs locales-all)";
  // Formats a day count as MM/DD/YYYY, for example the day of 26 March 2027 gives "03/26/2027".
  auto monthFirst = [](double day) {
    const platform::CivilDateTime c = platform::civilFromOle(day);
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", c.month, c.day, c.year);
    return std::string(b);
  };
  installDemo(3);
  std::set<std::string> tennis;
  {
    // The US locale holds only until the closing brace of this block, so the first run formats
    // month first.
    testing::ScopedLocale us("en_US.UTF-8");
    start();
    toSelection();
    addCategory("United Kingdom");
    addCategory("Grand Slam tournaments");
    expectNoMessages("selection");
    selectionScreen().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
    frmManager2& summary = current<frmManager2>();
    std::set<std::string> rows;
    for (int i = 0; i < summary.datesList().rowCount(); ++i) {
      const PreviewRow row = summary.datesList().row(i);
      // Summary rows are stored as "date title" so that each written appointment can be looked up
      // the same way below.
      rows.insert(row.subItems.at(0) + " " + row.subItems.at(1));
    }
    EXPECT_TRUE(rows.count("03/26/2027 Good Friday")) << "the summary shows month-first dates";
    summary.cmdNext_Click();
    expectNoMessages("summary Next");
    if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
    ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
    writeToOutlook();
    expectNoMessages("Outlook");
    ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);

    int tickets = 0, until = 0;
    for (const ol::Appointment& a : ol::store().items(calendarFolder().entryID)) {
      // Every appointment in the calendar must match a summary row by its month-first date and its
      // subject.
      EXPECT_TRUE(rows.count(monthFirst(a.start) + " " + a.subject)) << monthFirst(a.start) << " " << a.subject;
      if (a.body.find("Tickets on sale: ") != std::string::npos) {
        ++tickets;
        tennis.insert(a.subject);
        // The ticket sale date is 120 days before the entry's start, written month first and ended
        // by CRLF. The subjects are kept so that run two can check they are gone.
        EXPECT_NE(a.body.find("Tickets on sale: " + monthFirst(a.start - 120) + "\r\n"), std::string::npos) << a.body;
      }
      // A span written as its first day says until when, month first.
      std::smatch last;
      // Matches an "Until" line bounded by CRLF on both sides and captures three numeric groups.
      if (std::regex_search(a.body, last, std::regex("\r\nUntil (\\d\\d)/(\\d\\d)/(\\d{4})\r\n"))) {
        ++until;
        // The groups are read as month, day and year, in that order, and passed to oleFromCivil as
        // year, month, day.
        const double day = platform::oleFromCivil(std::stoi(last[3]), std::stoi(last[1]), std::stoi(last[2]));
        // Formatting the parsed day again must give back the same text, so the digits have to read
        // as month then day. The end must also fall after the start.
        EXPECT_EQ(monthFirst(day), last.str(1) + "/" + last.str(2) + "/" + last.str(3)) << a.body;
        EXPECT_GT(day, a.start) << a.body;
      }
    }
    // Both counts must be positive, so the checks above ran on at least one entry of each kind.
    EXPECT_GT(tickets, 0);
    EXPECT_GT(until, 0);
    EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
    expectNoMessages("update settings");
    endRun();
  }

  // The next run reads day-first dates; the entries written month-first still go.
  testing::ScopedLocale gb("en_GB.UTF-8");
  // Run two under en_GB must still find and delete the entries that run one wrote with month-first
  // dates.
  start();
  toSelection();
  removeCategory("Grand Slam tournaments");
  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  current<frmManager2>().cmdNext_Click();
  if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  writeToOutlook();
  expectNoMessages("second Outlook");
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  const std::vector<ol::Appointment> left = ol::store().items(calendarFolder().entryID);
  // Entries of the category that was kept must stay, so the calendar is not empty while no tennis
  // subject is left.
  EXPECT_FALSE(left.empty());
  for (const ol::Appointment& a : left) EXPECT_FALSE(tennis.count(a.subject)) << a.subject;
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
}

// The same add and remove walk, with the calendar on a local Radicale CalDAV server instead of a
// local file.
TEST_F(SystemWalk, OutlookWalkOnACalDavServer) {
  installDemo(3);
  testing::RadicaleServer server;
  ASSERT_TRUE(server.start()) << "Radicale did not start";
  testing::writeFile(standins() / "Outlook" / "caldav.conf", "url = " + server.home() + "\nuser = " + server.user() +
                                                                 "\npassword = " + server.password() + "\n");
  const std::string id = calendarFolder().entryID;
  // The folder's entryID must begin with "CALDAV:". Dropping those 7 characters leaves the
  // collection path, which is joined to the server's loopback address and port.
  ASSERT_EQ(id.rfind("CALDAV:", 0), 0u) << id;
  const std::string collection = "http://127.0.0.1:" + std::to_string(server.port()) + id.substr(7);
  ol::closeStore();
  auto titles = [&] {
    // A multiset keeps duplicate titles, so its size counts the server resources that have a
    // SUMMARY line.
    std::multiset<std::string> out;
    for (const auto& [href, text] : testing::calendarResources(collection, server.user(), server.password())) {
      std::smatch m;
      if (std::regex_search(text, m, std::regex("SUMMARY:([^\r\n]*)"))) out.insert(m[1]);
    }
    return out;
  };

  // Run 1 adds.
  start();
  walkToCalendarPage({"United Kingdom", "Grand Slam tournaments"}, nullptr);
  writeToOutlook();
  expectNoMessages("Outlook on the server");
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  std::multiset<std::string> onServer = titles();
  // No outside meeting exists on this server, so the count equals writtenEntries() with nothing
  // added.
  EXPECT_EQ(long(onServer.size()), writtenEntries());
  for (const std::string& title : titlesOfCategory(1101)) EXPECT_TRUE(onServer.count(title)) << title;
  const std::set<std::string> tennis = titlesOfCategory(2201);
  ASSERT_FALSE(tennis.empty());
  // Tournament entries carry the title within theirs.
  auto holds = [](const std::multiset<std::string>& all, const std::string& part) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  for (const std::string& title : tennis) EXPECT_TRUE(holds(onServer, title)) << title;
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
  endRun();

  // Run 2 removes a category: the collection holds exactly the written entries.
  start();
  toSelection();
  removeCategory("Grand Slam tournaments");
  selectionScreen().cmdNext_Click();
  current<frmManager2>().cmdNext_Click();
  if (Bmm_CurrentPage() == page::Reference) current<frmReference>().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), datesPlatPage(3));
  writeToOutlook();
  expectNoMessages("second Outlook on the server");
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  onServer = titles();
  EXPECT_EQ(long(onServer.size()), writtenEntries());
  for (const std::string& title : tennis) EXPECT_FALSE(holds(onServer, title)) << title;
  // Only presence is required here, so a title may appear more than once.
  for (const std::string& title : titlesOfCategory(1101)) EXPECT_GE(onServer.count(title), 1u) << title;
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
}

// The whole first run from the introduction to Finish, with an empty argument to firstRunToFinish.
TEST_F(SystemWalk, FirstRunFromTheIntroductionToFinish) { firstRunToFinish(""); }

// The same first run, with "cue_setting" given to firstRunToFinish.
TEST_F(SystemWalk, FirstRunStartedWithCueSetting) { firstRunToFinish("cue_setting"); }

// A returning user removes a category that the screen shows once, under its
// product's existing-selection heading; the profile and Outlook lose it.
TEST_F(SystemWalk, ReturningUserRemovesACategoryUnderItsHeading) {
  // The finished first run leaves a profile. The data bank is closed so that the second start
  // opens it afresh.
  firstRunToFinish("");
  Bsql_CloseDataBank();
  start();
  toSelection();
  QtTreeView& chosen = selectionScreen().selectedItems();
  std::vector<std::string> under;
  std::string heading;
  // Root keys come in screen order. A bold row is a heading, and each row whose text starts with
  // "Germany, " records the last heading seen above it.
  for (const std::string& key : chosen.rootKeys()) {
    if (chosen.bold(key))
      heading = key;
    else if (chosen.text(key).rfind("Germany, ", 0) == 0)
      under.push_back(heading);
  }
  // Exactly one entry means the category shows once, under the XXXKey11 heading.
  ASSERT_EQ(under, std::vector<std::string>{"XXXKey11"});
  EXPECT_EQ(chosen.text("XXXKey11"), "Your existing World Public Holidays selection");
  removeCategory("Germany");
  expectNoMessages("removal");

  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  frmManager2& summary = current<frmManager2>();
  const std::set<std::string> germany = titlesOfCategory(1103);
  // Each summary row is a "Remove" for one title of category 1103, and with nothing added the
  // reference list stays empty.
  ASSERT_EQ(summary.datesList().rowCount(), int(germany.size()));
  for (int i = 0; i < summary.datesList().rowCount(); ++i) EXPECT_EQ(summary.datesList().row(i).text, "Remove");
  EXPECT_EQ(summary.referenceList().rowCount(), 0);
  summary.cmdNext_Click();
  outlookThenFinish();
  // The profile loses its only category and every event row, but topic 6 stays and Outlook holds
  // no subjects.
  EXPECT_TRUE(profileCategories().empty());
  EXPECT_EQ(count("SELECT * FROM ProfileEventList WHERE ProfileID = 1"), 0);
  EXPECT_TRUE(profileTopics().count(6)) << "the topic stays";
  EXPECT_TRUE(outlookSubjects().empty());
}

// Stored choices the screen cannot show: a category of a product that is not
// installed, and one whose primary and secondary rows are missing. The screen
// opens without a word of error, says the rows are kept, and a run through to
// Finish leaves them and their written entries in the profile.
TEST_F(SystemWalk, ChoicesTheScreenCannotShowAreKept) {
  installDemo(3);
  Bsql_OpenDataBanks();
  dao::Database& db = Bsql_DataBank();
  // Category 7001 gets full Primary and Secondary rows under ProductID 7.
  db.execute("INSERT INTO Primary (ProductID, PID, PrimaryName, Status) VALUES (7, 50, 'Elsewhere', 1)");
  db.execute("INSERT INTO Secondary (ProductID, PID, SID, SecondaryName, Status) VALUES (7, 50, 1, 'Far', 1)");
  db.execute(
      "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, CatSettings, Status) "
      "VALUES (7, 50, 1, 1, 7001, 'Not installed', 0, 1)");
  // Category 7002 is given a PID of 77 under product 4, with no Primary or Secondary rows inserted
  // for it.
  db.execute(
      "INSERT INTO Tertiary (ProductID, PID, SID, TID, CatID, TertiaryName, CatSettings, Status) "
      "VALUES (4, 77, 1, 1, 7002, 'No headings', 0, 1)");
  for (int cat : {7001, 7002}) {
    // Each category gets a status-4 profile row and one event row whose EventID is the CatID plus
    // 900000, for example 7001 gives 907001.
    db.execute("INSERT INTO ProfileCatList (ProfileID, CatID, Duration, CatSetting, Status, AddStatus) VALUES (1, " +
               std::to_string(cat) + ", 0, 0, 4, 0)");
    db.execute("INSERT INTO ProfileEventList (ProfileID, EventID, CatID, Version, Status, AddStatus) VALUES (1, " +
               std::to_string(cat + 900000) + ", " + std::to_string(cat) + ", 1, 4, 0)");
  }
  // Closing the bank writes the rows before the program opens it.
  Bsql_CloseDataBank();

  start();
  toSelection();
  QtTreeView& chosen = selectionScreen().selectedItems();
  ASSERT_TRUE(chosen.exists("XXXKeyKept"));
  // The bold XXXKeyKept row counts the two stored categories the tree cannot place.
  EXPECT_EQ(chosen.text("XXXKeyKept"), "2 stored choices not shown here are kept");
  EXPECT_TRUE(chosen.bold("XXXKeyKept"));
  addCategory("Germany");
  selectionScreen().cmdNext_Click();
  ASSERT_EQ(Bmm_CurrentPage(), page::Summary);
  frmManager2& summary = current<frmManager2>();
  // Every summary row is an "Add" for Germany. The kept categories produce no "Remove" rows.
  for (int i = 0; i < summary.datesList().rowCount(); ++i) EXPECT_EQ(summary.datesList().row(i).text, "Add");
  summary.cmdNext_Click();
  expectNoMessages("summary");
  outlookThenFinish();
  // Both kept categories and their event rows survive beside the newly added 1103.
  EXPECT_EQ(profileCategories(), (std::set<int32_t>{1103, 7001, 7002}));
  EXPECT_EQ(count("SELECT * FROM ProfileEventList WHERE ProfileID = 1 AND CatID IN (7001, 7002)"), 2);
}

TEST_F(SystemWalk, PalmWalkWritesTheDateBook) {
  installDemo(12);
  // The installation gave Palm Desktop its demo user.
  ASSERT_EQ(standins::palm::users().size(), 1u);
  const standins::palm::PalmUser ann = standins::palm::users()[0];
  start();
  walkToCalendarPage({"France", "Grands Prix"}, nullptr);
  frmPilot& pilot = current<frmPilot>();
  auto* users = pilot.findChild<QListWidget*>("lstPilotUsers");
  ASSERT_NE(users, nullptr);
  ASSERT_EQ(users->count(), 1);
  // Selecting the row and emitting itemClicked reproduces a user's click, so the page's own
  // handler runs before Next.
  users->setCurrentRow(0);
  emit users->itemClicked(users->item(0));
  pilot.cmdNext_Click();
  // The backup is reported, and the user asked to close Palm Desktop.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].text.find("Datebook.kest"), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[1].text.find("close it now"), std::string::npos) << messages[1].text;
  messages.clear();
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);

  std::vector<standins::palm::DatebookEntry> book = standins::palm::readDatebook(standins::palm::datebookFile(ann));
  EXPECT_EQ(long(book.size()), writtenEntries());
  ASSERT_FALSE(book.empty());
  // France's national day, accented title and all: a one-day entry on 14 July.
  bool bastille = false;
  for (const auto& e : book)
    if (e.title == "Fête nationale") {
      bastille = true;
      // The dates are compared as int16_t tuples, and an end equal to the start makes the entry
      // one day long.
      EXPECT_EQ(std::tuple(e.startDay, e.startMonth, e.startYear), std::tuple(int16_t(14), int16_t(7), int16_t(2027)));
      EXPECT_EQ(std::tuple(e.endDay, e.endMonth, e.endYear), std::tuple(e.startDay, e.startMonth, e.startYear));
    }
  EXPECT_TRUE(bastille);
  for (const std::string& title : titlesOfCategory(2301)) {
    bool found = false;
    // A title counts as found if it appears within any datebook title.
    for (const auto& e : book) found = found || e.title.find(title) != std::string::npos;
    EXPECT_TRUE(found) << title;
  }

  // Finish asks for a HotSync, then the program ends.
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
  // The single message after Finish must be the kHotSyncNow text.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, kHotSyncNow);
}

TEST_F(SystemWalk, Series3WalkWritesTheDeviceAgenda) {
  installDemo(1);
  // The device holds an empty agenda: the header and the first-record offset.
  const fs::path agenda = standins::psiwin::deviceFolder() / "C" / "Agenda" / "Diary.agn";
  fs::create_directories(agenda.parent_path());
  {
    // The two-byte std::string constructor is needed because the literal holds a NUL byte, which
    // would otherwise end it.
    std::string header(18, '\x5A');
    header += std::string("\x14\x00", 2);
    std::ofstream(agenda, std::ios::binary) << header;
    quoll::AgendaFile check;
    // OpenFile returns 0 on the new file and ReadNextEntry returns -1, so the agenda starts with
    // no records.
    ASSERT_EQ(check.OpenFile(agenda), 0);
    EXPECT_EQ(check.ReadNextEntry(), -1);
  }
  start();
  walkToCalendarPage({"Germany"}, nullptr);
  frmPsion3Agenda& page = current<frmPsion3Agenda>();
  // The agenda is named by its device path, which maps to deviceFolder()/C/Agenda/Diary.agn.
  page.txtAgendaName->setText("C:\\Agenda\\Diary.agn");
  // The user waits for the page to connect to the device.
  for (int i = 0; i < 200 && page.Status->currentMessage() != "Connected"; ++i) Bps3().doEvents();
  ASSERT_EQ(page.Status->currentMessage().toStdString(), "Connected");
  // click() goes through the button's signal rather than calling the slot directly.
  page.cmdNext->click();
  expectNoMessages("Series 3 Next");
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);

  quoll::AgendaFile file;
  ASSERT_EQ(file.OpenFile(agenda), 0);
  std::vector<std::string> texts;
  // Records marked Deleted and entries without a date are skipped, so only dated live entries are
  // counted against writtenEntries().
  while (file.ReadNextEntry() == 0)
    if (file.recordType() != quoll::AgendaFile::Deleted && file.entry().hasDate) texts.push_back(file.entry().text);
  EXPECT_EQ(long(texts.size()), writtenEntries());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Tag der Deutschen Einheit"), texts.end());
  EXPECT_THROW(current<frmUpdateSetup>().cmdNext_Click(), ProgramEnded);
  expectNoMessages("Series 3 finish");
}

// The last page sends a user who updates by hand to the icon on the desktop:
// after a fresh installation and a first write, GLib reads that launcher as
// the name the page gives, running an update on demand.
TEST_F(SystemWalk, TheLastPageNamesTheIconTheInstallationPutOnTheDesktop) {
  installDemo(3);
  start();
  walkToCalendarPage({"France"}, nullptr);
  writeToOutlook();
  ASSERT_EQ(Bmm_CurrentPage(), page::UpdateSetup);
  frmUpdateSetup& setup = current<frmUpdateSetup>();
  auto* manual = setup.findChild<QLabel*>("lblManualUpdate");
  ASSERT_NE(manual, nullptr);
  // The label text must name the desktop icon exactly as the installed launcher does.
  EXPECT_EQ(manual->text().toStdString(), "Click the Pellary Almoner icon on the desktop to run an update manually");
  const fs::path launcher = userDesktopFolder() / "pellary-almoner.desktop";
  ASSERT_TRUE(fs::is_regular_file(launcher));
  // The launcher must have its owner execute bit set.
  EXPECT_NE(fs::status(launcher).permissions() & fs::perms::owner_exec, fs::perms::none);
  // GLib parses the launcher, so the name and command line are those a desktop would see.
  const testing::GlibDesktopEntry glib = testing::readDesktopEntryByGlib(launcher);
  EXPECT_EQ(glib.name, "Pellary Almoner");
  // The command must end with the quoted pelmon path followed by cue_demand, and it must set
  // PELLARY_HOME to this test's home folder.
  EXPECT_TRUE(glib.commandLine.ends_with("pelmon\" cue_demand")) << glib.commandLine;
  EXPECT_NE(glib.commandLine.find("PELLARY_HOME=" + home().string()), std::string::npos) << glib.commandLine;
  EXPECT_THROW(setup.cmdNext_Click(), ProgramEnded);
  expectNoMessages("Finish");
}

}  // namespace
}  // namespace pellary
