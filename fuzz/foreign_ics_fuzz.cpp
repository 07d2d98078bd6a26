// Fuzzes what the Outlook stand-in does with an item another program put in
// its folder: any text is read or passed over, a calendar splits per UID, and
// a change written into a foreign item reads back as an item with the title
// given, compared as the program compares titles (control characters left
// out: a title that differs from the item's only in those leaves it as it is).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <libical/ical.h>

#include "standins/outlook/ical_item.h"
#include "standins/outlook/outlook_store.h"

using namespace pellary::standins::outlook;

// libical writes a warning to stderr for most malformed inputs. Its writes
// go through the stdio stream, so that stream is pointed at /dev/null;
// libFuzzer's own output (a stream it took at start) and the sanitizers'
// reports (written to descriptor 2) still show.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libical keeps its scratch buffers in a ring across calls; an input that
  // ends with more taken than given back sends libFuzzer looking for leaks
  // over the whole heap, so the ring is emptied after each input.
  struct EmptyRing {
    ~EmptyRing() { icalmemory_free_ring(); }
  } emptyRing;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)splitCalendar(text);
  Appointment read;
  if (!readItem(text, read)) return 0;
  Appointment mine = read;
  mine.subject = "Changed\r\nline";
  mine.reminderSet = !read.reminderSet;
  const std::string changed = changedItemText(text, mine, read);
  Appointment again;
  if (!readItem(changed, again)) std::abort();
  for (const std::string& what : differences(again, mine))
    if (what == "Subject") std::abort();
  return 0;
}
