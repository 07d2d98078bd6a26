/*
 * Tests QtTreeView, which keeps nodes in a QTreeWidget under unique string keys. Each node is
 * placed by a relation to an existing key, and the checks read both the view's own key queries and
 * the widget itself, so the two must agree. The second test gives each run its own palette,
 * measures the greyed foreground against the base colour with the relative-luminance contrast
 * formula, and reads the accessible description that marks a node as chosen.
 */
#include <gtest/gtest.h>

#include <QPalette>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

#include "core/gui/qt_tree_view.h"
#include "platform/errors.h"

namespace pellary {
namespace {

TEST(QtTreeView, NodesByKeyWithRelationsAsTheTreeControlHasThem) {
  QTreeWidget widget;
  QtTreeView tree(&widget);
  QPixmap pix(16, 16);
  pix.fill(Qt::red);
  tree.setImageIcon("imgFileIcon", QIcon(pix));
  tree.add({}, TreeRelation::Last, "XXXKeyNew", "New items");
  tree.add({}, TreeRelation::Last, "XXXKey30", "Yours");
  tree.add("XXXKey30", TreeRelation::Next, "K00a", "first");
  tree.add("XXXKey30", TreeRelation::Next, "K00b", "newest");
  tree.add("XXXKeyNew", TreeRelation::Child, "P001", "child", "imgFileIcon");
  tree.add("XXXKeyNew", TreeRelation::First, "top", "top");

  EXPECT_EQ(tree.rootKeys(), (std::vector<std::string>{"top", "XXXKeyNew", "XXXKey30", "K00b", "K00a"}));
  // keys() walks depth first, so P001 comes straight after its parent XXXKeyNew.
  EXPECT_EQ(tree.keys(), (std::vector<std::string>{"top", "XXXKeyNew", "P001", "XXXKey30", "K00b", "K00a"}));
  EXPECT_EQ(tree.parentKey("P001"), "XXXKeyNew");
  EXPECT_EQ(tree.childCount("XXXKeyNew"), 1);
  // Index 1 is XXXKeyNew because "top" was put ahead of it.
  EXPECT_EQ(widget.topLevelItem(1)->child(0)->text(0), "child");
  EXPECT_FALSE(tree.item("P001")->icon(0).isNull());
  EXPECT_EQ(tree.image("P001"), "imgFileIcon");

  tree.setForeColor("P001", kColorGrayText);
  EXPECT_EQ(tree.foreColor("P001"), kColorGrayText);
  EXPECT_NE(tree.item("P001")->foreground(0).color(), widget.palette().color(QPalette::Active, QPalette::Text));
  tree.setBold("XXXKey30", true);
  EXPECT_TRUE(tree.bold("XXXKey30"));
  EXPECT_TRUE(tree.item("XXXKey30")->font(0).bold());

  // The error number is checked, not just the type. The key is refused even though P001 sits one
  // level down and the new node would go at the root.
  try {
    tree.add({}, TreeRelation::Last, "P001", "again");
    ADD_FAILURE() << "a duplicate key was taken";
  } catch (const AppError& e) {
    EXPECT_EQ(e.number(), kTreeKeyNotUnique);
  }
  EXPECT_THROW(tree.text("nope"), AppError);

  // The child goes with its parent, so six nodes become four.
  tree.remove("XXXKeyNew");
  EXPECT_FALSE(tree.exists("P001"));
  EXPECT_EQ(tree.count(), 4);
  EXPECT_EQ(widget.topLevelItemCount(), 4);
  tree.clear();
  EXPECT_EQ(tree.count(), 0);
}

// A chosen (grey) node is readable at 4.5:1 on the tree's background and says
// it is chosen to a screen reader, on a light and a dark palette; choosable
// again, it says nothing more.
TEST(QtTreeView, AChosenNodeReadsAndSaysItIsChosen) {
  // Relative luminance of each colour, then (lighter + 0.05) / (darker + 0.05). Black on white
  // gives 1.05 / 0.05 = 21. The light palette's disabled grey 0xbe has a luminance of about 0.515,
  // which gives 1.05 / 0.565 ≈ 1.86 against white, so using that grey as it is would fail the 4.5
  // bar.
  auto contrast = [](const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
      auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  const struct {
    const char* name;
    QColor base, text, grey;
  } palettes[] = {{"light", Qt::white, Qt::black, QColor(0xbe, 0xbe, 0xbe)},
                  {"dark", QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xf0, 0xf0), QColor(0x60, 0x60, 0x60)}};
  for (const auto& c : palettes) {
    SCOPED_TRACE(c.name);
    QTreeWidget widget;
    QPalette p = widget.palette();
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Disabled, QPalette::Text, c.grey);
    widget.setPalette(p);
    QtTreeView tree(&widget);
    tree.add({}, TreeRelation::Last, "K1", "France");
    tree.add({}, TreeRelation::Last, "K2", "Germany");
    tree.setForeColor("K1", kColorGrayText);
    const QColor chosen = tree.item("K1")->foreground(0).color();
    EXPECT_GE(contrast(chosen, c.base), 4.5) << chosen.name().toStdString();
    EXPECT_NE(chosen, c.text);
    EXPECT_EQ(tree.item("K1")->data(0, Qt::AccessibleDescriptionRole).toString(), "Chosen");
    // A node never greyed has no description stored at all, not an empty one.
    EXPECT_FALSE(tree.item("K2")->data(0, Qt::AccessibleDescriptionRole).isValid());
    // Colour 0 takes the grey off, and the description goes with it.
    tree.setForeColor("K1", 0);
    EXPECT_FALSE(tree.item("K1")->data(0, Qt::AccessibleDescriptionRole).isValid());
  }
}

}  // namespace
}  // namespace pellary
