/*
 * Keeps a QTreeWidget in step with the key-based TreeView calls. Each node's key, colour code and
 * image name sit in its item's data under three user roles, and items_ maps each key to its item.
 * Every call that names a key goes through at(), which raises kTreeElementNotFound for an unknown
 * key, so add, remove and clear must keep items_ matching the widget's items. Images resolve
 * through the icons that setImageIcon registers, and colour codes resolve against the widget's
 * palette when they are set. Turning a node grey also gives it an accessible description and tells
 * an active screen reader.
 */
#include "core/gui/qt_tree_view.h"

#include <QAccessible>
#include <QPalette>

#include <algorithm>
#include <cmath>

#include "core/gui/look.h"
#include "platform/errors.h"

namespace pellary {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// A screen reader that shows the node hears its new description. Only a
// node on screen (its parents open) has a place in the tree's rows.
void tellDescriptionChanged(QTreeWidget* tree, QTreeWidgetItem* item) {
  if (!QAccessible::isActive()) return;
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
    if (!p->isExpanded()) return;
  // The row is the item's place among the rows the view shows: itemAbove steps only through
  // visible items, so a node with three visible rows above it is row 3 of the accessible table.
  int row = 0;
  for (QTreeWidgetItem* above = tree->itemAbove(item); above; above = tree->itemAbove(above)) ++row;
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(tree);
  QAccessibleTableInterface* table = view ? view->tableInterface() : nullptr;
  // The accessible table may hold fewer rows than counted, and then nothing is sent.
  if (!table || row >= table->rowCount()) return;
  if (QAccessibleInterface* cell = table->cellAt(row, 0)) {
    QAccessibleEvent event(cell, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  }
}

// Two system codes follow the widget's palette, so they match its current theme; any other value
// is read as RGB, so 0x0000FF80 gives red 128, green 255, blue 0.
QColor colorOf(uint32_t code, const QWidget* w) {
  const QPalette& p = w->palette();
  if (code == kColorGrayText) return readableGrey(p);
  if (code == kColorWindowText) return p.color(QPalette::Active, QPalette::Text);
  // An RGB value stored as 0x00BBGGRR.
  return QColor(code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF);
}
}  // namespace

QtTreeView::QtTreeView(QTreeWidget* widget) : widget_(widget) {
  widget_->setHeaderHidden(true);
  widget_->setColumnCount(1);
  // The databank's order is the display order.
  widget_->setSortingEnabled(false);
}

void QtTreeView::setImageIcon(const std::string& image, const QIcon& icon) { icons_[image] = icon; }

QTreeWidgetItem* QtTreeView::item(const std::string& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : it->second;
}

QTreeWidgetItem* QtTreeView::at(const std::string& key) const {
  QTreeWidgetItem* i = item(key);
  // Every call that takes a key goes through here, except exists and item, so an unknown key
  // raises instead of yielding null.
  if (!i) raise(kTreeElementNotFound, "Element not found");
  return i;
}

std::string QtTreeView::keyOf(const QTreeWidgetItem* item) { return item->data(0, kKeyRole).toString().toStdString(); }

void QtTreeView::add(const std::string& relativeKey, TreeRelation relation, const std::string& key,
                     const std::string& text, const std::string& image) {
  // The check comes first, so a duplicate key raises before any item is made or placed.
  if (items_.count(key)) raise(kTreeKeyNotUnique, "Key is not unique in collection");
  QTreeWidgetItem* parent = nullptr;
  // Without a relative key the node goes last among the top-level items.
  int pos = widget_->topLevelItemCount();
  if (!relativeKey.empty()) {
    QTreeWidgetItem* rel = at(relativeKey);
    if (relation == TreeRelation::Child) {
      parent = rel;
      pos = rel->childCount();
    } else {
      parent = rel->parent();
      // Sibling relations count within rel's own parent, or the top level when rel has none: with
      // rel at index 2 of 5 siblings, Next gives 3, Previous 2 (just before rel), First 0 and Last
      // 5.
      int relPos = parent ? parent->indexOfChild(rel) : widget_->indexOfTopLevelItem(rel);
      int size = parent ? parent->childCount() : widget_->topLevelItemCount();
      switch (relation) {
        case TreeRelation::First: pos = 0; break;
        case TreeRelation::Last: pos = size; break;
        case TreeRelation::Next: pos = relPos + 1; break;
        case TreeRelation::Previous: pos = relPos; break;
        // Child is handled above; this case only keeps the switch complete.
        case TreeRelation::Child: break;
      }
    }
  }
  auto* node = new QTreeWidgetItem();
  node->setText(0, q(text));
  // A row cut off by the tree's width can still be read whole.
  node->setToolTip(0, q(text));
  node->setData(0, kKeyRole, q(key));
  // A new node starts with the window-text code, so foreColor has an answer before any
  // setForeColor.
  node->setData(0, kColorRole, static_cast<qulonglong>(kColorWindowText));
  if (parent)
    parent->insertChild(pos, node);
  else
    widget_->insertTopLevelItem(pos, node);
  // The key must be in items_ before setImage runs, since setImage finds the node through at().
  items_[key] = node;
  setImage(key, image);
}

bool QtTreeView::exists(const std::string& key) const { return items_.count(key) != 0; }

void QtTreeView::forget(QTreeWidgetItem* item) {
  // Children are forgotten first, down the whole subtree: delete takes them with their parent, and
  // items_ must not keep their pointers.
  for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
  items_.erase(keyOf(item));
}

void QtTreeView::remove(const std::string& key) {
  QTreeWidgetItem* i = at(key);
  // forget reads each key from its item, so it must run before the delete.
  forget(i);
  delete i;  // detaches it from its parent or the widget
}

void QtTreeView::clear() {
  // The widget deletes its items, and items_ is emptied with it so that no stale pointer stays.
  widget_->clear();
  items_.clear();
}

std::string QtTreeView::text(const std::string& key) const { return at(key)->text(0).toStdString(); }
void QtTreeView::setText(const std::string& key, const std::string& text) {
  at(key)->setText(0, q(text));
  // The tip follows the text, so a cut-off row still shows its whole new text.
  at(key)->setToolTip(0, q(text));
}

std::string QtTreeView::image(const std::string& key) const {
  return at(key)->data(0, kImageRole).toString().toStdString();
}
void QtTreeView::setImage(const std::string& key, const std::string& image) {
  QTreeWidgetItem* i = at(key);
  // The image name is kept even when no icon is registered for it; the node then shows no icon.
  i->setData(0, kImageRole, q(image));
  auto it = icons_.find(image);
  i->setIcon(0, it == icons_.end() ? QIcon() : it->second);
}

uint32_t QtTreeView::foreColor(const std::string& key) const {
  return static_cast<uint32_t>(at(key)->data(0, kColorRole).toULongLong());
}
void QtTreeView::setForeColor(const std::string& key, uint32_t color) {
  QTreeWidgetItem* i = at(key);
  // The raw code is stored, so foreColor gives back what was set and not the palette colour it
  // resolved to.
  i->setData(0, kColorRole, static_cast<qulonglong>(color));
  i->setForeground(0, QBrush(colorOf(color, widget_)));
  // A grey node is one the user has chosen: the screen reader is told so
  // as well as the eye.
  const QString was = i->data(0, Qt::AccessibleDescriptionRole).toString();
  const QString now = color == kColorGrayText ? QString(kChosenDescription) : QString();
  // Nothing is announced when the chosen state stays the same, as when a grey node is set grey
  // again.
  if (was == now) return;
  i->setData(0, Qt::AccessibleDescriptionRole, now.isEmpty() ? QVariant() : QVariant(now));
  tellDescriptionChanged(widget_, i);
}

bool QtTreeView::bold(const std::string& key) const { return at(key)->font(0).bold(); }
void QtTreeView::setBold(const std::string& key, bool bold) {
  QTreeWidgetItem* i = at(key);
  QFont f = i->font(0);
  // The item's own font is edited, so its other font settings stay.
  f.setBold(bold);
  i->setFont(0, f);
}

std::string QtTreeView::parentKey(const std::string& key) const {
  QTreeWidgetItem* p = at(key)->parent();
  return p ? keyOf(p) : std::string();
}

std::vector<std::string> QtTreeView::childKeys(const std::string& key) const {
  QTreeWidgetItem* i = at(key);
  std::vector<std::string> out;
  for (int c = 0; c < i->childCount(); ++c) out.push_back(keyOf(i->child(c)));
  return out;
}

std::vector<std::string> QtTreeView::keys() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  // The iterator walks every item, parents before their children, collapsed branches included.
  for (QTreeWidgetItemIterator it(widget_); *it; ++it) out.push_back(keyOf(*it));
  return out;
}

std::vector<std::string> QtTreeView::rootKeys() const {
  std::vector<std::string> out;
  for (int i = 0; i < widget_->topLevelItemCount(); ++i) out.push_back(keyOf(widget_->topLevelItem(i)));
  return out;
}

// Counted from items_, which holds every node at any depth.
int QtTreeView::count() const { return static_cast<int>(items_.size()); }

}  // namespace pellary
