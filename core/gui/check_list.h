// A report-style list with a tick box per row over a QTreeWidget: the preview
// list interface for the summary page and the event options dialog. Unticked
// rows are drawn in the grey-text colour from the given column on. It lives
// below the shell so that the update preview can use it too.
#pragma once

#include <QTreeWidget>

#include <functional>
#include <string>

#include "core/preview_lists.h"

namespace pellary {

class QtCheckList : public PreviewList {
 public:
  // firstGreyColumn: the first column greyed when a row is unticked. A list
  // without ticks shows its rows only, each counting as ticked.
  QtCheckList(QTreeWidget* widget, int firstGreyColumn, bool ticks = true);

  void clear() override;
  void addRow(const PreviewRow& row) override;
  int rowCount() const override;
  PreviewRow row(int index) const override;
  std::string keyAt(int index) const override { return keyOf(item(index)); }

  QTreeWidget* widget() const { return widget_; }
  QTreeWidgetItem* item(int index) const;
  // The item with this key, nullptr when absent.
  QTreeWidgetItem* find(const std::string& key) const;
  // Sorts the rows by a column as a click on its header does (dates by day,
  // other texts as names; equal rows keep their order).
  void sort(int column, Qt::SortOrder order);
  // Colours a row by its tick.
  void colour(QTreeWidgetItem* item) const;
  // Called when the user changes a row's tick (not when the list is filled).
  void onTickChanged(std::function<void(QTreeWidgetItem*, bool)> handler) { tick_ = std::move(handler); }
  // Sorting without a mouse: Ctrl+1, Ctrl+2, ... and the list's context menu
  // (the Menu key) each call columnClick with a column, as a click on its
  // header does. The list's description tells a screen reader the keys and
  // the order the rows stand in.
  void sortFromKeyboard(const std::function<void(int)>& columnClick);
  // The sentence a row is read out and shown as a tip with, from its row
  // (rows added from now on); empty leaves the cells to speak for themselves.
  void describeRows(std::function<QString(const PreviewRow&)> describe) { describe_ = std::move(describe); }

  static std::string keyOf(const QTreeWidgetItem* item);
  static bool ticked(const QTreeWidgetItem* item);
  static constexpr int kKeyRole = Qt::UserRole;

 private:
  QTreeWidget* widget_;
  int firstGrey_;
  bool ticks_;
  bool filling_ = false;
  std::function<void(QTreeWidgetItem*, bool)> tick_;
  std::function<QString(const PreviewRow&)> describe_;
  QString sortKeys_;  // the keyboard's sort keys, said before the order
  void describeOrder();
};

// A summary's dates row in words: what happens to which event on which day.
QString datesRowText(const PreviewRow& row);

}  // namespace pellary
