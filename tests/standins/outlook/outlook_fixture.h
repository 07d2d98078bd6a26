// The Outlook stand-in driven as the writer drives it, over a private stand-in folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "platform/oledate.h"
#include "standins/outlook/outlook_automation.h"
#include "standins/outlook/outlook_store.h"
#include "support/fixtures.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

inline constexpr long kObjectChanged = -2147221239;
using Object = std::shared_ptr<Dispatch>;
using pellary::testing::errorOf;
using pellary::testing::readFile;
using pellary::testing::writeFile;

inline std::shared_ptr<Dispatch> obj(const Variant& v) { return v.toObject(); }

// The description of the error a call raises; empty when it returns.
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.description();
  }
  return {};
}

inline void put(const std::shared_ptr<Dispatch>& o, const char* name, Variant v) { o->put(name, std::move(v)); }

class OutlookTest : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    closeStore();
    registerOutlookClasses();
  }
  // The display hook is cleared here because tests set it with lambdas that capture their own
  // locals by reference, and those locals are gone once the test ends.
  void TearDown() override {
    closeStore();
    session().onDisplay = nullptr;
    automation::unregisterBuiltinClass(kApplicationClass);
    IsolatedEnvTest::TearDown();
  }
  // Each call creates a new application object and asks it for the MAPI namespace.
  Object nameSpace() {
    Object app = automation::createObject(kApplicationClass);
    return obj(app->call("GetNamespace", {Variant("MAPI")}));
  }
  Object calendar() { return obj(nameSpace()->call("GetDefaultFolder", {Variant(int32_t(defaultfolder::Calendar))})); }
  // An entry as the Outlook writer saves it; the end is the day after the start unless given.
  static Object addAllDay(const Object& folder, const std::string& subject, double start, double end = 0,
                          const std::string& body = "") {
    // The new item comes from the folder's Items collection and is kept only once Save is called
    // below.
    Object item = obj(obj(folder->call("Items"))->call("Add"));
    put(item, "Subject", subject);
    put(item, "Body", body);
    put(item, "Categories", "Pellary Almoner dates");
    put(item, "AllDayEvent", true);
    put(item, "Start", Variant::date(start));
    // A missing or non-later end makes the item last one day: for example, start day(2027, 3, 1)
    // with end 0 gives end day(2027, 3, 2).
    put(item, "End", Variant::date(end > start ? end : start + 1));
    put(item, "ReminderSet", false);
    item->call("Save");
    return item;
  }
  // Returns a null object when nothing matches, which is why callers test the result before using
  // it.
  static Object findFirst(const Object& folder, const std::string& filter) {
    return obj(obj(folder->call("Items"))->call("Find", {Variant(filter)}));
  }
  // Gives midnight of that civil day as an OLE date, so adding 1 moves to the next day.
  static double day(int y, int m, int d) { return oleFromCivil(y, m, d); }
};

}  // namespace pellary::standins::outlook
