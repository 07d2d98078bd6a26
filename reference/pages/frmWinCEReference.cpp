/*
 * Builds the Windows CE reference page. A press on Continue before the connection is made runs
 * Bwce_SetupWinCEScreen, which may reveal the location choice. A press after the connection is
 * made generates the HTML reference section and copies it to the device. The nested View
 * implements WinCEPageView, so the shared Bwce code drives the info label, Next and the location
 * combo. The constructor registers the View and the progress bar, and the destructor removes only
 * what is still its own. busy_ guards cmdNext_Click, because the events run during a pass can
 * deliver another press.
 */
#include "reference/pages/frmWinCEReference.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "core/gui/wizard/placeholder_page.h"
#include "core/products.h"
#include "core/wizard/page_engine.h"
#include "reference/html_generator.h"
#include "reference/pages/qt_progress.h"
#include "reference/reference_journal.h"
#include "reference/reference_tree.h"
#include "reference/wince/wince_copier.h"
#include "standins/wince/cecomms.h"

namespace pellary {

namespace {
// Labels show line breaks as "\n", so CRLF pairs are turned into LF.
QString shown(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }
}  // namespace

class frmWinCEReference::View : public WinCEPageView {
 public:
  explicit View(frmWinCEReference& page) : p_(page) {}
  void setInfo(const std::string& t) override { p_.lblFormInfo_->setText(shown(t)); }
  void setNextEnabled(bool e) override { p_.cmdNext_->setEnabled(e); }
  void showLocationFrame() override { p_.fraWinCELocation_->setVisible(true); }
  void setLocationEnabled(bool e) override { p_.cboWinCELocation_->setEnabled(e); }
  void addLocation(const std::string& t) override { p_.cboWinCELocation_->addItem(QString::fromStdString(t)); }
  int locationCount() const override { return p_.cboWinCELocation_->count(); }
  void selectLocation(int i) override { p_.cboWinCELocation_->setCurrentIndex(i); }
  void setLocationText(const std::string& t) override {
    // findText gives -1 for unknown text, which leaves the combo with no current item.
    p_.cboWinCELocation_->setCurrentIndex(p_.cboWinCELocation_->findText(QString::fromStdString(t)));
  }
  std::string locationText() const override { return p_.cboWinCELocation_->currentText().toStdString(); }
  // Pending events include presses on Continue, which is why cmdNext_Click checks busy_.
  void yield() override { QApplication::processEvents(); }

 private:
  frmWinCEReference& p_;
};

frmWinCEReference::frmWinCEReference(QWidget* parent) : QWidget(parent) {
  setObjectName("frmWinCEReference");
  addSidePicture(*this, 2);
  lblFormTitle_ = addPageTitle(*this, {});
  lblFormTitle_->setGeometry(170, 10, 440, 56);
  lblFormInfo_ = new QLabel(this);
  lblFormInfo_->setObjectName("lblFormInfo");
  lblFormInfo_->setGeometry(170, 70, 440, 170);
  lblFormInfo_->setWordWrap(true);
  lblFormInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* user = new QWidget(this);
  user->setObjectName("fraUserInput");
  user->setGeometry(170, 245, 440, 60);
  fraWinCELocation_ = new QGroupBox("Copy the Reference section pages to:", user);
  fraWinCELocation_->setObjectName("fraWinCELocation");
  fraWinCELocation_->setGeometry(0, 0, 440, 58);
  // Hidden until the shared code calls showLocationFrame.
  fraWinCELocation_->setVisible(false);
  cboWinCELocation_ = new QComboBox(fraWinCELocation_);
  cboWinCELocation_->setObjectName("cboWinCELocation");
  cboWinCELocation_->setEditable(false);
  cboWinCELocation_->setGeometry(10, 22, 300, 26);
  lblStatusMessage_ = new QLabel(this);
  lblStatusMessage_->setObjectName("lblStatusMessage");
  lblStatusMessage_->setGeometry(170, 308, 440, 20);
  pbReference_ = addPageProgress(*this, "pbReference", QRect(170, 330, 420, 20));
  cmdNext_ = addNextButton(*this, QPoint(500, 360), "&Continue >");
  addFilesFolderNote(
      *this, "The Windows CE device is the folder " + QString::fromStdString(standins::wince::deviceRoot().string()));
  connect(cmdNext_, &QPushButton::clicked, this, [this] { cmdNext_Click(); });

  progress_ = std::make_unique<QtProgressBar>(pbReference_);
  view_ = std::make_unique<View>(*this);
  // The generator and the Bwce code reach this page only through these pointers, which the
  // destructor clears.
  Bhtm_Generator().winCEProgress = progress_.get();
  Bwce().page = view_.get();
  Bhtm_ConnectToPageEngine();
  Form_Load();
}

frmWinCEReference::~frmWinCEReference() {
  if (Bhtm_Generator().winCEProgress == progress_.get()) Bhtm_Generator().winCEProgress = nullptr;
  if (Bwce().page == view_.get()) Bwce().page = nullptr;
}

void frmWinCEReference::Form_Load() {
  // Stays disabled until the shared code enables it through View.
  cboWinCELocation_->setEnabled(false);
  const int16_t code = Bset().Bset_RefPlat2;
  lblFormTitle_->setText(shown(winCEPageTitle(code)));
  lblFormInfo_->setText(shown(winCEPageInstructions(code)));
}

void frmWinCEReference::cmdNext_Click() {
  // A press during a pass's yields would start a second pass inside the first.
  if (busy_) return;
  busy_ = true;
  // Resets busy_ on every way out of the function, including exceptions.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{busy_};
  if (!Bwce().Bwce_ConnectionMade) {
    Bwce_SetupWinCEScreen();
    // Next was out of use while connecting and lost the focus: it goes to
    // the location choice now offered, else back to Next.
    if (cboWinCELocation_->isVisibleTo(this) && cboWinCELocation_->isEnabled())
      cboWinCELocation_->setFocus(Qt::OtherFocusReason);
    else if (cmdNext_->isEnabled())
      cmdNext_->setFocus(Qt::OtherFocusReason);
    return;
  }
  pbReference_->setVisible(true);
  HourglassCursor hourglass;
  lblStatusMessage_->setText("Generating reference section . . .");
  // Lets the status text and progress bar appear before the long work starts.
  QApplication::processEvents();
  const int16_t code = Bset().Bset_RefPlat2;
  // This run's choices count when the PC pages did not apply them already.
  Bhtm_InitialiseHandler();
  Bhtm_StartHTMLReferenceWriter(code);
  // Cleared once the reference pages have been written, before the profile is unloaded and the
  // copy begins.
  Bint_Ref2Pending() = false;
  Bhtm_UnloadProfile();
  lblStatusMessage_->setText("Copying reference section to mobile device . . .");
  QApplication::processEvents();
  // A code of 4 copies the HPC layout; any other code copies the PPC layout.
  if (code == 4)
    Bwce_TransferHPCReference();
  else
    Bwce_TransferPPCReference();
  // Moves to the next page only after the copy returns.
  Bmm_GetNextForm();
}

}  // namespace pellary
