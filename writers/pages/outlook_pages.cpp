#include "writers/pages/outlook_pages.h"

#include "core/gui/help_keys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <functional>

#include "core/app.h"
#include "core/gui/placement.h"
#include "core/gui/wizard/placeholder_page.h"
#include "core/wizard/page_engine.h"
#include "core/wizard/program_end.h"
#include "standins/outlook/outlook_store.h"

namespace pellary {

namespace {
// Holds both CRLF pairs and lone CRs; display() turns each of them into a line break before the
// text reaches a label.
const char* kInfo =
    "Pellary Almoner is now ready to update your selection of dates and events in your Microsoft Outlook calendar"
    "\r\n\r\nThe calendar entries will be assigned the following category:\r\rPellary Almoner dates\r\r"
    "A brief description of the event will appear in your calendar, further details will be stored as notes to "
    "the event";

// CRLF is replaced before lone CR, so "\r\n" becomes one "\n" rather than two. For example,
// "\r\rPellary" becomes "\n\nPellary", which is one blank line.
QString display(const char* text) { return QString::fromUtf8(text).replace("\r\n", "\n").replace('\r', '\n'); }
}  // namespace

frmOutlook::frmOutlook(QWidget* parent) : QWidget(parent) {
  setObjectName("frmOutlook");
  imgPicture = addSidePicture(*this, 3);
  lblFormTitle = addPageTitle(*this, "MS Outlook");
  lblFormInfo = new QLabel(display(kInfo), this);
  lblFormInfo->setObjectName("lblFormInfo");
  lblFormInfo->setWordWrap(true);
  lblFormInfo->setGeometry(170, 45, 440, 300);
  lblFormInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const PageFooter footer = addPageFooter(*this, QPoint(400, 360), "&Continue >");
  cmdBack = footer.back;
  cmdNext = footer.next;
  connect(cmdBack, &QPushButton::clicked, this, [this] { cmdBack_Click(); });
  connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
  // The guide is given no Qt parent, so it is a top-level window of its own; the destructor has to
  // delete it.
  guide_ = new frmOutlookGuide(this);
  // The writer reaches the guide through this registration until the page is destroyed.
  Bout().windows = guide_;
  installOutlookFolderPicker();
}

frmOutlook::~frmOutlook() {
  // Clears the registration only while it still points at this page's guide, so a guide registered
  // later is left in place.
  if (Bout().windows == guide_) Bout().windows = nullptr;
  delete guide_;
}

void frmOutlook::cmdNext_Click() { Bout_InitialiseOutlook(); }
void frmOutlook::cmdBack_Click() { Bmm_FormReverse(); }

// A null parent together with the stay-on-top hint keeps the guide above other windows,
// independent of the page.
frmOutlookGuide::frmOutlookGuide(frmOutlook* page)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), page_(page) {
  setObjectName("frmOutlookGuide");
  setModal(false);
  setHelpTopic(*this, helptopic::OutlookGuide);
  setWindowTitle(QString::fromStdString(appTitle()));
  // The caption is the application's title; a screen reader hears it with the
  // target the guide is for (its description is the guide's text).
  setAccessibleName(QString::fromStdString(appTitle()) + " - MS Outlook");
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(makeSidePicture(3).scaled(48, 96));
  lblCount = new QLabel(this);
  lblCount->setObjectName("lblCount");
  lblCount->setWordWrap(true);
  pbWritingToOutlook = addPageProgress(*this, "pbWritingToOutlook", QRect());
  cmdContinue = new QPushButton("&Continue >", this);
  cmdContinue->setObjectName("cmdContinue");
  cmdContinue->setDefault(true);
  cmdCancel = new QPushButton("Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  auto* text = new QVBoxLayout;
  text->addWidget(lblCount);
  text->addWidget(pbWritingToOutlook);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdCancel);
  buttons->addWidget(cmdContinue);
  text->addLayout(buttons);
  auto* row = new QHBoxLayout(this);
  row->addWidget(Image1);
  row->addLayout(text, 1);
  resize(360, 140);
  connect(cmdContinue, &QPushButton::clicked, this, [this] { cmdContinue_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

frmOutlookGuide::~frmOutlookGuide() {
  if (Bout().windows == this) Bout().windows = nullptr;
}

void frmOutlookGuide::cmdContinue_Click() {
  // Writing begins only when Bout_CheckOutlook passes; otherwise the guide stays as it is.
  if (Bout_CheckOutlook()) Bout_BeginWriting();
}

void frmOutlookGuide::cmdCancel_Click() { Bmm_CancelProgram(); }

void frmOutlookGuide::closeEvent(QCloseEvent* e) {
  // Closing is the exit question; a No keeps the guide.
  e->ignore();
  Bmm_CancelProgram();
}

// Does not call QDialog::reject, so Escape never hides the guide; Bmm_CancelProgram alone decides.
void frmOutlookGuide::reject() { Bmm_CancelProgram(); }

void frmOutlookGuide::ShowOutlook() {
  // Does nothing until the writer has an Outlook application object.
  if (Bout().application) Bout_ShowOutlook();
}

void frmOutlookGuide::showGuide(bool topRight) {
  // Shown first because takeFocus returns at once on a hidden window.
  show();
  if (topRight)
    Bpo_URAlign(*this);
  else
    Bpo_CentreOnScreen(*this);
  Bpo_StayOnTop(*this);
  takeFocus();
}

void frmOutlookGuide::takeFocus() {
  if (isHidden()) return;
  raise();
  activateWindow();
  QApplication::setActiveWindow(this);
  // A disabled Continue, such as during writing, is not given the focus.
  if (cmdContinue->isEnabled()) cmdContinue->setFocus(Qt::ActiveWindowFocusReason);
}

void frmOutlookGuide::hideGuide() { hide(); }

void frmOutlookGuide::setGuideText(const std::string& text) {
  // Line ends are normalised the same way as the page text.
  lblCount->setText(display(text.c_str()));
  // What a screen reader reads when the guide takes the focus.
  setAccessibleDescription(lblCount->text());
}

void frmOutlookGuide::setProgress(int16_t percent) {
  pbWritingToOutlook->setValue(percent);
  // Shown on each update in case the bar was hidden.
  pbWritingToOutlook->show();
}

void frmOutlookGuide::setButtonsEnabled(bool enabled) {
  cmdContinue->setEnabled(enabled);
  cmdCancel->setEnabled(enabled);
  // page_ may be null when the guide was built without a page; the page's Back and Next are then
  // left alone.
  if (page_) {
    page_->cmdBack->setEnabled(enabled);
    page_->cmdNext->setEnabled(enabled);
  }
}

void frmOutlookGuide::frameOutOfTheWay(bool away) {
  // The frame gives up staying in front while Outlook is in use, and comes back after.
  if (QWidget* frame = Bpo_MainFrame()) {
    // The property is only set here; raising and activating on the way back returns the main frame
    // to the front.
    if (away) {
      frame->setProperty("outlookWriting", 1);
      frame->lower();
    } else {
      frame->setProperty("outlookWriting", 0);
      frame->raise();
      frame->activateWindow();
    }
  }
}

// Lets pending events run during long writes, so the guide repaints and its buttons respond.
void frmOutlookGuide::processEvents() { QApplication::processEvents(); }

OutlookFolderPicker::OutlookFolderPicker(const std::string& currentFolderID, QWidget* parent) : QDialog(parent) {
  using namespace standins::outlook;
  setObjectName("frmOutlookExplorer");
  setWindowTitle("Outlook");
  tvFolders = new QTreeWidget(this);
  tvFolders->setObjectName("tvFolders");
  tvFolders->setHeaderHidden(true);
  tvFolders->setAccessibleName("Folders");
  Store& s = store();
  // A std::function is needed so the lambda can call itself. It captures the store, the tree and
  // currentFolderID by reference, all of which outlive the fill.
  std::function<void(QTreeWidgetItem*, const std::string&)> fill = [&](QTreeWidgetItem* parentItem,
                                                                       const std::string& parentID) {
    // A null parent item puts the folder at the top of the tree. The entry ID kept under UserRole
    // is what chosenFolderID returns. If no folder matches currentFolderID, no item is current.
    for (Folder* f : s.children(parentID)) {
      auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tvFolders);
      item->setText(0, QString::fromStdString(f->name));
      item->setData(0, Qt::UserRole, QString::fromStdString(f->entryID));
      if (f->entryID == currentFolderID) tvFolders->setCurrentItem(item);
      fill(item, f->entryID);
    }
  };
  // Folders with an empty parent ID are the roots of the tree.
  fill(nullptr, "");
  // Expanded fully so that the preselected folder is visible.
  tvFolders->expandAll();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel("&Open the folder to work in:", this);
  // The buddy lets Alt+O move the focus to the tree.
  caption->setBuddy(tvFolders);
  tvFolders->setAccessibleDescription("Open the folder to work in");
  layout->addWidget(caption);
  layout->addWidget(tvFolders);
  layout->addWidget(box);
  resize(320, 360);
  tvFolders->setFocus();
}

void OutlookFolderPicker::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The folders are the first thing to choose: the window and its tree take the focus.
  activateWindow();
  QApplication::setActiveWindow(this);
  tvFolders->setFocus(Qt::ActiveWindowFocusReason);
}

std::string OutlookFolderPicker::chosenFolderID() const {
  QTreeWidgetItem* item = tvFolders->currentItem();
  // Returns an empty string when no folder is current.
  return item ? item->data(0, Qt::UserRole).toString().toStdString() : std::string();
}

void installOutlookFolderPicker() {
  // Replaces any earlier onDisplay callback of the session.
  standins::outlook::session().onDisplay = [](standins::outlook::ExplorerState& explorer) {
    // Over the guide when it shows, which has the focus again after.
    auto* guide = dynamic_cast<frmOutlookGuide*>(Bout().windows);
    // A hidden guide is not used as the parent, so the picker opens on its own.
    if (guide && guide->isHidden()) guide = nullptr;
    {
      // The picker is scoped so it is destroyed before the guide takes the focus back. Cancel, or
      // OK with no folder current, leaves the explorer's folder unchanged.
      OutlookFolderPicker picker(explorer.currentFolderID, guide);
      if (picker.exec() == QDialog::Accepted && !picker.chosenFolderID().empty())
        explorer.currentFolderID = picker.chosenFolderID();
    }
    if (guide) guide->takeFocus();
  };
}

}  // namespace pellary
