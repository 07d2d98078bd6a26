/*
 * The "Your changes" wizard page, which lists the date changes and the reference changes about to
 * be made, each row with a tick to confirm it. Ticks go straight to core: date rows through
 * Bsql_EditPreviewList and reference rows through Bhtm_ChangePreviewSelection. Clicking a column
 * header sorts that list, and a second click on the same column reverses the order. The two check
 * lists are registered with previewTargets in the constructor and removed in the destructor, so
 * core fills them only while the page exists. Back and Continue move the wizard, except during an
 * update run, when they hide the main frame.
 */
#include "shell/frmManager2.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "core/gui/check_list.h"
#include "core/gui/wizard/placeholder_page.h"
#include "core/previews.h"
#include "core/products.h"
#include "core/update_run.h"
#include "core/wizard/page_engine.h"
#include "reference/reference_journal.h"
#include "shell/frmMDIMain.h"

namespace pellary {

namespace {
// The header is made clickable so that sectionClicked fires, which is how column sorting starts.
QTreeWidget* newList(QWidget* parent, const char* name, QRect geometry, const QStringList& headers) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setColumnCount(int(headers.size()));
  l->setHeaderLabels(headers);
  l->header()->setSectionsClickable(true);
  return l;
}
}  // namespace

// The caption names the dates platform by the short name held in the product setup.
QString datesChangesCaption() {
  return "These changes will be made to your " + QString::fromStdString(Bset().Bset_DatesPlatShortName);
}

// The doubled ampersand ends up as a single "&" on the label, because the constructor folds it.
QString referenceChangesCaption() {
  QString text = "These changes will be made to the reference information on your " +
                 QString::fromStdString(Bset().Bset_RefPlat1ShortName);
  if (!Bset().Bset_RefPlat2ShortName.empty()) text += " && handheld device";
  return text;
}

frmManager2::frmManager2(QWidget* parent) : QWidget(parent) {
  setObjectName("frmManager2");
  addSidePicture(*this, 2);
  addPageTitle(*this, "Your changes");
  auto* datesLabel = new QLabel(datesChangesCaption(), this);
  datesLabel->setObjectName("lblDatesChanges");
  datesLabel->setGeometry(190, 50, 420, 20);
  lstDatePreview_ = newList(this, "lstDatePreview", {190, 72, 420, 140}, {"Tick to confirm", "Date", "Event"});
  auto* refLabel = new QLabel(referenceChangesCaption(), this);
  refLabel->setObjectName("lblReferenceChanges");
  refLabel->setTextFormat(Qt::PlainText);
  // The doubled ampersand of the caption shows as one.
  refLabel->setText(refLabel->text().replace("&&", "&"));
  // Two lines: the caption names both reference targets.
  refLabel->setWordWrap(true);
  refLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  refLabel->setGeometry(190, 214, 420, 36);
  lstReference_ = newList(this, "lstReference", {190, 252, 420, 100}, {"Tick to confirm", "Reference"});
  // The caption above each list is its name to a screen reader.
  lstDatePreview_->setAccessibleName(datesLabel->text());
  lstReference_->setAccessibleName(refLabel->text());
  // The same check-list wrapper serves both lists, with the same column argument.
  dates_ = std::make_unique<QtCheckList>(lstDatePreview_, 1);
  reference_ = std::make_unique<QtCheckList>(lstReference_, 1);
  // A row read out says what happens to which event, a change included.
  dates_->describeRows(datesRowText);
  dates_->sortFromKeyboard([this](int c) { lstDatePreview_ColumnClick(c); });
  reference_->sortFromKeyboard([this](int c) { lstReference_ColumnClick(c); });
  dates_->onTickChanged([this](QTreeWidgetItem* i, bool on) { lstDatePreview_ItemCheck(i, on); });
  reference_->onTickChanged([this](QTreeWidgetItem* i, bool on) { lstReference_ItemCheck(i, on); });
  // A header click and a keyboard sort request both go to the same per-list column handler, so the
  // two give the same order.
  connect(lstDatePreview_->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { lstDatePreview_ColumnClick(c); });
  connect(lstReference_->header(), &QHeaderView::sectionClicked, this, [this](int c) { lstReference_ColumnClick(c); });

  const PageFooter footer = addPageFooter(*this, QPoint());
  QPushButton* back = footer.back;
  QPushButton* next = footer.next;
  connect(back, &QPushButton::clicked, this, [this] { cmdBack_Click(); });
  connect(next, &QPushButton::clicked, this, [this] { cmdNext_Click(); });

  // Core writes preview rows into these two lists from now on. The destructor uninstalls the same
  // two pointers.
  previewTargets().install(dates_.get(), reference_.get());
}

frmManager2::~frmManager2() { previewTargets().uninstall(dates_.get(), reference_.get()); }

// During an update run the page does not move: the main frame is hidden and the wizard step is
// skipped.
void frmManager2::cmdNext_Click() {
  if (Bupd_UpdateRun()) {
    if (mainFrameExists()) mainFrame().hide();
    return;
  }
  Bmm_FormAdvance();
}

void frmManager2::cmdBack_Click() {
  if (Bupd_UpdateRun()) {
    if (mainFrameExists()) mainFrame().hide();
    return;
  }
  Bmm_FormReverse();
}

// A new column starts ascending, and the same column again flips the order. For example, clicking
// column 1 sorts it ascending, clicking it again sorts it descending, and then clicking column 2
// sorts that column ascending.
void frmManager2::columnClick(QtCheckList& list, SortState& state, int column) {
  if (column != state.column) {
    state.column = column;
    state.descending = false;
  } else {
    state.descending = !state.descending;
  }
  list.sort(column, state.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// The row is made current, its key and tick go to core, and the row is recoloured to match its new
// state.
void frmManager2::lstDatePreview_ItemCheck(QTreeWidgetItem* item, bool ticked) {
  lstDatePreview_->setCurrentItem(item);
  std::string key = QtCheckList::keyOf(item);
  Bsql_EditPreviewList(key, ticked);
  dates_->colour(item);
}

// Reference changes pass the row's first-column text along with the key and the tick.
void frmManager2::lstReference_ItemCheck(QTreeWidgetItem* item, bool ticked) {
  lstReference_->setCurrentItem(item);
  Bhtm_ChangePreviewSelection(QtCheckList::keyOf(item), ticked, item->text(0).toStdString());
}

}  // namespace pellary
