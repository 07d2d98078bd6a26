/*
 * Provides the update-preview dialog as a single lazily built window held in a function-static
 * slot. Creating the window registers its two lists with previewTargets, and unloading it
 * unregisters them before the window is destroyed. Ticking a date row sends the row's key and tick
 * state to Bsql_EditPreviewList and recolours the row. OK only hides the window, while Cancel,
 * Escape or the close button set Bupd_UpdateCancelled. Its layout is given in twips and converted
 * to pixels on every resize.
 */
#include "update/pages/frmManager2Update.h"

#include "core/gui/help_keys.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>

#include "core/app.h"
#include "core/gui/check_list.h"
#include "core/gui/placement.h"
#include "core/previews.h"
#include "update/follow_on.h"
#include "update/pages/frmPortalPage.h"
#include "update/update_manager.h"

namespace pellary {

namespace {
std::unique_ptr<frmManager2Update>& previewSlot() {
  static std::unique_ptr<frmManager2Update> slot;
  return slot;
}
}  // namespace

frmManager2Update& updatePreviewWindow() {
  auto& slot = previewSlot();
  if (!slot) {
    slot = std::make_unique<frmManager2Update>();
    // The lists are registered as soon as the window exists, so previewTargets can fill them
    // before it is first shown.
    previewTargets().install(&slot->datesList(), &slot->referenceList());
  }
  return *slot;
}

bool updatePreviewExists() { return bool(previewSlot()); }

void unloadUpdatePreviewWindow() {
  if (previewSlot()) {
    // Unregistering happens before reset so that previewTargets never keeps pointers to lists of a
    // destroyed window.
    previewTargets().uninstall(&previewSlot()->datesList(), &previewSlot()->referenceList());
    previewSlot().reset();
  }
}

// When set, this replaces exec() in showModal, so the window can be driven without a blocking
// modal loop.
std::function<void(frmManager2Update&)>& frmManager2Update::modalHook() {
  static std::function<void(frmManager2Update&)> hook;
  return hook;
}

frmManager2Update::frmManager2Update(QWidget* parent) : QDialog(parent) {
  setObjectName("frmManager2Update");
  setHelpTopic(*this, helptopic::UpdatePreview);
  setWindowTitle(QString::fromStdString(appTitle()));
  if (QWidget* main = QApplication::activeWindow()) setWindowIcon(main->windowIcon());

  lblDatesChanges_ = new QLabel("Changes to Dates", this);
  lblDatesChanges_->setObjectName("lblDatesChanges");
  lstDatePreview_ = new QTreeWidget(this);
  lstDatePreview_->setObjectName("lstDatePreview");
  lstDatePreview_->setRootIsDecorated(false);
  lstDatePreview_->setHeaderLabels({"Tick to confirm", "Date", "Event"});
  lblReferenceChanges_ = new QLabel("Changes to ref", this);
  lblReferenceChanges_->setObjectName("lblReferenceChanges");
  lstReference_ = new QTreeWidget(this);
  lstReference_->setObjectName("lstReference");
  lstReference_->setRootIsDecorated(false);
  lstReference_->setHeaderLabels({"Reference"});
  // The button named cmdBack is labelled OK and only hides the window. cmdNext is labelled Cancel
  // and marks the update cancelled.
  cmdBack_ = new QPushButton("&OK", this);
  cmdBack_->setObjectName("cmdBack");
  cmdNext_ = new QPushButton("&Cancel", this);
  cmdNext_->setObjectName("cmdNext");

  dates_ = std::make_unique<QtCheckList>(lstDatePreview_, 1);
  reference_ = std::make_unique<QtCheckList>(lstReference_, 0, false);
  dates_->onTickChanged([this](QTreeWidgetItem* item, bool) { lstDatePreview_ItemCheck(item); });
  // Each row reads as what happens to which event, and sorts from the
  // keyboard, as on the summary.
  dates_->describeRows(datesRowText);
  dates_->sortFromKeyboard([this](int column) { lstDatePreview_ColumnClick(column); });

  connect(cmdBack_, &QPushButton::clicked, this, [this] { cmdBack_Click(); });
  connect(cmdNext_, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
  lstDatePreview_->header()->setSectionsClickable(true);
  connect(lstDatePreview_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { lstDatePreview_ColumnClick(column); });
  // The dates list takes height / ratio_, e.g. a 645-pixel-high window gives it 300 pixels.
  ratio_ = 2.15;
  // The starting size is also the minimum that resizeEvent enforces. At 15 twips a pixel, it is
  // 634 by 432 pixels.
  resize(int(9510 / twipsPerPixelX(this)), int(6480 / twipsPerPixelY(this)));
}

frmManager2Update::~frmManager2Update() = default;

PreviewList& frmManager2Update::datesList() { return *dates_; }
PreviewList& frmManager2Update::referenceList() { return *reference_; }

void frmManager2Update::cmdBack_Click() { hide(); }

void frmManager2Update::cmdNext_Click() {
  Bupd().Bupd_UpdateCancelled = true;
  hide();
}

// The frame's close button and Escape do what Cancel does: a window closed
// without OK has not confirmed the changes.
void frmManager2Update::reject() {
  Bupd().Bupd_UpdateCancelled = true;
  QDialog::reject();
}

void frmManager2Update::showModal() {
  if (modalHook()) {
    modalHook()(*this);
    return;
  }
  exec();
}

void frmManager2Update::lstDatePreview_ColumnClick(int column) {
  if (column < 0) return;
  // Clicking the sorted column again reverses the order. Clicking another column sorts by it and
  // keeps the current direction.
  if (column == sortColumn_)
    descending_ = !descending_;
  else
    sortColumn_ = column;
  // Dates by day, not as text: the locale's short date need not sort as text.
  dates_->sort(sortColumn_, descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void frmManager2Update::lstDatePreview_ItemCheck(QTreeWidgetItem* item) {
  // The ticked row is made current, so the selection follows the row that was just edited.
  lstDatePreview_->setCurrentItem(item);
  std::string key = QtCheckList::keyOf(item);
  bool ticked = QtCheckList::ticked(item);
  Bsql_EditPreviewList(key, ticked);
  // The row is recoloured after the edit so its colour reflects the new tick state.
  dates_->colour(item);
}

void frmManager2Update::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const double tx = twipsPerPixelX(this), ty = twipsPerPixelY(this);
  const int minW = int(9510 / tx), minH = int(6480 / ty);
  // A window smaller than the minimum is enlarged to it, and the layout below is skipped for that
  // event.
  if (width() < minW || height() < minH) {
    resize(std::max(width(), minW), std::max(height(), minH));
    return;
  }
  const int w = width(), h = height();
  auto px = [&](double twips) { return int(twips / tx); };
  auto py = [&](double twips) { return int(twips / ty); };
  lblDatesChanges_->setGeometry(px(200), py(100), px(3000), py(255));
  const int listTop = py(400);
  const int datesHeight = int(h / ratio_);
  lstDatePreview_->setGeometry(px(200), listTop, w - px(400), datesHeight);
  // The reference list starts 450 twips below the dates list. Its label sits 345 twips above the
  // list's top.
  const int refTop = listTop + datesHeight + py(450);
  // 1200 twips are left at the bottom for the buttons, and the height is clamped at 0 when the
  // window is too short.
  lstReference_->setGeometry(px(200), refTop, w - px(400), std::max(0, h - refTop - py(1200)));
  lblReferenceChanges_->setGeometry(px(200), refTop - py(345), px(3000), py(255));
  // The buttons are right-aligned, each 1500 twips wide, with a 420-twip gap between them.
  cmdBack_->setGeometry(w - px(3630), h - py(960), px(1500), py(375));
  cmdNext_->setGeometry(w - px(1710), h - py(960), px(1500), py(375));
  // The Event column takes the width left after the first two columns and a 150-twip margin. It is
  // set only when that width is positive.
  const int eventWidth =
      lstDatePreview_->width() - lstDatePreview_->columnWidth(0) - lstDatePreview_->columnWidth(1) - px(150);
  if (eventWidth > 0) lstDatePreview_->setColumnWidth(2, eventWidth);
  lstReference_->setColumnWidth(0, lstReference_->width());
}

void connectUpdatePreview() {
  // The window is built on first use, centred, and then shown through showModal.
  updatePreviewShow() = [] {
    frmManager2Update& preview = updatePreviewWindow();
    Bpo_CentreOnScreen(preview);
    preview.showModal();
  };
}

}  // namespace pellary
