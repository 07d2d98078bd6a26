/*
 * The selection screen: a strip of product tabs across the top, then for the shown product a tree
 * of event categories and a tree of reference topics on the left, the user's chosen events and
 * topics on the right, arrow images between them that add and remove, two reference check boxes
 * and Continue. There is one screen, kept in a QPointer and built on demand by selectionScreen. It
 * hands its tree views and callbacks to the shared ScreenLink and hooks, and core procedures
 * (Bint_...) fill and redraw it through them. Loading waits for the first show or for core's
 * initialize call. Pointer moves set a tip topic from widget properties, and a timer later shows
 * help for that topic.
 */
#include "shell/frmManagerMain.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

#include "core/app.h"
#include "core/database_access.h"
#include "core/gui/help_keys.h"
#include "core/gui/local_browser.h"
#include "core/gui/look.h"
#include "core/gui/placement.h"
#include "core/gui/plain_text.h"
#include "core/gui/plain_tip.h"
#include "core/gui/qt_tree_view.h"
#include "core/gui/wizard/page_table.h"
#include "core/previews.h"
#include "core/products.h"
#include "core/registry.h"
#include "core/screen_link.h"
#include "core/selection.h"
#include "core/shellwrap.h"
#include "core/tree_keys.h"
#include "core/trees.h"
#include "core/wizard/page_engine.h"
#include "core/wizard/program_end.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/oledate.h"
#include "platform/paths.h"
#include "shell/frmEventPreview.h"
#include "shell/frmMDIMain.h"
#include "shell/frmManager2.h"
#include "shell/selection_procedures.h"
#include "shell/small_pages.h"
#include "shell/start.h"

namespace pellary {

namespace {

// Converts a rectangle given in twips to pixels, so that the layout numbers below can be kept in
// twips.
QRect twips(int left, int top, int width, int height) { return twipsToPixels(left, top, width, height); }
QString q(const std::string& s) { return QString::fromStdString(s); }
// A caption with a doubled ampersand shows one on a label.
QString labelText(const std::string& s) { return q(s).replace("&&", "&"); }

// A property set on widgets, read by eventFilter: moving the pointer over the widget makes this
// value the current tooltip topic.
constexpr const char* kTipTopic = "tipTopic";    // topic of a pointer action over the widget
// While the current topic equals this value, pointer moves over the widget leave it in place. For
// example, a category tree's viewport has topic 92 unless 93, so after a click on an addable
// category sets 93, moving over the tree keeps 93.
constexpr const char* kTipUnless = "tipUnless";  // a topic the action leaves alone

// Image numbers 1 and 2 draw an add arrow pointing right, and 3 and 4 a remove arrow pointing
// left. The odd numbers are green (active) and the even ones grey. For example, image 3 gives
// active and not add, which is a green left arrow.
QPixmap arrowPicture(int image) {
  QPixmap pm(55, 59);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  bool active = image == 1 || image == 3;
  bool add = image <= 2;
  p.setBrush(active ? QColor(30, 110, 40) : QColor(170, 170, 170));
  p.setPen(Qt::NoPen);
  QPolygon arrow;
  if (add)
    arrow << QPoint(8, 18) << QPoint(30, 18) << QPoint(30, 6) << QPoint(50, 29) << QPoint(30, 52) << QPoint(30, 40)
          << QPoint(8, 40);
  else
    arrow << QPoint(47, 18) << QPoint(25, 18) << QPoint(25, 6) << QPoint(5, 29) << QPoint(25, 52) << QPoint(25, 40)
          << QPoint(47, 40);
  p.drawPolygon(arrow);
  return pm;
}

// The index property is set only for the per-product trees; eventFilter reads it to find which
// product a tree belongs to. Extended selection lets several keys be added or removed at once. The
// custom context menu policy makes customContextMenuRequested fire. Mouse tracking sends moves
// without a pressed button to the tooltip filter.
QTreeWidget* newTree(QWidget* parent, const char* name, int index, QRect geometry) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(name);
  if (index >= 0) t->setProperty("index", index);
  t->setGeometry(geometry);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setContextMenuPolicy(Qt::CustomContextMenu);
  t->setMouseTracking(true);
  return t;
}

// A QPointer turns null when the screen is destroyed, so selectionScreen builds a fresh one next
// time instead of using a dead pointer.
QPointer<frmManagerMain>& screenSlot() {
  static QPointer<frmManagerMain> screen;
  return screen;
}

// Counts the wait cursors pushed, so restores never outnumber them. For example, on, on, off
// leaves one wait cursor, and an off when the count is 0 does nothing. Without a QApplication, the
// call does nothing at all.
int hourglassDepth = 0;
void hourglass(bool on) {
  if (!qApp) return;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++hourglassDepth;
  } else if (hourglassDepth > 0) {
    QApplication::restoreOverrideCursor();
    --hourglassDepth;
  }
}
// Shows the wait cursor for a scope and restores it on every way out, including an exception.
struct Hourglass {
  Hourglass() { hourglass(true); }
  ~Hourglass() { hourglass(false); }
};

// A screen reader's view of a product tab: a page tab named by its product,
// the current one selected; pressing it shows its product.
class ProductTabAccessible : public QAccessibleWidget {
 public:
  // Registering clicked as the controlling signal ties a screen reader's press action to the same
  // signal a mouse click emits.
  explicit ProductTabAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTab) {
    addControllingSignal(QStringLiteral("clicked()"));
  }
  QString text(QAccessible::Text t) const override {
    // The tip says the name again as markup: it is no description.
    if (t == QAccessible::Description) return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
  }
  // The selected flag mirrors isCurrent, so a screen reader hears which product is shown.
  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.focusable = true;
    st.selectable = true;
    st.selected = static_cast<const ProductTab*>(widget())->isCurrent();
    return st;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // A press from a screen reader is honoured only while the tab is enabled.
  void doAction(const QString& action) override {
    if (action == pressAction() && widget()->isEnabled()) emit static_cast<ProductTab*>(widget())->clicked();
  }
};

// The tabs on the strip, left to right as they stand.
std::vector<ProductTab*> tabsInOrder(const QWidget& strip) {
  // Only direct children are taken, and tabs hidden on purpose are left out. The sort is stable,
  // so tabs at the same x keep the order in which they were created.
  std::vector<ProductTab*> tabs;
  for (ProductTab* t : strip.findChildren<ProductTab*>(Qt::FindDirectChildrenOnly))
    if (!t->isHidden()) tabs.push_back(t);
  std::stable_sort(tabs.begin(), tabs.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
  return tabs;
}

// The strip holds the tabs as a tab list holds its tabs, in the order the
// screen shows them: the shown product's tab is built last but stands in its
// place, first for the first product.
class ProductTabStripAccessible : public QAccessibleWidget {
 public:
  // The strip is given the tab-list role, with the fixed name "Products" given in text().
  explicit ProductTabStripAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTabList) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QStringLiteral("Products");
    return QAccessibleWidget::text(t);
  }
  // The count and the children come from parts(), so they follow the tabs as they are currently
  // placed.
  int childCount() const override { return int(parts().size()); }
  // An index outside the parts gives null rather than reading past the end.
  QAccessibleInterface* child(int index) const override {
    const std::vector<QWidget*> all = parts();
    if (index < 0 || size_t(index) >= all.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(all[size_t(index)]);
  }
  // A null child, or one that is not among the parts, gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    const std::vector<QWidget*> all = parts();
    const auto at = std::find(all.begin(), all.end(), child->object());
    return at == all.end() ? -1 : int(at - all.begin());
  }

 private:
  // The shown tabs left to right, then the strip's other parts as built.
  std::vector<QWidget*> parts() const {
    // Shown tabs come first in screen order, then every other non-window child not yet taken, such
    // as fraCover_ and hidden tabs, in the order of children(). Checking against the list keeps
    // any widget from appearing twice.
    std::vector<QWidget*> all;
    for (ProductTab* t : tabsInOrder(*widget())) all.push_back(t);
    for (QObject* o : widget()->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && !w->isWindow() && std::find(all.begin(), all.end(), w) == all.end()) all.push_back(w);
    }
    return all;
  }
};

// The match is on the qualified class name from the meta-object, so it covers only these two
// classes. Everything else gets null and Qt's default interface.
QAccessibleInterface* tabFactory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String("pellary::ProductTab")) return new ProductTabAccessible(static_cast<QWidget*>(object));
  if (className == QLatin1String("pellary::ProductTabStrip"))
    return new ProductTabStripAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

// The static local is initialised once, so the factory is installed with the first tab made and
// never again.
ProductTab::ProductTab(QWidget* parent) : ClickImage(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(tabFactory);
    return true;
  }();
  (void)installed;
}

// Nothing is announced when the state does not change. The event flags only the selected bit as
// changed, so screen readers re-read that alone.
void ProductTab::setCurrent(bool current) {
  if (current_ == current) return;
  current_ = current;
  QAccessible::State changed;
  changed.selected = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

// Left and Right move along the tabs as shown, as in a tab bar; Space or
// Enter then presses the one reached.
void ProductTab::keyPressEvent(QKeyEvent* event) {
  // Other keys, arrows held with a modifier, or a tab with no parent get ClickImage's usual
  // handling.
  if ((event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) || event->modifiers() != Qt::NoModifier ||
      !parentWidget()) {
    ClickImage::keyPressEvent(event);
    return;
  }
  const std::vector<ProductTab*> strip = tabsInOrder(*parentWidget());
  const auto at = std::find(strip.begin(), strip.end(), this);
  // A tab that is not on the strip, such as a hidden one, takes the key and does nothing.
  if (at == strip.end()) return;
  const bool left = event->key() == Qt::Key_Left;
  // Moving stops at either end of the strip; it does not wrap around.
  if (left && at != strip.begin()) (*std::prev(at))->setFocus(Qt::TabFocusReason);
  if (!left && std::next(at) != strip.end()) (*std::next(at))->setFocus(Qt::TabFocusReason);
}

// Made with no parent and attached to the screen link at once, so core can fill its trees before
// it is first shown.
frmManagerMain& selectionScreen() {
  if (!screenSlot()) {
    auto* screen = new frmManagerMain();
    screenSlot() = screen;
    screen->attachToScreenLink();
  }
  return *screenSlot();
}
frmManagerMain* selectionScreenIfAny() { return screenSlot(); }

// The page's own background carries tip topic 90, like the back pictures below.
frmManagerMain::frmManagerMain(QWidget* parent) : QWidget(parent) {
  setObjectName("frmManagerMain");
  resize(twipsToPixelsX(9420), twipsToPixelsY(6105));
  setMouseTracking(true);
  setProperty(kTipTopic, 90);

  imgTabBackground_ = new QLabel(this);
  imgTabBackground_->setObjectName("imgTabBackground");
  imgTabBackground_->setGeometry(twips(0, 495, 5520, 5610));
  imgTabBackground_->setProperty(kTipTopic, 90);
  // Inner panels are plain widgets: a screen reader takes a frame for a window.
  auto* yourSelection = new QWidget(this);
  yourSelection->setObjectName("fraYourSelection");
  yourSelection->setGeometry(twips(5440, 0, 3980, 6105));
  auto* yourSelBack = new QLabel(yourSelection);
  yourSelBack->setObjectName("imgYourSelBack");
  yourSelBack->setGeometry(0, 0, yourSelection->width(), yourSelection->height());
  yourSelBack->setProperty(kTipTopic, 90);

  auto* tabs = new ProductTabStrip(this);
  tabs->setObjectName("fraTabs");
  tabs->setGeometry(twips(0, 0, 5280, 495));
  tabs->setProperty(kTipTopic, 91);
  // Four fixed places, each 1200 twips wide. A click passes the place's index, not a product;
  // tabPlaceClicked maps the place to a product.
  for (int i = 0; i < 4; ++i) {
    auto* img = new ProductTab(tabs);
    img->setObjectName("imgTabsBack");
    img->setProperty("index", i);
    img->setProperty(kTipTopic, 91);
    img->setGeometry(twips(i * 1200, 0, 1200, 495));
    img->setAlignment(Qt::AlignCenter);
    img->setFrameShape(QFrame::Panel);
    connect(img, &ClickImage::clicked, this, [this, i] { imgTabsBack_Click(i); });
    imgTabsBack_[size_t(i)] = img;
  }
  // The current product's tab: reached by Tab like the others, so that a
  // screen reader finds which product is shown; pressing it changes nothing.
  imgTabSelected_ = new ProductTab(tabs);
  imgTabSelected_->setCurrent(true);
  plainLabel(imgTabSelected_);  // a product name from the databank
  imgTabSelected_->setObjectName("imgTabSelected");
  imgTabSelected_->setAlignment(Qt::AlignCenter);
  imgTabSelected_->setWordWrap(true);
  imgTabSelected_->setProperty(kTipTopic, 91);
  // Hidden at first; layoutStrip shows it and moves it to the layout's cover position when there
  // is one.
  fraCover_ = new QWidget(tabs);
  fraCover_->setObjectName("fraCover");
  fraCover_->setGeometry(twips(2400, 0, 2400, 495));
  fraCover_->setAutoFillBackground(true);
  fraCover_->hide();
  cmdLeft_ = new QPushButton("<", this);
  cmdLeft_->setObjectName("cmdLeft");
  cmdLeft_->setAccessibleName("Scroll the product tabs left");
  cmdLeft_->setGeometry(twips(4850, 100, 300, 300));
  cmdLeft_->setProperty(kTipTopic, 91);
  cmdRight_ = new QPushButton(">", this);
  cmdRight_->setObjectName("cmdRight");
  cmdRight_->setAccessibleName("Scroll the product tabs right");
  cmdRight_->setGeometry(twips(5160, 100, 300, 300));
  cmdRight_->setProperty(kTipTopic, 91);
  connect(cmdLeft_, &QPushButton::clicked, this, [this] { cmdLeft_Click(); });
  connect(cmdRight_, &QPushButton::clicked, this, [this] { cmdRight_Click(); });

  auto* events = new QLabel("Events", this);
  events->setObjectName("lblEvents");
  events->setGeometry(twips(5520, 700, 1200, 250));
  lblDatesPlatform_ = new QLabel(this);
  plainLabel(lblDatesPlatform_);
  lblDatesPlatform_->setObjectName("lblDatesPlatform");
  lblDatesPlatform_->setGeometry(twips(6720, 700, 2500, 250));
  auto* reference = new QLabel("Reference for:", this);
  reference->setObjectName("lblReference");
  reference->setGeometry(twips(5520, 3800, 1300, 250));
  lblRefPlatforms_ = new QLabel(this);
  plainLabel(lblRefPlatforms_);
  lblRefPlatforms_->setObjectName("lblRefPlatforms");
  lblRefPlatforms_->setGeometry(twips(6820, 3800, 2500, 250));

  // One pair of trees per product tab, all at the same place. redraw shows only the current
  // product's pair.
  for (int i = 0; i < kTreeTabs; ++i) {
    tvCategorySelector_[size_t(i)] = newTree(this, "tvCategorySelector", i, twips(80, 960, 4435, 2775));
    tvReferenceSelector_[size_t(i)] = newTree(this, "tvReferenceSelector", i, twips(80, 4080, 4435, 1455));
    tvCategorySelector_[size_t(i)]->viewport()->setProperty(kTipTopic, 92);
    tvCategorySelector_[size_t(i)]->viewport()->setProperty(kTipUnless, 93);
    tvReferenceSelector_[size_t(i)]->viewport()->setProperty(kTipTopic, 92);
    tvReferenceSelector_[size_t(i)]->viewport()->setProperty(kTipUnless, 96);
    // These wrappers are what core works on; attachToScreenLink hands them over in index order.
    catViews_[size_t(i)] = std::make_unique<QtTreeView>(tvCategorySelector_[size_t(i)]);
    refViews_[size_t(i)] = std::make_unique<QtTreeView>(tvReferenceSelector_[size_t(i)]);
    tvCategorySelector_[size_t(i)]->hide();
    tvReferenceSelector_[size_t(i)]->hide();
  }
  tvSelectedItems_ = newTree(this, "tvSelectedItems", -1, twips(5520, 960, 3735, 2775));
  tvReferenceSelected_ = newTree(this, "tvReferenceSelected", -1, twips(5520, 4080, 3735, 1455));
  tvSelectedItems_->setAccessibleName("Your selected events");
  tvReferenceSelected_->setAccessibleName("Your selected reference topics");
  for (QTreeWidget* t : {tvSelectedItems_, tvReferenceSelected_}) t->setHeaderHidden(true);
  tvSelectedItems_->viewport()->setProperty(kTipTopic, 94);
  tvReferenceSelected_->viewport()->setProperty(kTipTopic, 95);
  selectedView_ = std::make_unique<QtTreeView>(tvSelectedItems_);
  refSelectedView_ = std::make_unique<QtTreeView>(tvReferenceSelected_);

  QIcon file = style()->standardIcon(QStyle::SP_FileIcon);
  QIcon chosen = style()->standardIcon(QStyle::SP_DialogApplyButton);
  for (auto* v : {selectedView_.get(), refSelectedView_.get()}) v->setImageIcon(kChosenImage, chosen);
  for (int i = 0; i < kTreeTabs; ++i) {
    catViews_[size_t(i)]->setImageIcon(kFileIconImage, file);
    refViews_[size_t(i)]->setImageIcon(kFileIconImage, file);
  }

  // All four arrows share a left edge and a size, and differ only in height on the screen.
  auto arrow = [this](const char* name, int top) {
    auto* a = new ClickImage(this);
    a->setObjectName(name);
    a->setGeometry(twips(4600, top, 825, 885));
    return a;
  };
  imgEventAdd_ = arrow("imgEventAdd", 1320);
  imgEventRem_ = arrow("imgEventRem", 2520);
  imgRefAdd_ = arrow("imgRefAdd", 3960);
  imgRefRem_ = arrow("imgRefRem", 4920);
  imgEventAdd_->setAccessibleName("Add to my selection");
  imgEventRem_->setAccessibleName("Remove from my selection");
  imgRefAdd_->setAccessibleName("Add reference topic to my selection");
  imgRefRem_->setAccessibleName("Remove reference topic from my selection");
  connect(imgEventAdd_, &ClickImage::clicked, this, [this] { imgEventAdd_Click(); });
  connect(imgEventRem_, &ClickImage::clicked, this, [this] { imgEventRem_Click(); });
  connect(imgRefAdd_, &ClickImage::clicked, this, [this] { imgRefAdd_Click(); });
  connect(imgRefRem_, &ClickImage::clicked, this, [this] { imgRefRem_Click(); });

  chkRef1_ = new QCheckBox("on PC", this);
  chkRef1_->setObjectName("chkRef1");
  // One above the other left of Continue: a device's name ("on Palm-size PC")
  // has room there and never runs under the button.
  chkRef1_->setGeometry(twips(5520, 5560, 2200, 270));
  chkRef2_ = new QCheckBox(this);
  chkRef2_->setObjectName("chkRef2");
  chkRef2_->setGeometry(twips(5520, 5830, 2200, 270));
  cmdNext_ = new QPushButton("&Continue >", this);
  cmdNext_->setObjectName("cmdNext");
  cmdNext_->setGeometry(twips(7800, 5580, 1500, 420));
  connect(cmdNext_, &QPushButton::clicked, this, [this] { cmdNext_Click(); });

  wbpOtherProducts_ = new LocalBrowser(this);
  wbpOtherProducts_->setObjectName("wbpOtherProducts");
  // The left column only: the chosen items and Continue stay in reach.
  wbpOtherProducts_->setGeometry(twips(80, 600, 4435, 4935));
  wbpOtherProducts_->setOpenLinks(false);
  wbpOtherProducts_->setAccessibleName("Other products");
  wbpOtherProducts_->setAccessibleDescription("Tab moves from link to link; Return opens the link.");
  wbpOtherProducts_->viewport()->setProperty(kTipTopic, 101);
  wbpOtherProducts_->hide();
  connect(wbpOtherProducts_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { wbpOtherProducts_BeforeNavigate(url); });

  // The tip timer is not started here; mnuHDontShowMeTips_Click starts and stops it.
  tmrToolTips_ = new QTimer(this);
  tmrToolTips_->setObjectName("tmrToolTips");
  tmrToolTips_->setInterval(750);
  connect(tmrToolTips_, &QTimer::timeout, this, [this] { tmrToolTips_Timer(); });
  for (const char* name : {"tmrLeft", "tmrRight"}) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(30);
  }

  // Menus: the page's own items, reached from the frame and the popups.
  auto action = [this](QMenu* menu, const char* name, const char* text, void (frmManagerMain::*handler)()) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return a;
  };
  mnuFile_ = new QMenu("&File", this);
  mnuFile_->setObjectName("mnuFile");
  action(mnuFile_, "mnuFExit", "E&xit", &frmManagerMain::mnuFExit_Click);
  mnuHelp_ = new QMenu("&Help", this);
  mnuHelp_->setObjectName("mnuHelp");
  action(mnuHelp_, "mnuHThisPage", "Help on this &page\tF1", &frmManagerMain::mnuHThisPage_Click);
  action(mnuHelp_, "mnuHContents", "&Help Topics", &frmManagerMain::mnuHContents_Click);
  mnuHDontShowMeTips_ =
      action(mnuHelp_, "mnuHDontShowMeTips", "&Don't show me tips", &frmManagerMain::mnuHDontShowMeTips_Click);
  mnuHDontShowMeTips_->setCheckable(true);
  mnuHelp_->addSeparator();
  action(mnuHelp_, "mnuHTechnicalSupport", "&Technical support (website)", &frmManagerMain::mnuHTechnicalSupport_Click);
  mnuHelp_->addSeparator();
  action(mnuHelp_, "mnuHAbout", "&About", &frmManagerMain::mnuHAbout_Click);
  // Opening a menu clears the tip topic, so no help tip pops up over the open menu.
  for (QMenu* m : {mnuFile_, mnuHelp_}) connect(m, &QMenu::aboutToShow, this, [this] { topic(0); });
  mnuPopUpMenu_ = new QMenu(this);
  mnuPopUpMenu_->setObjectName("mnuPopUpMenu");
  action(mnuPopUpMenu_, "mnuPPreview", "&Preview", &frmManagerMain::mnuPPreview_Click);
  action(mnuPopUpMenu_, "mnuPAddToSelection", "&Add to selection", &frmManagerMain::mnuPAddToSelection_Click);
  action(mnuPopUpMenu_, "mnuPHelp", "&Help", &frmManagerMain::mnuPHelp_Click);
  mnuRightPopUpMenu_ = new QMenu(this);
  mnuRightPopUpMenu_->setObjectName("mnuRightPopUpMenu");
  action(mnuRightPopUpMenu_, "mnuRPreview", "&Preview", &frmManagerMain::mnuRPreview_Click);
  action(mnuRightPopUpMenu_, "mnuRRemoveFromMySelection", "&Remove from my selection",
         &frmManagerMain::mnuRRemoveFromMySelection_Click);
  // The right-hand popup's Help runs the same handler as the left-hand popup's.
  action(mnuRightPopUpMenu_, "mnuRHelp", "&Help", &frmManagerMain::mnuPHelp_Click);

  // The trees' clicks.
  for (int i = 0; i < kTreeTabs; ++i) {
    QTreeWidget* c = tvCategorySelector_[size_t(i)];
    QTreeWidget* r = tvReferenceSelector_[size_t(i)];
    // A change of selection stands for a click here, so moves made with the keyboard update the
    // arrows too.
    connect(c, &QTreeWidget::itemSelectionChanged, this, [this, i] { tvCategorySelector_Click(i); });
    connect(r, &QTreeWidget::itemSelectionChanged, this, [this, i] { tvReferenceSelector_Click(i); });
    connect(c, &QTreeWidget::itemDoubleClicked, this, [this, i] { tvCategorySelector_DblClick(i); });
    connect(r, &QTreeWidget::itemDoubleClicked, this, [this, i] { tvReferenceSelector_DblClick(i); });
    connect(c, &QTreeWidget::customContextMenuRequested, this,
            [this, i](const QPoint& p) { tvCategorySelector_RightClick(i, p); });
    // Key and focus events arrive at the tree itself, and mouse and tooltip events at its
    // viewport, so both are filtered.
    c->installEventFilter(this);
    r->installEventFilter(this);
    c->viewport()->installEventFilter(this);
    r->viewport()->installEventFilter(this);
  }
  connect(tvSelectedItems_, &QTreeWidget::itemSelectionChanged, this, [this] { tvSelectedItems_Click(); });
  connect(tvReferenceSelected_, &QTreeWidget::itemSelectionChanged, this, [this] { tvReferenceSelected_Click(); });
  connect(tvSelectedItems_, &QTreeWidget::itemDoubleClicked, this, [this] { tvSelectedItems_DblClick(); });
  connect(tvReferenceSelected_, &QTreeWidget::itemDoubleClicked, this, [this] { tvReferenceSelected_DblClick(); });
  connect(tvSelectedItems_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { tvSelectedItems_RightClick(p); });
  for (QTreeWidget* t : {tvSelectedItems_, tvReferenceSelected_}) {
    t->installEventFilter(this);
    t->viewport()->installEventFilter(this);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{this, imgTabBackground_, yourSelBack, tabs, cmdLeft_, cmdRight_,
                                                    wbpOtherProducts_->viewport(), cmdNext_, imgEventAdd_, imgEventRem_,
                                                    imgRefAdd_, imgRefRem_})
    w->installEventFilter(this);
  // Each tab place gets the filter, so its tip topic and tooltip take effect.
  for (ClickImage* img : imgTabsBack_) img->installEventFilter(this);

  // Every arrow starts disabled and grey until a selection in its tree makes it usable.
  setArrow(imgEventAdd_, false, 2);
  setArrow(imgRefAdd_, false, 2);
  setArrow(imgEventRem_, false, 4);
  setArrow(imgRefRem_, false, 4);
}

// The link is cleared only if it still points at this screen's views, so a newer screen's link is
// left intact.
frmManagerMain::~frmManagerMain() {
  ScreenLink& link = screenLink();
  if (link.tvSelectedItems == selectedView_.get()) {
    link.tvCategorySelector.clear();
    link.tvReferenceSelector.clear();
    link.tvSelectedItems = nullptr;
    link.tvReferenceSelected = nullptr;
    link.managerMainInitialize = nullptr;
    link.hourglass = nullptr;
    selectionScreenHooks() = SelectionScreenHooks{};
    eventOptionsLink().make = nullptr;
  }
}

// The lists are cleared and then filled in index order, so a position in each list is the product
// tab index that core passes around.
void frmManagerMain::attachToScreenLink() {
  ScreenLink& link = screenLink();
  link.tvCategorySelector.clear();
  link.tvReferenceSelector.clear();
  for (int i = 0; i < kTreeTabs; ++i) {
    link.tvCategorySelector.push_back(catViews_[size_t(i)].get());
    link.tvReferenceSelector.push_back(refViews_[size_t(i)].get());
  }
  link.tvSelectedItems = selectedView_.get();
  link.tvReferenceSelected = refSelectedView_.get();
  // Core's initialize call always loads the screen first, so formLoad's headings exist before core
  // adds items under them.
  link.hourglass = hourglass;
  link.managerMainInitialize = [this] {
    ensureLoaded();
    Bint_ManagerMainInitialize();
  };
  selectionScreenHooks().layoutStrip = [this] { layoutStrip(); };
  selectionScreenHooks().redraw = [this] { redraw(); };
  // The event options dialog is parented to this screen. Its add action does what a double click
  // on the current product's category tree does.
  eventOptionsLink().make = [this]() -> EventOptionsView* {
    return new frmEventPreview([this] { tvCategorySelector_DblClick(Bint_CurrentProductTab()); }, this);
  };
}

// The screen loads before the base show handling. The page menus go into the main frame only when
// the screen sits in that window.
void frmManagerMain::showEvent(QShowEvent* event) {
  ensureLoaded();
  QWidget::showEvent(event);
  if (mainFrameExists() && window() == &mainFrame()) mainFrame().setPageMenus({mnuFile_, mnuHelp_});
}

// Hiding takes the page's menus back out of the main frame, so they do not stay on another page.
void frmManagerMain::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (mainFrameExists() && window() == &mainFrame()) mainFrame().setPageMenus({});
}

// The Selection page always reuses the one screen, while the Summary page is built anew each time
// it is asked for.
void registerSelectionPages(WizardPages& table) {
  table.setSlot(page::Selection, [] { return static_cast<QWidget*>(&selectionScreen()); });
  table.setSlot(page::Summary, [] { return static_cast<QWidget*>(new frmManager2()); });
}

// The flag is set before formLoad runs, so a failure caught by trapped, or a call made from within
// the load, never starts the load again.
void frmManagerMain::ensureLoaded() {
  if (loaded_) return;
  loaded_ = true;
  trapped("ManagerMain_frmLoad", [&] { formLoad(); });
}

void frmManagerMain::formLoad() {
  // 1. Tooltips.
  TipsOn = Bmm_ParseBoolean(Breg_GetRegSetting("User", "ShowTips"));
  // A checked menu item means tips are off.
  mnuHDontShowMeTips_->setChecked(!TipsOn);
  if (!TipsOn) tmrToolTips_->stop();
  // 2.
  lblDatesPlatform_->setText(labelText("for " + Breg_GetRegSetting("Support", "DatesPlatShortName")));
  // 3. The headings of new items.
  for (QtTreeView* v : {selectedView_.get(), refSelectedView_.get()}) {
    // The headings are bold. The remove arrow and double click refuse bold rows, so headings can
    // never be removed.
    v->add("", TreeRelation::Last, kNewItemsKey, "New items");
    v->setBold(kNewItemsKey, true);
  }
  // 4.
  setArrow(imgEventAdd_, imgEventAdd_->isEnabled(), 2);
  setArrow(imgRefAdd_, imgRefAdd_->isEnabled(), 2);
  setArrow(imgEventRem_, imgEventRem_->isEnabled(), 4);
  setArrow(imgRefRem_, imgRefRem_->isEnabled(), 4);
  // 5. A heading per product entry (the last, the other-products page, has none).
  const ProductSetup& p = Bset();
  // Entries run from 0 to count minus 2 and never past kMaxProducts. For example, a count of 4
  // gives entries 0, 1 and 2. A product with Viewers 2 gets no event heading and one with Viewers
  // 1 no reference heading, and a heading that already exists is not added again.
  if (p.Bset_ProductCount > 1) {
    for (int i = 0; i <= p.Bset_ProductCount - 2 && i < kMaxProducts; ++i) {
      int32_t prog = p.Bset_ProgProductID[size_t(i)];
      std::string name = p.Bset_ProductName[size_t(i)].toString();
      tabNames_[size_t(i)] = q(name);
      std::string heading = "Your existing " + name + " selection";
      if (p.Bset_Viewers[size_t(i)] != 2 && !selectedView_->exists(headingKey(prog))) {
        selectedView_->add("", TreeRelation::Last, headingKey(prog), heading);
        selectedView_->setBold(headingKey(prog), true);
      }
      if (p.Bset_Viewers[size_t(i)] != 1 && !refSelectedView_->exists(headingKey(prog))) {
        refSelectedView_->add("", TreeRelation::Last, headingKey(prog), heading);
        refSelectedView_->setBold(headingKey(prog), true);
      }
    }
  }
  // 6. The other-products page.
  wbpOtherProducts_->setSource(
      QUrl::fromLocalFile(q(paths::resolve(paths::appPath() + "\\Products\\index.htm").string())));
  // 7. Reference captions.
  std::string plat2 = Breg_GetRegSetting("Support", "RefPlat2ShortName");
  // With a second reference platform, the caption is replaced by the " for PC && " form. labelText
  // then folds the "&&", so a second platform named X shows " for PC & X".
  std::string text = "for " + Breg_GetRegSetting("Support", "RefPlat1ShortName");
  if (!plat2.empty()) text = " for PC && " + plat2;
  lblRefPlatforms_->setText(labelText(text));
  chkRef2_->setText(q("on " + plat2));
  // The second box appears only when the second reference platform is set, even though its caption
  // is always filled.
  chkRef2_->setVisible(!Breg_GetRegSetting("Support", "RefPlat2").empty());
  // 8.
  chkRef1_->setChecked(paths::equalsIgnoreCase(Breg_GetRegSetting("Settings", "Ref1"), "on"));
  // Each box starts ticked only when its stored setting is "on", in any letter case.
  chkRef2_->setChecked(paths::equalsIgnoreCase(Breg_GetRegSetting("Settings", "Ref2"), "on"));
}

// A product with only events (Viewers 1) has its category tree stretched down over the reference
// tree's room, from 960 to 5535 twips. A product with only reference (Viewers 2) has its reference
// tree stretched the same way.
void frmManagerMain::layoutStrip() {
  const ProductSetup& p = Bset();
  TabStripLayout l = tabStripLayout();
  cmdLeft_->setVisible(l.scrollButtons);
  cmdRight_->setVisible(l.scrollButtons);
  for (int k = 0; k < 4; ++k) imgTabsBack_[size_t(k)]->setProperty("inUse", k < l.places);
  fraCover_->setVisible(l.coverLeft >= 0);
  if (l.coverLeft >= 0) fraCover_->move(twipsToPixelsX(l.coverLeft), 0);
  for (int i = 0; i < p.Bset_ProductCount && i < kTreeTabs; ++i) {
    if (p.Bset_Viewers[size_t(i)] == 1) tvCategorySelector_[size_t(i)]->setGeometry(twips(80, 960, 4435, 4575));
    if (p.Bset_Viewers[size_t(i)] == 2) tvReferenceSelector_[size_t(i)]->setGeometry(twips(80, 960, 4435, 4575));
  }
}

// A tab's caption: the product's name; the combined entry and the
// other-products page have names of their own.
QString frmManagerMain::tabName(int entry) const {
  // An entry outside 0 to kMaxProducts minus 1 gets an empty name. The cases are tried in order:
  // the last entry with product 1, then a stored name, then the general dates entry with product
  // 2, then the product number.
  const ProductSetup& p = Bset();
  if (entry < 0 || entry >= kMaxProducts) return {};
  const int32_t prog = p.Bset_ProgProductID[size_t(entry)];
  if (prog == 1 && entry == p.Bset_ProductCount - 1) return "Other products";
  if (!tabNames_[size_t(entry)].isEmpty()) return tabNames_[size_t(entry)];
  if (entry == p.Bset_GenDatesEntry && prog == 2) return "All dates";
  return "Product " + QString::number(prog);
}

namespace {
// An inactive tab in its palette: the product's colour behind, its name in front.
QPixmap tabPicture(const QString& name, const QPalette& palette, QSize size) {
  // The rectangle reaches 6 pixels below the pixmap and has a radius of 6, so its bottom corners
  // are cut off and only the top is rounded, like a tab.
  const QColor colour = palette.color(QPalette::Window);
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(colour);
  g.setPen(colour.darker(130));
  g.drawRoundedRect(QRectF(pm.rect()).adjusted(1, 3, -1, 6), 6, 6);
  g.setPen(palette.color(QPalette::WindowText));
  // A long name gets a smaller letter rather than losing a line.
  const QRect area = pm.rect().adjusted(2, 2, -2, 0);
  QFont f = g.font();
  // The font shrinks by half a point until the wrapped name fits. If nothing fits, it stops at 5.5
  // points, because the loop ends when the size reaches 5.
  for (qreal size = f.pointSizeF(); size > 5; size -= 0.5) {
    f.setPointSizeF(size);
    if (QFontMetrics(f).boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, name).height() <= area.height()) break;
  }
  g.setFont(f);
  g.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, name);
  return pm;
}
}  // namespace

void frmManagerMain::redraw() {
  const ProductSetup& p = Bset();
  TabStripLayout l = tabStripLayout();
  // The hue comes from the product number, spread by 47 degrees per product. For example, product
  // 2 gives hue 94 and product 8 gives 376 mod 360, which is 16.
  auto tint = [](int32_t prog) { return QColor::fromHsv(int((prog * 47) % 360), 120, 170); };
  // Behind white names the product's colour is darkened until they read well.
  auto colour = [&](int32_t prog) { return darkenedForText(tint(prog), Qt::white); };
  int current = Bint_CurrentProductTab();
  // When no product tab is current, product 0 is used for the colours.
  int32_t currentProg = current >= 0 && current < kMaxProducts ? p.Bset_ProgProductID[size_t(current)] : 0;
  imgTabBackground_->setProperty("picture", currentProg);
  // A plain tint of the product's colour: a picture behind the trees would
  // peek out between them.
  QPixmap background(imgTabBackground_->size());
  background.fill(tint(currentProg).lighter(190));
  imgTabBackground_->setPixmap(background);
  // A place is shown only when it is in use and is not the selected place. Place 3 is the
  // exception and stays shown whenever it is in use.
  for (int k = 0; k < 4; ++k) {
    ProductTab* img = imgTabsBack_[size_t(k)];
    bool inUse = k < l.places;
    int entry = l.productAt[k];
    int32_t prog = entry >= 0 && entry < kMaxProducts ? p.Bset_ProgProductID[size_t(entry)] : 0;
    img->setProperty("product", entry);
    img->setProperty("picture", prog);
    img->setToolTip(plainTip(tabName(entry)));
    img->setAccessibleName(tabName(entry));
    img->setCurrent(entry == current);
    QPalette palette = img->palette();
    palette.setColor(QPalette::Window, colour(prog).darker(115));
    palette.setColor(QPalette::WindowText, Qt::white);
    img->setPalette(palette);
    img->setPixmap(tabPicture(tabName(entry), palette, img->size()));
    img->setVisible(inUse && (k == 3 || k != l.selectedPlace));
  }
  // The selected place shows the page's own tab, joined to the page, in its colour.
  ClickImage* place = imgTabsBack_[size_t(l.selectedPlace)];
  // The selected tab takes the geometry of the place it stands in for, so l.selectedPlace must be
  // one of the four places.
  imgTabSelected_->setGeometry(place->geometry());
  imgTabSelected_->setText(tabName(current));
  imgTabSelected_->setAccessibleName(tabName(current));
  imgTabSelected_->setProperty("product", current);
  imgTabSelected_->setStyleSheet(QString("QLabel { background: %1; color: white;"
                                         " border: 2px solid %2; border-bottom: none;"
                                         " border-top-left-radius: 6px; border-top-right-radius: 6px; }")
                                     .arg(colour(currentProg).name(), colour(currentProg).darker(150).name()));
  // The selected tab shows only when its place is one of those in use.
  imgTabSelected_->setVisible(l.selectedPlace < l.places);
  imgTabSelected_->raise();
  // Tab walks the tabs from left to right, the shown product's in its place.
  const std::vector<ProductTab*> strip = tabsInOrder(*imgTabSelected_->parentWidget());
  // Tab order follows the strip as seen, left to right, including the selected tab in its place.
  for (size_t k = 0; k + 1 < strip.size(); ++k) QWidget::setTabOrder(strip[k], strip[k + 1]);
  for (int i = 0; i < kTreeTabs; ++i) {
    tvCategorySelector_[size_t(i)]->setVisible(l.categoryTreeShown(i));
    tvReferenceSelector_[size_t(i)]->setVisible(l.referenceTreeShown(i));
    tvCategorySelector_[size_t(i)]->setAccessibleName("Events of " + tabName(i) + " to choose from");
    tvReferenceSelector_[size_t(i)]->setAccessibleName("Reference topics of " + tabName(i) + " to choose from");
  }
  wbpOtherProducts_->setVisible(l.otherProductsShown());
  // Tab walks the screen as the eye does: each tree, then its arrow.
  if (current >= 0 && current < kTreeTabs) {
    QWidget* order[] = {tvCategorySelector_[size_t(current)],
                        imgEventAdd_,
                        tvSelectedItems_,
                        imgEventRem_,
                        tvReferenceSelector_[size_t(current)],
                        imgRefAdd_,
                        tvReferenceSelected_,
                        imgRefRem_,
                        chkRef1_,
                        chkRef2_,
                        cmdNext_};
    for (size_t k = 0; k + 1 < std::size(order); ++k) QWidget::setTabOrder(order[k], order[k + 1]);
  }
}

// Returns the number that setArrow stored, which is 1 to 4 as in arrowPicture.
int frmManagerMain::arrowImage(const ClickImage* arrow) { return arrow->property("image").toInt(); }

// The state, the stored number and the picture are always set together, so arrowImage and the look
// agree.
void frmManagerMain::setArrow(ClickImage* arrow, bool enabled, int image) {
  arrow->setEnabled(enabled);
  arrow->setProperty("image", image);
  arrow->setPixmap(arrowPicture(image));
}

// The timer compares the stamp with the clock; stamp restarts the wait, so a tip comes only after
// the pointer rests.
void frmManagerMain::topic(int32_t t) { ToolTipTopic = t; }
void frmManagerMain::stamp() { Bint_ToolTipStamp() = toolTipStampNow(); }

// Keys are read from the key role, in the order of selectedItems.
std::vector<std::string> frmManagerMain::selectedKeys(QTreeWidget* tree) const {
  std::vector<std::string> keys;
  for (QTreeWidgetItem* item : tree->selectedItems())
    keys.push_back(item->data(0, QtTreeView::kKeyRole).toString().toStdString());
  return keys;
}

// An empty key means no current item; callers test exists or empty before using it.
std::string frmManagerMain::currentKey(QTreeWidget* tree) const {
  QTreeWidgetItem* item = tree->currentItem();
  return item ? item->data(0, QtTreeView::kKeyRole).toString().toStdString() : std::string();
}

// --- handlers -------------------------------------------------------------------

void frmManagerMain::cmdNext_Click() {
  // The tip timer stops before leaving the page, so no tip appears over the next one.
  tmrToolTips_->stop();
  selectionContinue(chkRef1_->isChecked(), chkRef2_->isChecked());
}

void frmManagerMain::cmdLeft_Click() {
  tabScrollLeft();
  topic(91);
}
void frmManagerMain::cmdRight_Click() {
  tabScrollRight();
  topic(91);
}
// The focus is read before the click, because tabPlaceClicked may hide the place that was pressed.
void frmManagerMain::imgTabsBack_Click(int index) {
  const bool focused = index >= 0 && index < 4 && imgTabsBack_[size_t(index)]->hasFocus();
  tabPlaceClicked(index);
  topic(91);
  // A tab pressed from the keyboard gives way to the shown product's own:
  // the focus goes with it rather than on to whatever follows.
  if (focused && !imgTabsBack_[size_t(index)]->isVisible() && imgTabSelected_->isVisible())
    imgTabSelected_->setFocus(Qt::TabFocusReason);
}

// Every selected key is added in turn, but only if it is a leaf that exists and is not greyed. The
// arrow then goes grey, because the selection has been used.
void frmManagerMain::imgEventAdd_Click() {
  Hourglass h;
  int tab = Bint_CurrentProductTab();
  if (tab >= 0 && tab < kTreeTabs) {
    QtTreeView& tree = *catViews_[size_t(tab)];
    for (const std::string& key : selectedKeys(tvCategorySelector_[size_t(tab)]))
      if (tree.exists(key) && tree.childCount(key) == 0 && tree.foreColor(key) != kColorGrayText)
        Bint_CategorySelector(tree, key);
  }
  setArrow(imgEventAdd_, false, 2);
}

void frmManagerMain::imgRefAdd_Click() {
  Hourglass h;
  int tab = Bint_CurrentProductTab();
  if (tab >= 0 && tab < kTreeTabs) {
    QtTreeView& tree = *refViews_[size_t(tab)];
    for (const std::string& key : selectedKeys(tvReferenceSelector_[size_t(tab)]))
      if (tree.exists(key) && tree.childCount(key) == 0 && tree.foreColor(key) != kColorGrayText)
        Bint_ReferenceSelector(tree, key);
  }
  setArrow(imgRefAdd_, false, 2);
}

// All selected keys go to core in one call. Nothing is called when none are selected.
void frmManagerMain::imgEventRem_Click() {
  Hourglass h;
  std::vector<std::string> keys = selectedKeys(tvSelectedItems_);
  if (!keys.empty()) Bint_CategoryRemover(keys);
  setArrow(imgEventRem_, false, 4);
}

void frmManagerMain::imgRefRem_Click() {
  Hourglass h;
  std::vector<std::string> keys = selectedKeys(tvReferenceSelected_);
  if (!keys.empty()) Bint_ReferenceRemover(keys);
  setArrow(imgRefRem_, false, 4);
}

// The arrow is judged by the current item, and the tree must also have a selection. It is usable
// only for an existing, non-grey leaf. The result also picks the tip topic in the click handlers.
bool frmManagerMain::followAddArrow(int index, bool reference) {
  QTreeWidget* tree = (reference ? tvReferenceSelector_ : tvCategorySelector_)[size_t(index)];
  const QtTreeView& view = *(reference ? refViews_ : catViews_)[size_t(index)];
  const std::string key = currentKey(tree);
  const bool can = !tree->selectedItems().isEmpty() && view.exists(key) && view.childCount(key) == 0 &&
                   view.foreColor(key) != kColorGrayText;
  setArrow(reference ? imgRefAdd_ : imgEventAdd_, can, can ? 1 : 2);
  return can;
}

// An addable item sets topic 93, otherwise 92, and the stamp restarts the tip wait.
void frmManagerMain::tvCategorySelector_Click(int index) {
  if (index < 0 || index >= kTreeTabs) return;
  topic(followAddArrow(index, false) ? 93 : 92);
  stamp();
}

void frmManagerMain::tvReferenceSelector_Click(int index) {
  if (index < 0 || index >= kTreeTabs) return;
  topic(followAddArrow(index, true) ? 96 : 92);
  stamp();
}

// Bold rows are headings, so the remove arrow stays grey for them.
void frmManagerMain::tvSelectedItems_Click() {
  std::string key = currentKey(tvSelectedItems_);
  bool removable = !tvSelectedItems_->selectedItems().isEmpty() && selectedView_->exists(key) &&
                   !selectedView_->bold(key);
  setArrow(imgEventRem_, removable, removable ? 3 : 4);
}

void frmManagerMain::tvReferenceSelected_Click() {
  std::string key = currentKey(tvReferenceSelected_);
  bool removable = !tvReferenceSelected_->selectedItems().isEmpty() && refSelectedView_->exists(key) &&
                   !refSelectedView_->bold(key);
  setArrow(imgRefRem_, removable, removable ? 3 : 4);
}

// A double click adds only the current item, whereas the arrow adds every selected leaf.
void frmManagerMain::tvCategorySelector_DblClick(int index) {
  if (index < 0 || index >= kTreeTabs) return;
  QTreeWidget* tree = tvCategorySelector_[size_t(index)];
  if (tree->selectedItems().isEmpty()) return;
  Hourglass h;
  std::string key = currentKey(tree);
  if (!key.empty()) Bint_CategorySelector(*catViews_[size_t(index)], key);
  setArrow(imgEventAdd_, false, 2);
}

void frmManagerMain::tvReferenceSelector_DblClick(int index) {
  if (index < 0 || index >= kTreeTabs) return;
  QTreeWidget* tree = tvReferenceSelector_[size_t(index)];
  if (tree->selectedItems().isEmpty()) return;
  Hourglass h;
  std::string key = currentKey(tree);
  if (!key.empty()) Bint_ReferenceSelector(*refViews_[size_t(index)], key);
  setArrow(imgRefAdd_, false, 2);
}

// The current item decides whether anything happens, but then every selected key is removed.
void frmManagerMain::tvSelectedItems_DblClick() {
  std::string key = currentKey(tvSelectedItems_);
  if (tvSelectedItems_->selectedItems().isEmpty() || !selectedView_->exists(key) || selectedView_->bold(key)) return;
  Hourglass h;
  Bint_CategoryRemover(selectedKeys(tvSelectedItems_));
  setArrow(imgEventRem_, false, 4);
}

void frmManagerMain::tvReferenceSelected_DblClick() {
  std::string key = currentKey(tvReferenceSelected_);
  if (tvReferenceSelected_->selectedItems().isEmpty() || !refSelectedView_->exists(key) || refSelectedView_->bold(key))
    return;
  Hourglass h;
  Bint_ReferenceRemover(selectedKeys(tvReferenceSelected_));
  setArrow(imgRefRem_, false, 4);
}

// With a selection present, the item under the pointer becomes the only selection. The popup opens
// only for an addable leaf, with the tip topic cleared. popup does not block, so processEvents
// lets it appear at once.
void frmManagerMain::tvCategorySelector_RightClick(int index, const QPoint& pos) {
  trapped("tvCategorySelector_MouseDown", [&] {
    if (index < 0 || index >= kTreeTabs) return;
    QTreeWidget* tree = tvCategorySelector_[size_t(index)];
    if (!tree->selectedItems().isEmpty()) {
      if (QTreeWidgetItem* item = tree->itemAt(pos)) {
        tree->clearSelection();
        tree->setCurrentItem(item);
        item->setSelected(true);
      }
      std::string key = currentKey(tree);
      const QtTreeView& view = *catViews_[size_t(index)];
      if (view.exists(key) && view.childCount(key) == 0 && view.foreColor(key) != kColorGrayText) {
        topic(0);
        mnuPopUpMenu_->popup(tree->viewport()->mapToGlobal(pos));
        QCoreApplication::processEvents();
      }
    }
    // Topic 93, set by a click on an addable item, is kept; anything else becomes 92.
    if (ToolTipTopic != 93) {
      topic(92);
      stamp();
    }
  });
}

// No menu is offered for a current key that is empty or starts with 'X'. Topic 94 is set in every
// case once there is a selection.
void frmManagerMain::tvSelectedItems_RightClick(const QPoint& pos) {
  if (tvSelectedItems_->selectedItems().isEmpty()) return;
  std::string key = currentKey(tvSelectedItems_);
  if (!key.empty() && key[0] != 'X') {
    if (QTreeWidgetItem* item = tvSelectedItems_->itemAt(pos)) {
      tvSelectedItems_->clearSelection();
      tvSelectedItems_->setCurrentItem(item);
      item->setSelected(true);
    }
    topic(0);
    QCoreApplication::processEvents();
    mnuRightPopUpMenu_->popup(tvSelectedItems_->viewport()->mapToGlobal(pos));
  }
  topic(94);
  stamp();
}

// Any address whose first four letters are "http" in any case, "https" included, opens in the
// system's handler and is not loaded here. Every other address loads in the panel itself.
bool frmManagerMain::wbpOtherProducts_BeforeNavigate(const QUrl& url) {
  std::string address = url.toString().toStdString();
  if (QString::fromStdString(address.substr(0, 4)).toUpper() == "HTTP") {
    Bshl_ShellExecute(0, address, "open", "", 1);
    return false;
  }
  wbpOtherProducts_->setSource(url);
  return true;
}

void frmManagerMain::mnuFExit_Click() { Bmm_CancelProgram(); }

void frmManagerMain::mnuHContents_Click() { Bhp_DisplayContents(); }
void frmManagerMain::mnuHThisPage_Click() { Bhp_HelpME(helptopic::Selection); }

// Modal over the frame, as the frame's own About.
void frmManagerMain::mnuHAbout_Click() {
  frmAbout about(window());
  about.exec();
}

void frmManagerMain::mnuHTechnicalSupport_Click() {
  Hourglass h;
  Bshl_ShellExecute(0, kTechnicalSupport, "open", "", 1);
}

void frmManagerMain::mnuHDontShowMeTips_Click() {
  // The action has toggled itself already: its state before the click decides.
  bool wasChecked = !mnuHDontShowMeTips_->isChecked();
  if (wasChecked) {
    mnuHDontShowMeTips_->setChecked(false);
    Breg_WriteRegSettings("User", "ShowTips", "True");
    TipsOn = true;
    tmrToolTips_->start();
  } else {
    mnuHDontShowMeTips_->setChecked(true);
    Breg_WriteRegSettings("User", "ShowTips", "False");
    TipsOn = false;
    tmrToolTips_->stop();
  }
}

// The preview runs on the current item of the shown product's tree. Choice 0 marks it as coming
// from the trees to choose from.
void frmManagerMain::mnuPPreview_Click() {
  int tab = Bint_CurrentProductTab();
  if (tab < 0 || tab >= kTreeTabs) return;
  std::string key = currentKey(tvCategorySelector_[size_t(tab)]);
  if (key.empty()) return;
  Bsql().Bsql_PreviewNodeKey = key;
  Bsql_SetSingleNodePreview(key);
  int16_t chosen = 0;
  Bsql_SetupPreviewScreen(chosen);
}

// A chosen item previews under its own key, while the preview node keeps the chosen key. Headings
// and items with no own key are skipped. Choice 1 marks the chosen side.
void frmManagerMain::mnuRPreview_Click() {
  std::string key = currentKey(tvSelectedItems_);
  const std::string own = ownKeyOfChosen(key);
  if (own.empty() || isHeadingKey(key)) return;
  Bsql().Bsql_PreviewNodeKey = key;
  Bsql_SetSingleNodePreview(own);
  int16_t chosen = 1;
  Bsql_SetupPreviewScreen(chosen);
}

void frmManagerMain::mnuPAddToSelection_Click() { tvCategorySelector_DblClick(Bint_CurrentProductTab()); }
void frmManagerMain::mnuRRemoveFromMySelection_Click() { tvSelectedItems_DblClick(); }
void frmManagerMain::mnuPHelp_Click() { Bhp_HelpME(7); }

// toolTipDue weighs the time, the stamp, the tips setting and the topic, and the tip is asked for
// only when it says so.
void frmManagerMain::tmrToolTips_Timer() {
  if (toolTipDue(platform::secondsSinceMidnight(), Bint_ToolTipStamp(), TipsOn, ToolTipTopic))
    Bint_ManMainToolTips(ToolTipTopic, this);
}

// Every tooltip event is taken here and never reaches Qt, so only the plain tip shows. Over a
// tree's viewport, the tip comes from the item under the pointer.
bool frmManagerMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Names come from the databank: shown as plain text, never as markup.
    auto* help = static_cast<QHelpEvent*>(event);
    QString tip;
    if (auto* tree = qobject_cast<QTreeWidget*>(watched->parent()); tree && watched == tree->viewport()) {
      if (QTreeWidgetItem* item = tree->itemAt(help->pos())) tip = item->toolTip(0);
    } else if (auto* w = qobject_cast<QWidget*>(watched)) {
      tip = w->toolTip();
    }
    if (tip.isEmpty())
      hidePlainTip();
    else
      showPlainTip(help->globalPos(), tip);
    return true;
  }
  // Return or Enter on a tree is taken here and routed to that tree's double-click handler, chosen
  // by the tree itself or its name and index.
  if (event->type() == QEvent::KeyPress) {
    // Enter on a tree does what a double click does.
    auto* key = static_cast<QKeyEvent*>(event);
    auto* tree = qobject_cast<QTreeWidget*>(watched);
    if (tree && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      const int index = tree->property("index").isValid() ? tree->property("index").toInt() : -1;
      if (tree == tvSelectedItems_)
        tvSelectedItems_DblClick();
      else if (tree == tvReferenceSelected_)
        tvReferenceSelected_DblClick();
      else if (tree->objectName() == "tvCategorySelector")
        tvCategorySelector_DblClick(index);
      else if (tree->objectName() == "tvReferenceSelector")
        tvReferenceSelector_DblClick(index);
      return true;
    }
  }
  // An event seen a second time, with the same pointer and timestamp, sets no topic again, so the
  // first widget's topic stands. The stamp is renewed in every case.
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress) {
    QVariant t = watched->property(kTipTopic);
    auto* input = static_cast<QInputEvent*>(event);
    bool again = lastTipEvent_ == event && lastTipTime_ == input->timestamp();
    lastTipEvent_ = event;
    lastTipTime_ = input->timestamp();
    if (t.isValid() && !again) {
      QVariant unless = watched->property(kTipUnless);
      if (!unless.isValid() || ToolTipTopic != unless.toInt()) topic(t.toInt());
    }
    stamp();
  }
  // Leaving the screen clears the topic and hides any plain tip already showing.
  if (watched == this && event->type() == QEvent::Leave) {
    // The pointer left the screen: no tip for it any more, here or on the desktop.
    topic(0);
    hidePlainTip();
  }
  // Coming back into a tree re-judges its arrow from the selection that is already there.
  if (event->type() == QEvent::FocusIn) {
    // Back in a tree: its arrow follows what is selected there, so that Tab
    // reaches the arrow without the selection being made again.
    auto* tree = qobject_cast<QTreeWidget*>(watched);
    const int index = tree && tree->property("index").isValid() ? tree->property("index").toInt() : -1;
    if (watched == tvSelectedItems_)
      tvSelectedItems_Click();
    else if (watched == tvReferenceSelected_)
      tvReferenceSelected_Click();
    else if (tree && index >= 0 && index < kTreeTabs)
      followAddArrow(index, tree->objectName() == "tvReferenceSelector");
  }
  // A popup menu over the tree (its right-click menu) or another window in
  // front is no leaving: the selection and its arrow stay.
  const auto leftFor = [](QEvent* e) { return static_cast<QFocusEvent*>(e)->reason(); };
  // Losing the focus to a popup or to another window keeps the arrow; any other loss of focus may
  // disable it.
  if (event->type() == QEvent::FocusOut && leftFor(event) != Qt::PopupFocusReason &&
      leftFor(event) != Qt::ActiveWindowFocusReason) {
    // A tree that loses the focus to anything but its arrow disables the arrow.
    auto* tree = qobject_cast<QTreeWidget*>(watched);
    if (tree) {
      ClickImage* arrow = nullptr;
      int image = 2;
      if (tree->objectName() == "tvCategorySelector") arrow = imgEventAdd_;
      if (tree->objectName() == "tvReferenceSelector") arrow = imgRefAdd_;
      // The comma operator sets both the arrow and its grey image: 4 for the remove arrows, 2
      // otherwise.
      if (tree->objectName() == "tvSelectedItems") arrow = imgEventRem_, image = 4;
      if (tree->objectName() == "tvReferenceSelected") arrow = imgRefRem_, image = 4;
      // The focus may go to the arrow by the pointer or by Tab.
      QWidget* under = QApplication::widgetAt(QCursor::pos());
      // The arrow is kept when the pointer is over it or it already has the focus, so clicking or
      // tabbing to it still works.
      if (arrow && under != arrow && QApplication::focusWidget() != arrow) setArrow(arrow, false, image);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// A tip shows only while the main frame is the active window and the pointer is inside the visible
// selection screen. Topic 0 shows the strip's topic, 91, and the tip is kept inside the screen's
// area.
void Bint_ManMainToolTips(int32_t& topic, frmManagerMain* over) {
  trapped("Bint_ManMainToolTips", [&] {
    if (!mainFrameExists() || QApplication::activeWindow() != &mainFrame()) return;
    // A tip belongs over the selection screen: none once the pointer has left it.
    frmManagerMain* screen = over ? over : selectionScreenIfAny();
    if (!screen || !screen->isVisible()) return;
    const QRect area(screen->mapToGlobal(QPoint(0, 0)), screen->size());
    if (!area.contains(QCursor::pos())) return;
    Bhp_PopUpHelpME(0, topic == 0 ? 91 : topic);
    keepPlainTipWithin(area);
  });
}

}  // namespace pellary
