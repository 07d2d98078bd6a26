#include <gtest/gtest.h>

#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/gui/check_list.h"
#include "core/gui/look.h"
#include "core/gui/plain_text.h"
#include "platform/text/collation.h"
#include "support/fixtures.h"

namespace pellary {
namespace {

// The summary's rows as the user sorts them by a header.
class CheckListSort : public ::testing::Test {
 protected:
  void SetUp() override {
    widget.setColumnCount(3);
    const PreviewRow rows[] = {
        {"P1", "Add", {"02/01/2027", "\xc3\x96sterreich day"}},
        {"P2", "Remove", {"15/12/2026", "oman day"}},
        {"P3", "Add", {"01/02/2027", "Zypern day"}},
        {"P4", "Change", {"02/01/2027", "Oman day"}},  // ties P2 by name, P1 by date
        {"P5", "Add", {"not a date", "\xc3\xa9t\xc3\xa9"}},
    };
    for (const PreviewRow& r : rows) list.addRow(r);
  }
  std::vector<std::string> order() const {
    std::vector<std::string> keys;
    for (int i = 0; i < list.rowCount(); ++i) keys.push_back(list.row(i).key);
    return keys;
  }
  testing::ScopedLocale locale{"C"};
  QTreeWidget widget;
  QtCheckList list{&widget, 1};
};

TEST_F(CheckListSort, DatesByDayNamesAsTheProgramSortsThemTiesKeepTheirPlace) {
  list.sort(2, Qt::AscendingOrder);
  EXPECT_EQ(order(), (std::vector<std::string>{"P5", "P2", "P4", "P1", "P3"}));
  list.sort(2, Qt::DescendingOrder);
  EXPECT_EQ(order(), (std::vector<std::string>{"P3", "P1", "P2", "P4", "P5"}));
  // Dates compare as days; a text that is no date compares as a name.
  list.sort(1, Qt::AscendingOrder);
  EXPECT_EQ(order().front(), "P2");
  EXPECT_EQ(order()[3], "P3");
}

// The dates the rows show in a month-first or year-first locale sort as days too.
TEST(CheckListDates, SortAsDaysInTheUsersForm) {
  const struct {
    const char* locale;
    std::vector<std::string> dates;  // 15 Dec 2026, 2 Jan 2027, 1 Feb 2027
  } cases[] = {{"en_US.UTF-8", {"12/15/2026", "01/02/2027", "02/01/2027"}},
               {"sv_SE.UTF-8", {"2026-12-15", "2027-01-02", "2027-02-01"}},
               {"de_DE.UTF-8", {"15.12.2026", "02.01.2027", "01.02.2027"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    if (!testing::localeInstalled(c.locale))
      GTEST_SKIP() << "the locale " << c.locale << " is not installed (scripts/setup.sh installs locales-all)";
    testing::ScopedLocale locale(c.locale);
    QTreeWidget widget;
    widget.setColumnCount(3);
    QtCheckList list{&widget, 1};
    list.addRow({"P3", "Add", {c.dates[2], "c"}});
    list.addRow({"P1", "Add", {c.dates[0], "a"}});
    list.addRow({"P2", "Add", {c.dates[1], "b"}});
    list.sort(1, Qt::AscendingOrder);
    std::vector<std::string> keys;
    for (int i = 0; i < list.rowCount(); ++i) keys.push_back(list.row(i).key);
    EXPECT_EQ(keys, (std::vector<std::string>{"P1", "P2", "P3"}));
  }
}

// A row whose text changes sorts by its new text, not the one it had at the last sort.
TEST_F(CheckListSort, AChangedTextSortsByItsNewValue) {
  list.sort(2, Qt::AscendingOrder);
  list.item(0)->setText(2, "Zz last");
  list.sort(2, Qt::AscendingOrder);
  EXPECT_EQ(order().back(), "P5");
}

// Qt's own sort of the widget gives the same order as the list's.
TEST_F(CheckListSort, TheWidgetsOwnSortAgrees) {
  for (int column : {1, 2})
    for (Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      list.sort(column, direction);
      const std::vector<std::string> mine = order();
      widget.sortItems(column, direction);
      EXPECT_EQ(order(), mine) << column << " " << int(direction);
    }
}

// Sorting keeps the row the user is on, and the tick of every row.
TEST_F(CheckListSort, TheCurrentRowAndTheTicksStay) {
  list.item(2)->setCheckState(0, Qt::Unchecked);
  widget.setCurrentItem(list.item(2));
  list.sort(2, Qt::DescendingOrder);
  EXPECT_EQ(QtCheckList::keyOf(widget.currentItem()), "P3");
  EXPECT_EQ(list.item(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(list.rowCount(), 5);
}

// An unticked row is greyed, yet its text still reads at 4.5:1 on the
// list's background, on a light palette and a dark one.
TEST_F(CheckListSort, AnUntickedRowIsGreyYetReadable) {
  for (bool dark : {false, true}) {
    QPalette p = widget.palette();
    p.setColor(QPalette::Active, QPalette::Base, dark ? QColor(30, 30, 30) : Qt::white);
    p.setColor(QPalette::Active, QPalette::Text, dark ? Qt::white : Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, dark ? QColor(80, 80, 80) : QColor(190, 190, 190));
    widget.setPalette(p);
    list.addRow({dark ? "P7" : "P6", "Remove", {"03/01/2027", "Unticked day"}, false});
    const QColor shown = list.item(list.rowCount() - 1)->foreground(1).color();
    EXPECT_NE(shown, p.color(QPalette::Active, QPalette::Text)) << "an unticked row looks unticked";
    EXPECT_GE(contrastRatio(shown, p.color(QPalette::Active, QPalette::Base)), kTextContrast) << dark;
  }
}

// A list longer than a handful, whose names share their first bytes (and
// more) and differ in case, accents or only after a long common start, with
// equal names and equal days among them: every header sorts it as the
// program compares names and days, equal rows in the order they had.
TEST(CheckListSortMany, NamesAndDaysInTheProgramsOrderEqualRowsInTheirOwn) {
  const std::vector<std::string> names = {"Public holiday in the north",
                                          "public holiday in the north",
                                          "Public holiday in the n\xc3\xb6rth",
                                          "Public holiday in the northern isles",
                                          "Public holiday",
                                          "Public",
                                          "P",
                                          "",
                                          "Zypern day",
                                          "\xc3\x96sterreich day",
                                          "oman day",
                                          "Oman day",
                                          "\xff not text"};
  std::vector<PreviewRow> rows;
  for (int i = 0; i < 120; ++i) {
    const int day = 1 + (i * 7) % 28, month = 1 + (i * 5) % 12, year = 2026 + i % 3;
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", day, month, year);
    rows.push_back({"K" + std::to_string(i), "Add", {date, names[size_t(i * 11) % names.size()]}});
  }
  auto dayOf = [](const std::string& d) { return d.substr(6, 4) + d.substr(3, 2) + d.substr(0, 2); };
  for (int column : {1, 2})
    for (Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      QTreeWidget widget;
      widget.setColumnCount(3);
      QtCheckList list(&widget, 1);
      for (const PreviewRow& r : rows) list.addRow(r);
      list.sort(column, direction);

      std::vector<PreviewRow> expected = rows;
      auto less = [&](const PreviewRow& a, const PreviewRow& b) {
        const std::string& x = a.subItems[size_t(column - 1)];
        const std::string& y = b.subItems[size_t(column - 1)];
        return column == 1 ? dayOf(x) < dayOf(y) : platform::text::compareNames(x, y) < 0;
      };
      if (direction == Qt::AscendingOrder)
        std::stable_sort(expected.begin(), expected.end(), less);
      else
        std::stable_sort(expected.begin(), expected.end(), [&](auto& a, auto& b) { return less(b, a); });
      std::vector<std::string> want, got;
      for (const PreviewRow& r : expected) want.push_back(r.key);
      for (int i = 0; i < list.rowCount(); ++i) got.push_back(list.row(i).key);
      EXPECT_EQ(got, want) << "column " << column << (direction == Qt::AscendingOrder ? " up" : " down");
    }
}

// A dates row in words: what happens to which event on which day.
TEST(CheckListDates, ARowSaysWhatHappensToWhichEvent) {
  const struct {
    PreviewRow row;
    const char* says;
  } cases[] = {
      {{"P1", "Add", {"02/01/2027", "Oman day"}}, "Add: Oman day on 02/01/2027"},
      {{"P2", "Remove", {"15/12/2026", "Zypern day"}}, "Remove: Zypern day on 15/12/2026"},
      {{"P3", "Change", {"01/02/2027", "Harbour festival"}},
       "Change: Harbour festival is updated and now falls on 01/02/2027"},
      {{"P4", " ", {"01/02/2027", "Other"}}, "Other on 01/02/2027"},
  };
  QTreeWidget widget;
  widget.setColumnCount(3);
  QtCheckList list{&widget, 1};
  list.describeRows(datesRowText);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(datesRowText(c.row), c.says);
    list.addRow(c.row);
    QTreeWidgetItem* item = list.find(c.row.key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->data(0, Qt::AccessibleTextRole).toString(), c.says);
    // The tip shows a title as it is, markup or not.
    EXPECT_EQ(item->toolTip(2), plainTip(QString(c.says)));
  }
}

}  // namespace
}  // namespace pellary
