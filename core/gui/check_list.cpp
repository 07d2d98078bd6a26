#include "core/gui/check_list.h"

#include <QAccessible>
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPalette>
#include <QShortcut>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gui/look.h"
#include "core/gui/plain_text.h"
#include "platform/oledate.h"
#include "platform/text/collation.h"

namespace pellary {

namespace {

constexpr int kSortRole = Qt::UserRole + 2;

// A date key (yyyymmdd)'s digits as a number; false when it holds anything else.
bool dayNumber(const QString& key, uint64_t& day) {
  day = 0;
  for (QChar c : key) {
    if (c < u'0' || c > u'9') return false;
    day = day * 10 + uint64_t(c.unicode() - u'0');
  }
  return key.size() == 8;
}

// A row sorts by its column's sort key when it has one (dates), else by the
// text as names sort everywhere in the program. Each column's keys are
// worked out once and kept until its text changes: a sort compares each row
// many times.
class ListRow : public QTreeWidgetItem {
 public:
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const auto* row = dynamic_cast<const ListRow*>(&other);
    if (!row) {
      const QVariant mine = data(column, kSortRole), theirs = other.data(column, kSortRole);
      if (mine.isValid() && theirs.isValid()) return mine.toString() < theirs.toString();
      return platform::text::compareNames(text(column).toStdString(), other.text(column).toStdString()) < 0;
    }
    return before(*this, *row, column);
  }

  // The order of two rows by a column: by day when both hold dates, else as names.
  static bool before(const ListRow& a, const ListRow& b, int column) {
    const Keys& mine = a.keys(column);
    const Keys& theirs = b.keys(column);
    if (mine.dated && theirs.dated) return mine.day < theirs.day;
    return a.nameKey(column) < b.nameKey(column);
  }

  // The row's day in the column (yyyymmdd as a number), nullptr when it holds no date.
  const uint64_t* day(int column) const {
    const Keys& k = keys(column);
    return k.dated ? &k.day : nullptr;
  }

  // The column's text as a collation key: byte order is name order.
  const std::string& nameKey(int column) const {
    Keys& k = slot(column);
    if (!k.named) {
      k.name = platform::text::nameSortKey(text(column).toStdString());
      k.named = true;
    }
    return k.name;
  }

  void setData(int column, int role, const QVariant& value) override {
    if (column >= 0 && size_t(column) < keys_.size() &&
        (role == Qt::DisplayRole || role == Qt::EditRole || role == kSortRole))
      keys_[size_t(column)] = Keys{};
    QTreeWidgetItem::setData(column, role, value);
  }

 private:
  struct Keys {
    bool known = false, dated = false, named = false;
    uint64_t day = 0;
    std::string name;
  };
  Keys& slot(int column) const {
    if (column < 0) column = 0;
    if (size_t(column) >= keys_.size()) keys_.resize(size_t(column) + 1);
    return keys_[size_t(column)];
  }
  const Keys& keys(int column) const {
    Keys& k = slot(column);
    if (!k.known) {
      const QVariant date = data(column, kSortRole);
      k.known = true;
      k.dated = date.isValid() && dayNumber(date.toString(), k.day);
    }
    return k;
  }
  mutable std::vector<Keys> keys_;
};

// A row's place in a sort: the key's first eight bytes inline, so that most
// comparisons read only this array, and the whole key in one buffer beside.
// Following each row's own keys instead costs a miss in the cache per
// comparison once the list outgrows it.
struct SortEntry {
  uint64_t head = 0;
  size_t offset = 0, length = 0;
  ListRow* row = nullptr;
};

uint64_t headOf(std::string_view key) {
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < key.size() ? uint8_t(key[i]) : 0u);
  return head;
}

// Fills `entries` with the column's keys: by day when every row holds a
// date, as names when none does. A column of both (the list's own
// comparison, by day or as names pair by pair) returns false.
bool sortEntries(const std::vector<ListRow*>& rows, int column, std::vector<SortEntry>& entries, std::string& names) {
  size_t dated = 0;
  for (const ListRow* row : rows)
    if (row->day(column)) ++dated;
  if (dated != 0 && dated != rows.size()) return false;
  entries.reserve(rows.size());
  for (ListRow* row : rows) {
    SortEntry e;
    e.row = row;
    if (dated) {
      e.head = *row->day(column);
    } else {
      const std::string& key = row->nameKey(column);
      e.head = headOf(key);
      e.offset = names.size();
      e.length = key.size();
      names += key;
    }
    entries.push_back(e);
  }
  return true;
}

// A date in the user's short date form (as the lists show them) sorts as yyyymmdd.
QVariant dateSortKey(const QString& text) {
  double date = 0;
  if (!platform::readShortDate(text.toStdString(), date)) return {};
  const platform::CivilDateTime c = platform::civilFromOle(date);
  return QString::asprintf("%04d%02d%02d", c.year, c.month, c.day);
}

// The view tells only of changed data when a tick changes, which no screen
// reader announces: the row's tick cell says its checked state changed.
void tellTickChanged(QTreeWidget* widget, QTreeWidgetItem* item) {
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(widget);
  QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
  const int row = widget->indexOfTopLevelItem(item);
  if (!table || row < 0) return;
  QAccessibleInterface* cell = table->cellAt(row, 0);
  if (!cell) return;
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(cell, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

QString datesRowText(const PreviewRow& row) {
  const QString kind = QString::fromStdString(row.text).trimmed();
  const QString date = row.subItems.size() > 0 ? QString::fromStdString(row.subItems[0]) : QString();
  const QString title = row.subItems.size() > 1 ? QString::fromStdString(row.subItems[1]) : QString();
  // A change writes the event again as it now reads: the day shown is its day from now on.
  if (kind == "Change") return "Change: " + title + " is updated and now falls on " + date;
  if (kind == "Add") return "Add: " + title + " on " + date;
  if (kind == "Remove") return "Remove: " + title + " on " + date;
  return title + " on " + date;
}

QtCheckList::QtCheckList(QTreeWidget* widget, int firstGreyColumn, bool ticks)
    : widget_(widget), firstGrey_(firstGreyColumn), ticks_(ticks) {
  widget_->setRootIsDecorated(false);
  // Every row is one line: the view need not measure each of thousands.
  widget_->setUniformRowHeights(true);
  // Sorting happens only when the user clicks a header, which must stay clickable.
  widget_->setSortingEnabled(false);
  widget_->header()->setSectionsClickable(true);
  QObject::connect(widget_, &QTreeWidget::itemChanged, widget_, [this](QTreeWidgetItem* item, int column) {
    if (filling_ || column != 0) return;
    bool on = ticked(item);
    // The tick is the only change the list reports once.
    if (item->data(0, kKeyRole + 1).toBool() == on) return;
    item->setData(0, kKeyRole + 1, on);
    tellTickChanged(widget_, item);
    if (tick_) tick_(item, on);
  });
}

void QtCheckList::sort(int column, Qt::SortOrder order) {
  // The header holds the sort column that rows compare by, and shows it.
  widget_->header()->setSortIndicator(column, order);
  widget_->header()->setSortIndicatorShown(true);
  describeOrder();
  std::vector<ListRow*> rows;
  rows.reserve(size_t(rowCount()));
  for (int i = 0; i < rowCount(); ++i) {
    auto* row = dynamic_cast<ListRow*>(item(i));
    if (!row) {
      widget_->sortItems(column, order);
      return;
    }
    rows.push_back(row);
  }
  // Sorted beside the list and put back at once: the list need not move a
  // row, nor the view follow, at every comparison. Equal rows keep their order.
  const bool ascending = order == Qt::AscendingOrder;
  std::vector<SortEntry> entries;
  std::string names;
  if (sortEntries(rows, column, entries, names)) {
    const std::string_view all(names);
    auto less = [all](const SortEntry& a, const SortEntry& b) {
      if (a.head != b.head) return a.head < b.head;
      return all.substr(a.offset, a.length) < all.substr(b.offset, b.length);
    };
    if (ascending)
      std::stable_sort(entries.begin(), entries.end(), less);
    else
      std::stable_sort(entries.begin(), entries.end(),
                       [&less](const SortEntry& a, const SortEntry& b) { return less(b, a); });
    for (size_t i = 0; i < entries.size(); ++i) rows[i] = entries[i].row;
  } else if (ascending) {
    std::stable_sort(rows.begin(), rows.end(),
                     [column](const ListRow* a, const ListRow* b) { return ListRow::before(*a, *b, column); });
  } else {
    std::stable_sort(rows.begin(), rows.end(),
                     [column](const ListRow* a, const ListRow* b) { return ListRow::before(*b, *a, column); });
  }
  QTreeWidgetItem* current = widget_->currentItem();
  const QList<QTreeWidgetItem*> selected = widget_->selectedItems();
  filling_ = true;
  widget_->invisibleRootItem()->takeChildren();
  widget_->addTopLevelItems(QList<QTreeWidgetItem*>(rows.begin(), rows.end()));
  if (current) widget_->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* i : selected) i->setSelected(true);
  filling_ = false;
}

void QtCheckList::clear() {
  filling_ = true;
  widget_->clear();
  filling_ = false;
}

void QtCheckList::addRow(const PreviewRow& row) {
  filling_ = true;
  auto* item = new ListRow();
  item->setText(0, QString::fromStdString(row.text));
  for (size_t i = 0; i < row.subItems.size(); ++i) {
    const QString text = QString::fromStdString(row.subItems[i]);
    item->setText(int(i) + 1, text);
    if (QVariant key = dateSortKey(text); key.isValid()) item->setData(int(i) + 1, kSortRole, key);
  }
  item->setData(0, kKeyRole, QString::fromStdString(row.key));
  if (describe_) {
    const QString text = describe_(row);
    item->setData(0, Qt::AccessibleTextRole, text);
    for (int c = 0; c < widget_->columnCount(); ++c) item->setToolTip(c, plainTip(text));
  }
  if (ticks_) {
    item->setData(0, kKeyRole + 1, row.checked);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    colour(item);
  }
  // Whole before it joins the list: a row changed once shown tells the view
  // of each change.
  widget_->addTopLevelItem(item);
  filling_ = false;
}

void QtCheckList::sortFromKeyboard(const std::function<void(int)>& columnClick) {
  QStringList keys;
  QList<QAction*> actions;
  for (int c = 0; c < widget_->columnCount() && c < 9; ++c) {
    const QString header = widget_->headerItem()->text(c);
    auto* a = new QAction("Sort by " + header, widget_);
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + c)));
    a->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(a, &QAction::triggered, widget_, [columnClick, c] { columnClick(c); });
    widget_->addAction(a);
    actions << a;
    keys << "Ctrl+" + QString::number(c + 1) + " sorts by " + header;
  }
  // A right click lists the same choices; so do the Menu key and Shift+F10,
  // which a view left to itself would not answer.
  widget_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto popup = [w = widget_, actions] {
    QRect at = w->visualItemRect(w->currentItem());
    if (!at.isValid()) at = QRect(QPoint(0, 0), QSize(1, 1));
    QMenu::exec(actions, w->viewport()->mapToGlobal(at.bottomLeft()), nullptr, w);
    // The focus comes back to the list the menu was opened from.
    if (!w->window()->isActiveWindow()) w->window()->activateWindow();
    w->setFocus(Qt::PopupFocusReason);
  };
  for (const QKeySequence& k : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)})
    new QShortcut(k, widget_, popup, Qt::WidgetShortcut);
  sortKeys_ = keys.join("; ") + "; the Menu key lists these.";
  describeOrder();
}

void QtCheckList::describeOrder() {
  if (sortKeys_.isEmpty()) return;
  QString text = sortKeys_;
  const QHeaderView* header = widget_->header();
  if (header->isSortIndicatorShown()) {
    const int column = header->sortIndicatorSection();
    text += " Sorted by " + widget_->headerItem()->text(column) +
            (header->sortIndicatorOrder() == Qt::AscendingOrder ? ", ascending." : ", descending.");
  }
  widget_->setAccessibleDescription(text);
}

int QtCheckList::rowCount() const { return widget_->topLevelItemCount(); }

QTreeWidgetItem* QtCheckList::item(int index) const { return widget_->topLevelItem(index); }

PreviewRow QtCheckList::row(int index) const {
  QTreeWidgetItem* i = item(index);
  PreviewRow r;
  if (!i) return r;
  r.key = keyOf(i);
  r.text = i->text(0).toStdString();
  for (int c = 1; c < widget_->columnCount(); ++c) r.subItems.push_back(i->text(c).toStdString());
  r.checked = !ticks_ || ticked(i);
  return r;
}

QTreeWidgetItem* QtCheckList::find(const std::string& key) const {
  for (int i = 0; i < rowCount(); ++i)
    if (keyOf(item(i)) == key) return item(i);
  return nullptr;
}

void QtCheckList::colour(QTreeWidgetItem* item) const {
  const QPalette& p = widget_->palette();
  // An unticked row is grey, yet still readable.
  QColor c = ticked(item) ? p.color(QPalette::Active, QPalette::Text) : readableGrey(p);
  bool was = filling_;
  const_cast<QtCheckList*>(this)->filling_ = true;
  for (int col = firstGrey_; col < widget_->columnCount(); ++col) item->setForeground(col, c);
  const_cast<QtCheckList*>(this)->filling_ = was;
}

std::string QtCheckList::keyOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, kKeyRole).toString().toStdString() : std::string();
}
bool QtCheckList::ticked(const QTreeWidgetItem* item) { return item && item->checkState(0) == Qt::Checked; }

}  // namespace pellary
