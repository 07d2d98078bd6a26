#include "shell/program.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "core/gui/plain_text.h"
#include "core/gui/qt_messages.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "shell/reporter.h"
#include "shell/start.h"

namespace pellary {

bool deliverGuarded(const std::function<bool()>& deliver) {
  try {
    return deliver();
  } catch (const ProgramEnded&) {
    throw;
  } catch (...) {
    currentError() = describeCurrentException();
    reportError(currentError().number, "Pelmon", {});
  }
}

namespace {
// The one guard over every slot: Qt must never see an exception.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    return deliverGuarded([&] { return QApplication::notify(receiver, event); });
  }
};
}  // namespace

int runPelmon(int argc, char** argv) {
  std::string commandLine = commandLineText(argc, argv);
  // A scheduled run may have no display, or one no server answers (cron and
  // ssh often carry a DISPLAY of a session long gone): Qt would end the
  // process for it, so the display is asked first. Without one an update
  // run's windows live offscreen, and no message waits for a click that no
  // one can give.
  if (!platform::displayAnswers()) {
    // Only a timed or on-demand update may run without one: a wizard there
    // would wait for ever where no one sees it, and hold the program folder.
    if (!Bmm_RunModeFromCommandLine(commandLine).updateRun) {
      std::fputs(kNoDisplayText, stderr);
      return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setUnattendedRun(environmentIsUnattended());
  int qtArgc = 1;
  GuardedApplication app(qtArgc, argv);
  showTextAsWritten(app);
  installErrorReporter();
  installQtMessagePresenter();
  bool keepRunning = Main(commandLine);
  // A silent run lives as long as a window it opened stays open.
  if (!keepRunning && QApplication::topLevelWidgets().isEmpty()) return 0;
  bool anyVisible = false;
  for (QWidget* w : QApplication::topLevelWidgets()) anyVisible = anyVisible || w->isVisible();
  if (!anyVisible) return 0;
  return app.exec();
}

}  // namespace pellary
