/*
 * Builds the mail-file page of the wizard. It is a fixed-layout form with server, database
 * filename and password boxes, a remember-password box and a progress bar. The constructor wires
 * Next and gives BLot() a progress callback and an event-pump callback, and the destructor clears
 * both. Form_Load fills the boxes from the registry. cmdNext_Click logs on through BLot_Control()
 * and checks the returned status string. Only on success does it save the settings, run the write
 * and move to the next page.
 */
#include "writers/pages/frmLotusSelect.h"

#include <QApplication>

#include "core/app.h"
#include "core/gui/password_box.h"
#include "core/gui/wizard/placeholder_page.h"
#include "core/products.h"
#include "core/registry.h"
#include "core/scrambler.h"
#include "core/update_run.h"
#include "core/wizard/page_engine.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "standins/notes/notes_control.h"
#include "writers/notes/notes_writer.h"

namespace pellary {

namespace {

// Creates a named line edit in the group box at the given top. A width of 245 at x 10 leaves a
// 10-pixel margin on each side of the 265-wide box.
QLineEdit* field(const char* name, QWidget* parent, int y) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setGeometry(10, y, 245, 24);
  return e;
}

// Each label sits 22 pixels above its field (10 above 32, 66 above 88, 122 above 144), in the same
// column.
void label(const char* text, const char* name, QWidget* parent, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(10, y, 245, 20);
}

}  // namespace

frmLotusSelect::frmLotusSelect(QWidget* parent) : QWidget(parent) {
  setObjectName("frmLotusSelect");
  addSidePicture(*this, 2);
  lblFormTitle = addPageTitle(*this, "Lotus Notes");
  lblFormInfo = new QLabel(this);
  lblFormInfo->setObjectName("lblFormInfo");
  lblFormInfo->setWordWrap(true);
  // The whole note fits from its top, with room for its last line about the password.
  lblFormInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblFormInfo->setGeometry(160, 45, 188, 305);
  fraUserInput = new QGroupBox(this);
  fraUserInput->setObjectName("fraUserInput");
  fraUserInput->setGeometry(355, 45, 265, 260);
  label("Server name", "Label1", fraUserInput, 10);
  txtServer = field("txtServer", fraUserInput, 32);
  label("Notes database filename", "Label2", fraUserInput, 66);
  txtUserFile = field("txtUserFile", fraUserInput, 88);
  label("Notes database password:", "Label3", fraUserInput, 122);
  txtPassword = field("txtPassword", fraUserInput, 144);
  txtPassword->setEchoMode(QLineEdit::Password);
  refuseUnscramblableCharacters(*txtPassword);
  chkKeepPassword = new QCheckBox("Remember my password", fraUserInput);
  chkKeepPassword->setObjectName("chkKeepPassword");
  chkKeepPassword->setGeometry(10, 178, 245, 22);
  pbRecords = addPageProgress(*this, "pbRecords", QRect(160, 350, 450, 20));
  const PageFooter footer = addPageFooter(*this, QPoint(420, 378));
  cmdBack = footer.back;
  cmdNext = footer.next;
  // Back has nothing to go back to on this page: shown, never pressable.
  cmdBack->setEnabled(false);
  addFilesFolderNote(
      *this, "Local Notes databases are kept in " + QString::fromStdString(standins::notes::serverFolder("").string()));
  connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
  // Both callbacks capture this, so they must not outlive the page; the destructor resets them to
  // nullptr.
  BLot().progress = [this](int16_t percent) { pbRecords->setValue(percent); };
  BLot().doEvents = [] { QApplication::processEvents(); };
  // Runs last, once every control it fills exists and the callbacks are in place.
  Form_Load();
}

frmLotusSelect::~frmLotusSelect() {
  BLot().progress = nullptr;
  BLot().doEvents = nullptr;
}

void frmLotusSelect::Form_Load() {
  // During an update run the registry is not read, and the boxes stay as the constructor left
  // them.
  if (Bupd_UpdateRun()) return;
  for (QWidget* w : {static_cast<QWidget*>(txtUserFile), static_cast<QWidget*>(txtServer),
                     static_cast<QWidget*>(cmdNext), static_cast<QWidget*>(txtPassword)})
    w->show();
  txtUserFile->clear();
  txtPassword->clear();
  txtUserFile->setText(QString::fromStdString(Breg_GetRegSetting("Settings", "LotusUserFile")));
  const std::string server = Breg_GetRegSetting("Settings", "LotusServer");
  // An empty stored server shows as "Local". cmdNext_Click turns "local" in any letter case back
  // into an empty server name.
  txtServer->setText(server.empty() ? QString("Local") : QString::fromStdString(server));
  // Only the exact value "TRUE" restores the stored password and ticks the box. Any other value
  // leaves both empty and unticked.
  if (Breg_GetRegSetting("Settings", "LotusKeepPassword") == "TRUE") {
    txtPassword->setText(QString::fromStdString(Bse_StoredPassword(Breg_GetRegSetting("Settings", "LotusPassword"))));
    chkKeepPassword->setChecked(true);
  }
  lblFormTitle->setText("Lotus Notes");
  lblFormInfo->setText(
      "Pellary Almoner is now ready to update your selection of dates and events to your Lotus Notes calendar\r\n\r\n"
      "Please complete the information about your Lotus Notes mail file to begin the process. \r\n"
      "If you are unsure please use 'Help' or ask your systems administrator \r\n\r\n"
      "To avoid entering your Lotus Notes password every time you use Pellary Almoner and the Internet update "
      "service tick the box 'Remember my password'. Your password will be encrypted for security purposes");
  // When Bset_NoProfileCats is false, the server and file boxes are locked to their stored values,
  // while the password stays editable.
  if (!Bset().Bset_NoProfileCats) {
    txtUserFile->setEnabled(false);
    txtServer->setEnabled(false);
  }
}

void frmLotusSelect::cmdNext_Click() {
  std::string server = txtServer->text().toStdString();
  // For example, "LOCAL" or "Local" becomes an empty string. That empty string is passed to the
  // control and also stored as LotusServer.
  if (paths::equalsIgnoreCase(server, "local")) server.clear();
  auto& control = BLot_Control();
  // The server is wrapped in a Variant so it can go by reference. The file name and password go as
  // plain values.
  Variant serverArg = server;
  platform::DispatchArgs logon{platform::ByRef(serverArg), txtUserFile->text().toStdString(),
                               txtPassword->text().toStdString()};
  control.callRef(3, logon);
  platform::DispatchArgs none;
  // Success means the status is exactly "0$$". Any other status stops here, before any setting is
  // written.
  const std::string status = control.invoke(5, none, platform::automation::InvokeKind::PropertyGet).toString();
  if (status != "0$$") {
    // For example, a status of "1$$Wrong password" shows "Wrong password". A status shorter than
    // four characters shows the fixed message instead. The inputs stay enabled for another try.
    MsgBox(status.size() >= 4 ? status.substr(3) : std::string("Error opening the file specified"), mb::Exclamation,
           appTitle());
    return;
  }
  // The inputs are locked so the values cannot change while the write runs. Nothing on this path
  // enables them again.
  for (QWidget* w : {static_cast<QWidget*>(cmdNext), static_cast<QWidget*>(txtServer),
                     static_cast<QWidget*>(txtUserFile), static_cast<QWidget*>(txtPassword)})
    w->setEnabled(false);
  pbRecords->show();
  // The database is kept as soon as it opened, so that a run that fails part
  // way leaves the next run writing to the same one.
  Breg_WriteRegSettings("Settings", "LotusServer", server);
  Breg_WriteRegSettings("Settings", "LotusUserFile", txtUserFile->text().toStdString());
  BLot().writePass();
  // With the box ticked, an empty password writes only the LotusBlankPassword flag. A non-empty
  // one is stored through Bse_LongCodeUp, and Form_Load reads it back through Bse_StoredPassword.
  if (chkKeepPassword->isChecked()) {
    const std::string password = txtPassword->text().toStdString();
    if (password.empty())
      Breg_WriteRegSettings("Settings", "LotusBlankPassword", "TRUE");
    else
      Breg_WriteRegSettings("Settings", "LotusPassword", Bse_LongCodeUp(password));
    Breg_WriteRegSettings("Settings", "LotusKeepPassword", "TRUE");
  } else {
    Breg_WriteRegSettings("Settings", "LotusKeepPassword", "FALSE");
  }
  control.call(4);
  BLot().commit();
  // The pending flag is cleared only on this path, after the commit. A failed status check above
  // leaves it set.
  Bint_DatesPending() = false;
  BLot().nextPage();
}

}  // namespace pellary
