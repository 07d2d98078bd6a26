// Keys as a keyboard sends them: each to the widget with the focus, the way a
// user walks a window with Tab, the arrows, Space and Return.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <string>
#include <vector>

#include "tests/writers/series3/brindle_driver.h"
#include "writers/pages/psion_agenda_page.h"

namespace pellary::testing {

// A key to the widget with the focus.
inline void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "nothing has the focus";
  QTest::keyClick(focus, Qt::Key(key), modifiers);
}

// Tabs from the focused widget until target has the focus, its window in
// front first; false when a whole round of the window's tab chain never
// reaches it.
inline bool tabTo(QWidget* target) {
  QWidget* window = target->window();
  if (!window->isActiveWindow()) {
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 2000)) return false;
  }
  for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
  }
  if (QApplication::focusWidget() != target) return false;
  QApplication::processEvents();  // the user looks before the next key
  return true;
}

// A key that opens a modal dialog arrives through the event queue, as the
// window system delivers it: the dialog's own loop then takes the walk's keys
// the way it takes a user's, not nested inside the test's own key press.
// Returns once done holds.
template <class F>
bool keyThenWait(Qt::Key k, F done) {
  QWidget* w = QApplication::focusWidget();
  QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier, " "));
  QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, k, Qt::NoModifier, " "));
  return QTest::qWaitFor(done, 15000);
}

inline std::vector<std::string> listTexts(QDialog* d) {
  std::vector<std::string> out;
  auto* list = d->findChild<QListWidget*>("lstFiles");
  for (int i = 0; list && i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}
inline bool listShows(QDialog* d, const std::vector<std::string>& expected) { return listTexts(d) == expected; }

// An agenda page's device file dialog by keys: Space on Select... opens it on
// C:, Tab to its list and Return enter Documents, Tab to the name box, the
// file's name typed and Return choose it. Returns what Documents listed.
inline std::vector<std::string> pickAgendaByKeys(PsionAgendaPage& page, const std::string& file,
                                                 const std::vector<std::string>& documents) {
  std::vector<std::string> seen;
  whenModal([](QDialog* d) { return listShows(d, {"Documents"}); },
            [&](QDialog* d) {
              ASSERT_TRUE(tabTo(d->findChild<QListWidget*>("lstFiles")));
              press(Qt::Key_Return);
              whenModal([documents](QDialog* d2) { return listShows(d2, documents); },
                        [&](QDialog* d2) {
                          seen = listTexts(d2);
                          auto* name = d2->findChild<QLineEdit*>("txtFileName");
                          ASSERT_TRUE(tabTo(name));
                          QTest::keyClicks(name, QString::fromStdString(file));
                          press(Qt::Key_Return);
                        });
            });
  EXPECT_TRUE(tabTo(page.cmdSelectAgnFile));
  EXPECT_TRUE(keyThenWait(Qt::Key_Space, [&] { return !page.txtAgendaName->text().isEmpty(); }));
  return seen;
}

}  // namespace pellary::testing
