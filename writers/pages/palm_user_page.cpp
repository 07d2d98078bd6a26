/*
 * Provides the shared base of the Palm pages. It builds a frame holding an instruction label, the
 * list of users and devices, and a read-only box for the chosen user. It also tries to create the
 * three Palm controls; any that fail stay null. fillUserList asks the controls for the users and
 * selects the stored one while filling_ is set, so that selection is not taken as a choice. A
 * click, a double-click, a keyboard selection or Enter all end in lstPilotUsers_Click, which
 * copies the line into the text box and its ID into Bpm_PalmUserID.
 */
#include "writers/pages/palm_user_page.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>

#include "core/gui/wizard/placeholder_page.h"
#include "platform/errors.h"
#include "standins/palm/palm_desktop.h"
#include "writers/palm/palm_module.h"

namespace pellary {

namespace {
// Only AppError is caught; any other exception still propagates out of the constructor.
std::shared_ptr<platform::Dispatch> tryCreate(const char* className) {
  try {
    return createPalmControl(className);
  } catch (const AppError&) {
    return nullptr;  // no Palm Desktop: the list stays empty
  }
}
}  // namespace

PalmUserPage::PalmUserPage(const std::string& formName, const QString& title, const std::string& frameName,
                           const QString& frameCaption, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QString::fromStdString(formName));
  addSidePicture(*this, 2);
  addPageTitle(*this, title);

  frame_ = new QGroupBox(frameCaption, this);
  frame_->setObjectName(QString::fromStdString(frameName));
  frame_->setGeometry(160, 45, 460, 305);
  lblPilotInstructions_ = new QLabel(frame_);
  lblPilotInstructions_->setObjectName("lblPilotInstructions");
  lblPilotInstructions_->setWordWrap(true);
  lblPilotInstructions_->setGeometry(10, 20, 440, 120);
  auto* lblAvailable = new QLabel("Available users/devices", frame_);
  lblAvailable->setObjectName("lblAvailableUsers");

  lstPilotUsers_ = new QListWidget(frame_);
  lstPilotUsers_->setObjectName("lstPilotUsers");

  auto* lblUser = new QLabel("Selected user/device", frame_);
  lblUser->setObjectName("lblUser");

  txtPilotUser_ = new QLineEdit(frame_);
  txtPilotUser_->setObjectName("txtPilotUser");
  txtPilotUser_->setReadOnly(true);
  // With top 145 and height 110, both captions sit at y 145, the list spans y 165 to 275, and the
  // text box starts at y 165.
  placeLists(145, 110);

  const PageFooter footer = addPageFooter(*this, QPoint(400, 360), "&Continue >", 110);
  cmdBack_ = footer.back;
  cmdNext_ = footer.next;

  connect(lstPilotUsers_, &QListWidget::itemClicked, this, [this] { lstPilotUsers_Click(); });
  connect(lstPilotUsers_, &QListWidget::itemDoubleClicked, this, [this] { lstPilotUsers_DblClick(); });
  // A line selected with the arrows or Space is chosen as a clicked one is;
  // focus alone selects nothing.
  connect(lstPilotUsers_, &QListWidget::itemSelectionChanged, this, [this] {
    // Skips changes made while filling, and changes that leave nothing selected.
    if (!filling_ && !lstPilotUsers_->selectedItems().isEmpty()) lstPilotUsers_Click();
  });
  // Enter in the list chooses the user and stays on the page.
  answerReturnOn(lstPilotUsers_, [this] { lstPilotUsers_KeyPress(13); });

  // If UserManager1 or UserData1 is null, fillUserList leaves the list empty.
  UserManager1 = tryCreate(standins::palm::kUserManagerClass);
  UserData1 = tryCreate(standins::palm::kUserDataClass);
  HotSyncApi = tryCreate(standins::palm::kHotSyncApiClass);
}

PalmUserPage::~PalmUserPage() = default;

void PalmUserPage::placeLists(int top, int height) {
  // Relies on the object names set in the constructor; renaming those labels breaks the lookup.
  frame_->findChild<QLabel*>("lblAvailableUsers")->setGeometry(10, top, 210, 18);
  lstPilotUsers_->setGeometry(10, top + 20, 210, height);
  frame_->findChild<QLabel*>("lblUser")->setGeometry(240, top, 210, 18);
  txtPilotUser_->setGeometry(240, top + 20, 210, 24);
}

void PalmUserPage::fillUserList(int32_t storedID) {
  // The rollback restores filling_ on every return, including the early one.
  const QScopedValueRollback quiet(filling_, true);
  lstPilotUsers_->clear();
  // Runs after clear(), so a missing control leaves an empty list rather than stale lines.
  if (!UserManager1 || !UserData1) return;
  int32_t count = UserManager1->call(1).toLong();
  for (int32_t i = 0; i < count; ++i) {
    // The ID is passed by reference to UserData1 before the name and the flag are read from it, so
    // those reads follow the ID.
    Variant id = UserManager1->call(5, {i}).toLong();
    UserData1->call(14, {platform::ByRef(id)});
    std::string name = UserData1->call(1).toString();
    if (UserData1->call(4).toBool()) name += " - Profile";
    auto* item = new QListWidgetItem(QString::fromStdString(name));
    // The ID is stored on the line, which is where lstPilotUsers_Click and userChosen read it
    // from.
    item->setData(Qt::UserRole, id.toLong());
    lstPilotUsers_->insertItem(i, item);
    // The match is made current while filling_ is set, so only the text box is updated here and
    // Bpm_PalmUserID is not.
    if (id.toLong() == storedID) {
      lstPilotUsers_->setCurrentItem(item);
      txtPilotUser_->setText(QString::fromStdString(name));
    }
  }
}

bool PalmUserPage::userChosen() const {
  for (int i = 0; i < lstPilotUsers_->count(); ++i)
    if (lstPilotUsers_->item(i)->data(Qt::UserRole).toInt() == Bpm_PalmUserID()) return true;
  return false;
}

void PalmUserPage::lstPilotUsers_Click() {
  QListWidgetItem* item = lstPilotUsers_->currentItem();
  if (!item) return;
  // Any " - Profile" suffix is kept in the text; the ID comes from the line's data, not from its
  // text.
  QString text = item->text().trimmed();
  if (text.isEmpty()) return;
  txtPilotUser_->setText(text);
  Bpm_PalmUserID() = item->data(Qt::UserRole).toInt();
}

void PalmUserPage::lstPilotUsers_KeyPress(int keyAscii) {
  if (keyAscii == 13) lstPilotUsers_Click();
}

void PalmUserPage::setBusy(bool busy) {
  if (busy)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
  // Processes pending events so the cursor change shows before any long work starts.
  QApplication::processEvents();
}

}  // namespace pellary
