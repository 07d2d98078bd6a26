// Writes 1,000 calendar entries through the Outlook stand-in on a CalDAV
// server (Radicale on loopback, started here), as the Outlook writer does,
// and beside it, in the same run and in turns (which side goes first
// alternating), PUTs the same items with a plain libcurl loop on one
// kept-alive handle into a second calendar, so both calendars grow alike.
// Prints both, the spread of the rounds, the ratio and the goal.
//
// Then the same across a round trip: a proxy on loopback that holds each
// request and each answer 25 ms, in front of a second Radicale. Write passes
// (each change noted in a journal, the notes synced before the changes go
// out, as the write pass does) of 250, 500 and 1,000 entries, each followed by
// a pass that finds and deletes them; beside each, a plain libcurl multi loop
// of as many PUTs and DELETEs with as many requests in flight, and beside the
// largest a loop of one request at a time, each into a calendar of its own,
// all through the same proxy. Prints the times, the ratios and the goals.
//
// Then over https across the same round trip: Apache serving TLS with a
// self-signed certificate (named with `cafile`) and keeping its connections,
// in front of a Radicale that answers in well under the round trip, behind a
// relay holding every chunk 25 ms each way (the TLS handshakes too). Write
// and removal passes of 1,000 entries beside libcurl's own keep-alive loop
// with 8 in flight, in turns; the relay counts the requests outstanding.
//
// Then on a small server: one thread that serves one connection at a time,
// closes each after its answer and has a listen queue of 5 (as Calypso does),
// in front of Radicale. Write passes of 37 entries, each on a store opened
// afresh (so the pass opens its connections as a run's first pass does),
// beside curl's own `--parallel --parallel-max 8` writing as many, in turns;
// the kernel's count of connection attempts dropped by a full listen queue
// and of handshakes sent again, taken around each side.
//
// The exit code is 0 whatever the figures are. A count on the command line
// changes the 1,000 of every part; "https" before it runs the https part
// alone, "small" the small server's alone.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../outlook_writer_calls.h"
#include "core/entry_journal.h"
#include "delay_relay.h"
#include "platform/errors.h"
#include "platform/state_file.h"
#include "serial_front.h"
#include "standins/outlook/caldav_files.h"
#include "standins/outlook/ical_item.h"
#include "standins/outlook/outlook_automation.h"
#include "standins/outlook/outlook_store.h"
#include "support/fault_proxy.h"
#include "support/fixtures.h"
#include "tls_front.h"

using namespace pellary;
using namespace pellary::platform;
using namespace pellary::standins;
using namespace pellary::bench;

namespace {

// Radicale's PUT costs more the fuller the calendar: 1,000 a side keep the
// run near a minute.
int kEntries = 1000;
constexpr int kRounds = 10;
constexpr double kGoalRatio = 1.5;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// --- across a round trip ----------------------------------------------------------

constexpr auto kOneWay = std::chrono::milliseconds(25);
// The program's time per entry at the largest size against the smallest, as
// a multiple of the in-flight loop's: what the server's own cost adds grows
// alike on both sides, so only the program's own super-linear cost counts.
constexpr double kGoalGrowth = 1.5;

struct Item {
  std::string url, text, etag;
};

// The ETag of an answer, from its header lines.
size_t etagHeader(char* data, size_t size, size_t n, void* to) {
  const size_t len = size * n;
  if (len > 5 && strncasecmp(data, "ETag:", 5) == 0) {
    std::string v(data + 5, len - 5);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    *static_cast<std::string*>(to) = v;
  }
  return len;
}

// Entry i as the writer makes it, for the plain loops to put as they are.
outlook::Appointment entryAppointment(int i) {
  outlook::Appointment a;
  a.entryID = outlook::newUID();
  a.subject = entryTitle(i);
  a.body = kEntryBody;
  a.categories = "Pellary Almoner dates";
  a.allDay = true;
  a.start = entryStart(i);
  a.end = entryStart(i) + 1;
  a.reminderSet = false;
  return a;
}

// The plain loop: each item PUT (new) or DELETEd (at the ETag its PUT
// answered), at most inFlight requests at once on one multi handle (kept's,
// with its connections, when given), a slot freed taking the next request at
// once; the requests that did not get the status wanted.
int plainMulti(std::vector<Item>& items, bool remove, int inFlight, const std::string& user,
               const std::string& password, const std::string& caFile = {}, CURLM* kept = nullptr) {
  CURLM* multi = kept ? kept : curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(inFlight));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(inFlight));
  std::vector<CURL*> handles;
  std::vector<curl_slist*> lists(size_t(inFlight), nullptr);
  std::vector<size_t> of(size_t(inFlight), 0);
  for (int i = 0; i < inFlight; ++i) handles.push_back(curl_easy_init());
  size_t next = 0;
  int running = 0, failed = 0;
  std::vector<bool> busy(size_t(inFlight), false);
  while (next < items.size() || running > 0) {
    for (size_t s = 0; s < handles.size() && next < items.size(); ++s) {
      if (busy[s]) continue;
      CURL* h = handles[s];
      Item& item = items[next];
      curl_easy_reset(h);
      curl_slist_free_all(lists[s]);
      lists[s] = nullptr;
      curl_easy_setopt(h, CURLOPT_URL, item.url.c_str());
      curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
      if (remove) {
        lists[s] = curl_slist_append(lists[s], ("If-Match: " + item.etag).c_str());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
      } else {
        lists[s] = curl_slist_append(lists[s], "If-None-Match: *");
        lists[s] = curl_slist_append(lists[s], "Content-Type: text/calendar; charset=utf-8");
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, item.text.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(item.text.size()));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, etagHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &item.etag);
      }
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists[s]);
      curl_multi_add_handle(multi, h);
      busy[s] = true;
      of[s] = next++;
      ++running;
    }
    int still = 0;
    curl_multi_perform(multi, &still);
    int left = 0;
    bool freed = false;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      const auto s = size_t(std::find(handles.begin(), handles.end(), m->easy_handle) - handles.begin());
      if (s == handles.size()) continue;
      long status = 0;
      curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      const bool wanted = remove ? status == 200 || status == 204 : status == 201 || status == 204;
      if (m->data.result != CURLE_OK || !wanted) {
        if (failed++ == 0)
          std::printf("  %s %s: %ld (%s)\n", remove ? "DELETE" : "PUT", items[of[s]].url.c_str(), status,
                      curl_easy_strerror(m->data.result));
      }
      curl_multi_remove_handle(multi, m->easy_handle);
      busy[s] = false;
      freed = true;
      --running;
    }
    if (freed && next < items.size()) continue;
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (size_t s = 0; s < handles.size(); ++s) {
    curl_easy_cleanup(handles[s]);
    curl_slist_free_all(lists[s]);
  }
  if (!kept) curl_multi_cleanup(multi);
  return failed;
}

// A write pass's record: each change noted in the journal before it is made,
// the notes synced before the changes held go out.
class PassRecord {
 public:
  explicit PassRecord(const std::filesystem::path& databank) : journal_(EntryJournal::create(databank)) {
    platform::standins::setRecordSync([this] { journal_->sync(); });
  }
  ~PassRecord() {
    platform::standins::setRecordSync(nullptr);
    journal_->discard();
  }
  PassRecord(const PassRecord&) = delete;
  PassRecord& operator=(const PassRecord&) = delete;
  // The next change the stand-in is about to make is noted.
  void intend(int32_t eventID) {
    platform::standins::watchNextChange([this, eventID](const platform::standins::Change& change) {
      EntryJournal::Row row;
      row.profileID = 1;
      row.eventID = eventID;
      row.status = 4;
      row.platMisc = change.newEntryID;
      journal_->appendMarked(change.target, {row}, change.mark);
    });
  }
  // The pass's end: what is held is made.
  void end() {
    platform::standins::stopWatching();
    platform::standins::makeHeldChanges();
  }

 private:
  std::unique_ptr<EntryJournal> journal_;
};

struct PassTimes {
  double write = 0, remove = 0;
  size_t left = 0;                              // entries the store still holds after the removal
  DelayRelay::Outstanding writeOut, removeOut;  // where a relay counted them
};

// A write pass of n entries into folder, then a pass that finds each by its
// ID and deletes it, as the writer's deleter does; relay, when given, counts
// each pass's requests outstanding.
PassTimes programPasses(const Object& folder, int n, const std::filesystem::path& databank,
                        DelayRelay* relay = nullptr) {
  PassTimes t;
  std::vector<std::string> ids;
  ids.reserve(size_t(n));
  if (relay) relay->startCounting();
  auto t0 = Clock::now();
  {
    PassRecord record(databank);
    for (int i = 0; i < n; ++i) {
      record.intend(i + 1);
      ids.push_back(writeEntry(folder, i)->call("EntryID").toString());
    }
    record.end();
  }
  t.write = seconds(t0, Clock::now());
  if (relay) {
    t.writeOut = relay->counted();
    relay->startCounting();
  }
  t0 = Clock::now();
  {
    PassRecord record(databank);
    Object items = folder->call("Items").toObject();
    for (int i = 0; i < n; ++i) {
      Object found = items->call("Find", {Variant("[EntryID] = \"" + ids[size_t(i)] + "\"")}).toObject();
      if (!found) continue;
      record.intend(i + 1);
      found->call("Delete");
    }
    record.end();
  }
  t.remove = seconds(t0, Clock::now());
  if (relay) t.removeOut = relay->counted();
  t.left = outlook::store().count(folder->call("EntryID").toString());
  return t;
}

// The part across a round trip; the goal lines it printed.
void acrossARoundTrip(int entries) {
  pellary::testing::RadicaleServer far("bob", "secret");
  if (!far.start()) {
    std::printf("Radicale did not start for the round trip\n");
    std::printf("goal writes within %.1fx of the in-flight loop across a round trip: not met (no server)\n",
                kGoalRatio);
    return;
  }
  pellary::testing::FaultProxy proxy(far.port());
  proxy.setDelay(kOneWay);
  pellary::testing::TempDir standins, bank;
  ::setenv("PELLARY_STANDINS", standins.path().c_str(), 1);
  outlook::closeStore();
  pellary::testing::writeFile(
      standins.path() / "Outlook" / "caldav.conf",
      "url = " + proxy.proxied(far.home()) + "\nuser = " + far.user() + "\npassword = " + far.password() + "\n");
  pellary::testing::writeFile(bank.path() / "bank.mdb", "");
  Object app = automation::createObject(outlook::kApplicationClass);
  Object ns = app->call("GetNamespace", {Variant("MAPI")}).toObject();
  Object folder = ns->call("GetDefaultFolder", {Variant(int32_t(outlook::defaultfolder::Calendar))}).toObject();
  folder->call("Items").toObject()->call("Count");  // the account found before the clock runs

  const int sizes[] = {std::max(8, entries / 4), std::max(8, entries / 2), entries};

  // The loops' own calendars, and their items.
  auto items = [&](const std::string& calendar, int n) {
    std::vector<Item> out;
    for (int i = 0; i < n; ++i) {
      const outlook::Appointment a = entryAppointment(i);
      out.push_back({calendar + a.entryID + ".ics", outlook::newItemText(a), {}});
    }
    return out;
  };
  far.request("MKCALENDAR", far.home() + "inflight/");
  far.request("MKCALENDAR", far.home() + "single/");
  auto timed = [](const std::function<int()>& f, int& failed) {
    const auto t0 = Clock::now();
    failed += f();
    return seconds(t0, Clock::now());
  };
  int failed = 0;
  const int most = outlook::kMostInFlight;
  // At each size the program's passes, then the in-flight loop's PUTs and
  // DELETEs of as many items into a calendar of its own, emptied as the
  // program's is: how the server's own time grows with the size shows in the
  // loop's, measured beside the program's.
  std::vector<PassTimes> program, loop;
  for (int n : sizes) {
    program.push_back(programPasses(folder, n, bank.path() / "bank.mdb"));
    std::vector<Item> multiItems = items(proxy.proxied(far.home()) + "inflight/", n);
    PassTimes l;
    l.write = timed([&] { return plainMulti(multiItems, false, most, far.user(), far.password()); }, failed);
    l.remove = timed([&] { return plainMulti(multiItems, true, most, far.user(), far.password()); }, failed);
    loop.push_back(l);
  }
  std::vector<Item> singleItems = items(proxy.proxied(far.home()) + "single/", entries);
  const double singleWrite =
      timed([&] { return plainMulti(singleItems, false, 1, far.user(), far.password()); }, failed);
  const double singleRemove =
      timed([&] { return plainMulti(singleItems, true, 1, far.user(), far.password()); }, failed);

  const PassTimes& big = program.back();
  const PassTimes& loopBig = loop.back();
  std::printf(
      "caldav across a round trip of %lld ms (Radicale at 127.0.0.1:%d behind a delaying proxy), %d in flight\n",
      2 * static_cast<long long>(kOneWay.count()), far.port(), most);
  for (size_t i = 0; i < program.size(); ++i) {
    std::printf("  program %5d entries: write pass %.3f s (%.2f ms/entry), removal pass %.3f s (%.2f ms/entry)%s\n",
                sizes[i], program[i].write, 1000 * program[i].write / sizes[i], program[i].remove,
                1000 * program[i].remove / sizes[i], program[i].left ? " (entries left!)" : "");
    std::printf("  loop    %5d entries, %d in flight: PUT %.3f s (%.2f ms/entry), DELETE %.3f s (%.2f ms/entry)\n",
                sizes[i], most, loop[i].write, 1000 * loop[i].write / sizes[i], loop[i].remove,
                1000 * loop[i].remove / sizes[i]);
  }
  std::printf("  one request at a time, %d entries: PUT %.3f s, DELETE %.3f s (%d loop requests failed)\n", entries,
              singleWrite, singleRemove, failed);
  const double writeRatio = big.write / loopBig.write, removeRatio = big.remove / loopBig.remove;
  std::printf("  program vs in-flight loop: writes %.2f, removals %.2f; vs one at a time: writes %.2f, removals %.2f\n",
              writeRatio, removeRatio, big.write / singleWrite, big.remove / singleRemove);
  // Time per entry (writes and removals together) at the largest size against the smallest.
  auto growth = [&](const std::vector<PassTimes>& t) {
    return ((t.back().write + t.back().remove) / entries) / ((t.front().write + t.front().remove) / sizes[0]);
  };
  const double programGrowth = growth(program), loopGrowth = growth(loop);
  std::printf("  time per entry, %d against %d entries: program %.2f, in-flight loop %.2f\n", entries, sizes[0],
              programGrowth, loopGrowth);
  bool complete = failed == 0;
  for (const PassTimes& t : program) complete = complete && t.left == 0;
  std::printf("goal writes within %.1fx of the in-flight loop across a round trip (%d PUTs): %s\n", kGoalRatio, entries,
              complete && writeRatio <= kGoalRatio ? "met" : "not met");
  std::printf("goal removals within %.1fx of the in-flight loop across a round trip (%d DELETEs): %s\n", kGoalRatio,
              entries, complete && removeRatio <= kGoalRatio ? "met" : "not met");
  std::printf(
      "goal the program's time per entry grows at most %.1fx as much as the in-flight loop's from %d to %d entries "
      "(%.2f against %.2f): %s\n",
      kGoalGrowth, sizes[0], entries, programGrowth, loopGrowth,
      complete && programGrowth <= kGoalGrowth * loopGrowth ? "met" : "not met");
  outlook::closeStore();
}

// --- over https across a round trip ---------------------------------------------

// The writer against libcurl's own loop, over TLS with connections kept: what
// is left to lose is a request slot waiting, so the goal is tight.
constexpr double kGoalTlsRatio = 1.05;
constexpr int kTlsRounds = 2;

void printOutstanding(const char* who, const DelayRelay::Outstanding& o) {
  std::printf("    %-22s mean %.2f outstanding over %.3f s, at most %d (%d after %.3f s), %d connections opened\n", who,
              o.mean, o.span, o.most, o.most, o.toMost, o.connections);
}

void overTls(int entries) {
  auto notMet = [](const char* why) {
    std::printf("goal writes over https within %.2fx of curl's keep-alive loop with 8 in flight: not met (%s)\n",
                kGoalTlsRatio, why);
  };
  if (!TlsFront::installed()) return notMet("no Apache: scripts/setup.sh installs apache2");
  QuickRadicale server("carol", "secret");
  if (!server.start()) return notMet("Radicale did not start");
  TlsFront front(server);
  if (!front.start()) return notMet("Apache did not start");
  DelayRelay relay(front.port(), kOneWay);
  if (relay.port() == 0) return notMet("no relay");
  const std::string far = "https://127.0.0.1:" + std::to_string(relay.port());
  auto relayed = [&](const std::string& url) { return far + front.hrefOf(url); };

  pellary::testing::TempDir standins, bank;
  ::setenv("PELLARY_STANDINS", standins.path().c_str(), 1);
  outlook::closeStore();
  pellary::testing::writeFile(standins.path() / "Outlook" / "caldav.conf",
                              "url = " + relayed(front.home()) + "\nuser = " + front.user() +
                                  "\npassword = " + front.password() + "\ncafile = " + front.certificateFile() + "\n");
  pellary::testing::writeFile(bank.path() / "bank.mdb", "");
  Object app = automation::createObject(outlook::kApplicationClass);
  Object ns = app->call("GetNamespace", {Variant("MAPI")}).toObject();
  Object folder = ns->call("GetDefaultFolder", {Variant(int32_t(outlook::defaultfolder::Calendar))}).toObject();
  folder->call("Items").toObject()->call("Count");  // the account found before the clock runs

  // How long the server takes, without the relay: one request at a time on a kept connection.
  front.makeCalendar("probe", "probe");
  std::vector<Item> probe;
  for (int i = 0; i < 100; ++i) {
    const outlook::Appointment a = entryAppointment(i);
    probe.push_back({front.home() + "probe/" + a.entryID + ".ics", outlook::newItemText(a), {}});
  }
  int failed = 0;
  auto t0 = Clock::now();
  failed += plainMulti(probe, false, 1, front.user(), front.password(), front.certificateFile());
  const double serverPut = seconds(t0, Clock::now()) / double(probe.size());
  t0 = Clock::now();
  failed += plainMulti(probe, true, 1, front.user(), front.password(), front.certificateFile());
  const double serverDelete = seconds(t0, Clock::now()) / double(probe.size());

  const std::string loopCalendar = front.makeCalendar("loop", "loop");
  CURLM* kept = curl_multi_init();
  const int most = outlook::kMostInFlight;
  std::vector<PassTimes> program, loop;
  for (int r = 0; r < kTlsRounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (r % 2 == 0)) {
        try {
          program.push_back(programPasses(folder, entries, bank.path() / "bank.mdb", &relay));
        } catch (const AppError& e) {
          std::printf("  the program's passes failed: %s\n", e.what());
          curl_multi_cleanup(kept);
          return notMet("the program's passes failed");
        }
        continue;
      }
      std::vector<Item> items;
      for (int i = 0; i < entries; ++i) {
        const outlook::Appointment a = entryAppointment(i);
        items.push_back({relayed(loopCalendar) + a.entryID + ".ics", outlook::newItemText(a), {}});
      }
      PassTimes l;
      relay.startCounting();
      t0 = Clock::now();
      failed += plainMulti(items, false, most, front.user(), front.password(), front.certificateFile(), kept);
      l.write = seconds(t0, Clock::now());
      l.writeOut = relay.counted();
      relay.startCounting();
      t0 = Clock::now();
      failed += plainMulti(items, true, most, front.user(), front.password(), front.certificateFile(), kept);
      l.remove = seconds(t0, Clock::now());
      l.removeOut = relay.counted();
      loop.push_back(l);
    }
  }
  curl_multi_cleanup(kept);

  std::printf(
      "caldav over https across a round trip of %lld ms (Apache with TLS at 127.0.0.1:%d, connections kept, before "
      "Radicale at 127.0.0.1:%d; a relay holding every chunk %lld ms each way), %d entries, %d in flight, %d rounds "
      "(the sides taking turns going first)\n",
      2 * static_cast<long long>(kOneWay.count()), front.port(), server.port(), static_cast<long long>(kOneWay.count()),
      entries, most, kTlsRounds);
  std::printf("  the server without the relay, one request at a time: %.2f ms a PUT, %.2f ms a DELETE\n",
              1000 * serverPut, 1000 * serverDelete);
  double programWrite = 0, programRemove = 0, loopWrite = 0, loopRemove = 0;
  bool complete = failed == 0;
  for (int r = 0; r < kTlsRounds; ++r) {
    const PassTimes &p = program[size_t(r)], &l = loop[size_t(r)];
    std::printf("  round %d: program write pass %.3f s, removal pass %.3f s%s; loop PUT %.3f s, DELETE %.3f s\n", r + 1,
                p.write, p.remove, p.left ? " (entries left!)" : "", l.write, l.remove);
    printOutstanding("program writes:", p.writeOut);
    printOutstanding("program removals:", p.removeOut);
    printOutstanding("loop PUTs:", l.writeOut);
    printOutstanding("loop DELETEs:", l.removeOut);
    programWrite += p.write;
    programRemove += p.remove;
    loopWrite += l.write;
    loopRemove += l.remove;
    complete = complete && p.left == 0;
  }
  auto meanOf = [&](const std::vector<PassTimes>& t, bool writes) {
    double sum = 0;
    for (const PassTimes& p : t) sum += (writes ? p.writeOut : p.removeOut).mean;
    return sum / double(t.size());
  };
  const double writeRatio = programWrite / loopWrite, removeRatio = programRemove / loopRemove;
  std::printf(
      "  program vs loop: writes %.3f s vs %.3f s, %.2fx; removals %.3f s vs %.3f s, %.2fx (%d loop requests failed)\n",
      programWrite, loopWrite, writeRatio, programRemove, loopRemove, removeRatio, failed);
  std::printf("  requests outstanding, time-weighted mean: program writes %.2f, removals %.2f; loop %.2f, %.2f\n",
              meanOf(program, true), meanOf(program, false), meanOf(loop, true), meanOf(loop, false));
  std::printf("goal writes over https within %.2fx of curl's keep-alive loop with %d in flight (%d PUTs a side): %s\n",
              kGoalTlsRatio, most, entries * kTlsRounds, complete && writeRatio <= kGoalTlsRatio ? "met" : "not met");
  std::printf(
      "goal removals over https within %.2fx of curl's keep-alive loop with %d in flight (%d DELETEs a side): %s\n",
      kGoalTlsRatio, most, entries * kTlsRounds, complete && removeRatio <= kGoalTlsRatio ? "met" : "not met");
  outlook::closeStore();
}

// --- a small server: one connection at a time, each closed after its answer -----

constexpr int kSmallEntries = 37;
constexpr int kSmallRounds = 5;
constexpr double kGoalSmallRatio = 1.2;

void onASmallServer() {
  auto notMet = [](const char* why) {
    std::printf(
        "goal writes on a server of one connection at a time and a listen queue of %d: no connection attempt dropped, "
        "within %.1fx of curl --parallel --parallel-max 8: not met (%s)\n",
        SerialFront::kListenQueue, kGoalSmallRatio, why);
  };
  if (std::system("curl --version >/dev/null 2>&1") != 0) return notMet("no curl");
  QuickRadicale server("dave", "secret");
  if (!server.start()) return notMet("Radicale did not start");
  SerialFront front(server.port());
  if (front.port() == 0) return notMet("no server");
  const std::string far = "http://127.0.0.1:" + std::to_string(front.port());
  pellary::testing::TempDir standins, bank, files;
  ::setenv("PELLARY_STANDINS", standins.path().c_str(), 1);
  pellary::testing::writeFile(standins.path() / "Outlook" / "caldav.conf",
                              "url = " + far + server.hrefOf(server.home()) + "mine/\nuser = " + server.user() +
                                  "\npassword = " + server.password() + "\n");
  pellary::testing::writeFile(bank.path() / "bank.mdb", "");
  server.request("MKCALENDAR", server.home() + "mine/");
  server.request("MKCALENDAR", server.home() + "curl/");

  struct Side {
    double seconds = 0;
    long overflows = 0, synRetransmits = 0;
    int written = 0;
  };
  auto counted = [](Side& side, const std::function<void()>& pass) {
    const ListenCounts before = ListenCounts::now();
    const auto t0 = Clock::now();
    pass();
    side.seconds += seconds(t0, Clock::now());
    const ListenCounts after = ListenCounts::now();
    side.overflows += after.overflows - before.overflows;
    side.synRetransmits += after.synRetransmits - before.synRetransmits;
  };
  Side program, loop;
  std::vector<double> roundRatios;
  std::string failure;
  for (int r = 0; r < kSmallRounds && failure.empty(); ++r) {
    const int from = r * kSmallEntries;
    // curl's side: its items as files, one transfer each, from one config.
    const std::filesystem::path config = files.path() / ("round" + std::to_string(r) + ".conf");
    {
      std::string text = "parallel\nparallel-max = 8\nsilent\nuser = \"" + server.user() + ":" + server.password() +
                         "\"\nheader = \"If-None-Match: *\"\nheader = \"Content-Type: text/calendar; "
                         "charset=utf-8\"\nwrite-out = \"%{http_code}\\n\"\n";
      for (int i = from; i < from + kSmallEntries; ++i) {
        const outlook::Appointment a = entryAppointment(i);
        const std::filesystem::path item = files.path() / (a.entryID + ".ics");
        pellary::testing::writeFile(item, outlook::newItemText(a));
        text += "upload-file = \"" + item.string() + "\"\nurl = \"" + far + server.hrefOf(server.home()) + "curl/" +
                a.entryID + ".ics\"\noutput = \"/dev/null\"\n";
      }
      pellary::testing::writeFile(config, text);
    }
    const std::filesystem::path codes = files.path() / ("round" + std::to_string(r) + ".codes");
    const std::string command = "curl -K '" + config.string() + "' > '" + codes.string() + "' 2>&1";
    // The program's side: a store opened afresh, its calendar found, before the clock runs.
    outlook::closeStore();
    Object app = automation::createObject(outlook::kApplicationClass);
    Object ns = app->call("GetNamespace", {Variant("MAPI")}).toObject();
    Object folder = ns->call("GetDefaultFolder", {Variant(int32_t(outlook::defaultfolder::Calendar))}).toObject();
    folder->call("Items").toObject()->call("Count");
    double mine = 0, theirs = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (r % 2 == 0)) {
        const double before = program.seconds;
        counted(program, [&] {
          try {
            PassRecord record(bank.path() / "bank.mdb");
            for (int i = from; i < from + kSmallEntries; ++i) {
              record.intend(i + 1);
              writeEntry(folder, i);
            }
            record.end();
          } catch (const AppError& e) {
            failure = e.what();
          }
        });
        mine = program.seconds - before;
      } else {
        const double before = loop.seconds;
        counted(loop, [&] { (void)std::system(command.c_str()); });
        theirs = loop.seconds - before;
        std::ifstream in(codes);
        for (std::string line; std::getline(in, line);) loop.written += line == "201" ? 1 : 0;
      }
    }
    roundRatios.push_back(theirs > 0 ? mine / theirs : 0);
  }
  program.written =
      int(outlook::store().count(automation::createObject(outlook::kApplicationClass)
                                     ->call("GetNamespace", {Variant("MAPI")})
                                     .toObject()
                                     ->call("GetDefaultFolder", {Variant(int32_t(outlook::defaultfolder::Calendar))})
                                     .toObject()
                                     ->call("EntryID")
                                     .toString()));
  outlook::closeStore();
  if (!failure.empty()) {
    std::printf("  the program's pass failed: %s\n", failure.c_str());
    return notMet("the program's pass failed");
  }
  const int entries = kSmallEntries * kSmallRounds;
  std::printf(
      "caldav on a small server (one connection at a time, each closed after its answer, a listen queue of %d, at "
      "127.0.0.1:%d before Radicale at 127.0.0.1:%d): %d rounds of %d entries, the sides taking turns going first\n",
      SerialFront::kListenQueue, front.port(), server.port(), kSmallRounds, kSmallEntries);
  std::printf(
      "  program: %.3f s (%.3f s a pass), %d of %d entries held; listen queue overflows %ld, handshakes "
      "sent again %ld\n",
      program.seconds, program.seconds / kSmallRounds, program.written, entries, program.overflows,
      program.synRetransmits);
  std::printf(
      "  curl --parallel --parallel-max 8: %.3f s (%.3f s a pass), %d of %d PUTs answered 201; listen queue "
      "overflows %ld, handshakes sent again %ld\n",
      loop.seconds, loop.seconds / kSmallRounds, loop.written, entries, loop.overflows, loop.synRetransmits);
  std::sort(roundRatios.begin(), roundRatios.end());
  const double ratio = loop.seconds > 0 ? program.seconds / loop.seconds : 0;
  std::printf("  program vs curl: %.2fx (rounds: lowest %.2f, median %.2f, highest %.2f); %d connections served\n",
              ratio, roundRatios.front(), roundRatios[roundRatios.size() / 2], roundRatios.back(), front.served());
  const bool met = program.written == entries && loop.written == entries && program.overflows == 0 &&
                   program.synRetransmits == 0 && ratio <= kGoalSmallRatio;
  std::printf(
      "goal writes on a server of one connection at a time and a listen queue of %d: no connection attempt dropped, "
      "within %.1fx of curl --parallel --parallel-max 8 (%d entries a side): %s\n",
      SerialFront::kListenQueue, kGoalSmallRatio, entries, met ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  const bool httpsAlone = argc > 1 && std::strcmp(argv[1], "https") == 0;
  if (argc > 1 && std::strcmp(argv[1], "small") == 0) {
    outlook::registerOutlookClasses();
    onASmallServer();
    return 0;
  }
  if (httpsAlone) {
    --argc;
    ++argv;
  }
  if (argc > 1) kEntries = std::max(kRounds, std::atoi(argv[1]) / kRounds * kRounds);
  if (httpsAlone) {
    outlook::registerOutlookClasses();
    overTls(kEntries);
    return 0;
  }
  pellary::testing::RadicaleServer server;
  if (!server.start()) {
    std::printf("Radicale did not start\n");
    std::printf("goal within %.1fx of the plain loop: not met (no server)\n", kGoalRatio);
    return 0;
  }
  pellary::testing::TempDir standins;
  ::setenv("PELLARY_STANDINS", standins.path().c_str(), 1);
  pellary::testing::writeFile(
      standins.path() / "Outlook" / "caldav.conf",
      "url = " + server.home() + "\nuser = " + server.user() + "\npassword = " + server.password() + "\n");
  outlook::registerOutlookClasses();
  Object app = automation::createObject(outlook::kApplicationClass);
  Object ns = app->call("GetNamespace", {Variant("MAPI")}).toObject();
  Object folder = ns->call("GetDefaultFolder", {Variant(int32_t(outlook::defaultfolder::Calendar))}).toObject();

  // The plain loop's own calendar, and its one handle.
  const std::string plain = server.home() + "plain/";
  CURL* curl = curl_easy_init();
  auto request = [&](const char* method, const std::string& url, const std::string& body,
                     const std::vector<const char*>& headers) {
    curl_slist* list = nullptr;
    for (const char* h : headers) list = curl_slist_append(list, h);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_USERNAME, server.user().c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    return status;
  };
  request("MKCALENDAR", plain, "", {});

  double standIn = 0, loop = 0;
  int failed = 0;
  std::vector<double> roundRatios;
  for (int r = 0; r < kRounds; ++r) {
    const int from = kEntries / kRounds * r, to = kEntries / kRounds * (r + 1);
    // The same items, made ready before the clock runs.
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = from; i < to; ++i) {
      const outlook::Appointment a = entryAppointment(i);
      texts.emplace_back(plain + a.entryID + ".ics", outlook::newItemText(a));
    }
    double mine = 0, theirs = 0;
    for (int side = 0; side < 2; ++side) {
      const auto t0 = Clock::now();
      if ((side == 0) == (r % 2 == 0)) {
        for (int i = from; i < to; ++i) writeEntry(folder, i);
        mine = seconds(t0, Clock::now());
      } else {
        for (const auto& [url, text] : texts)
          if (request("PUT", url, text, {"If-None-Match: *", "Content-Type: text/calendar; charset=utf-8"}) != 201)
            ++failed;
        theirs = seconds(t0, Clock::now());
      }
    }
    standIn += mine;
    loop += theirs;
    roundRatios.push_back(theirs > 0 ? mine / theirs : 0);
  }
  curl_easy_cleanup(curl);

  const size_t written = outlook::store().count(folder->call("EntryID").toString());
  std::printf(
      "caldav: %d entries PUT on Radicale at 127.0.0.1:%d by each side (stand-in holds %zu; %d plain PUTs failed)\n",
      kEntries, server.port(), written, failed);
  const double ratio = loop > 0 ? standIn / loop : 0;
  std::printf("stand-in %.3f s (%.0f entries/s), plain libcurl loop %.3f s (%.0f entries/s), ratio %.2f\n", standIn,
              kEntries / standIn, loop, kEntries / loop, ratio);
  std::sort(roundRatios.begin(), roundRatios.end());
  std::printf(
      "stand-in vs plain loop round by round (%d rounds, the sides taking turns going first): lowest %.2f, "
      "median %.2f, highest %.2f\n",
      kRounds, roundRatios.front(), roundRatios[roundRatios.size() / 2], roundRatios.back());
  const bool complete = failed == 0 && written == size_t(kEntries);
  std::printf("goal within %.1fx of the plain loop (%d PUTs a side): %s\n", kGoalRatio, kEntries,
              complete && loop > 0 && ratio <= kGoalRatio ? "met" : "not met");
  outlook::closeStore();

  acrossARoundTrip(kEntries);
  overTls(kEntries);
  onASmallServer();
  return 0;
}
