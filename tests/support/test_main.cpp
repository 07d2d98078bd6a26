// Test entry: ends of the program become ProgramEnded exceptions, and a Qt
// application exists for the widget tests (offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/errors.h"
#include "support/fixtures.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("PELLARY_TEST_BIN")) setenv("PELLARY_TEST_BIN", PELLARY_TEST_BIN_DIR, 1);
  // Short dates follow the locale: the suite starts from the C locale's
  // day-first dates whatever the machine's, and a test that wants another sets it.
  setenv("LC_ALL", "C.UTF-8", 1);
  // No test puts a launcher in the menu or on the desktop of the user who
  // runs the tests, even one that installs outside the isolated folders.
  pellary::testing::TempDir launcherData;
  setenv("PELLARY_LAUNCHER_DATA_HOME", launcherData.path().c_str(), 1);
  pellary::testing::TempDir desktop;
  setenv("PELLARY_DESKTOP_DIR", desktop.path().c_str(), 1);
  setenv("PELLARY_GIO", "true", 1);
  QApplication app(argc, argv);
  pellary::setEndHandler([](int code) { throw pellary::ProgramEnded{code}; });
  return RUN_ALL_TESTS();
}
