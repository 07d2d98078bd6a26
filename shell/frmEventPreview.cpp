/*
 * A modal dialog that shows one category's events, each with a tick, together with the category's
 * notice, description-length and include options, and a preferences panel drawn over the dialog
 * for longer events and a date range. The constructor builds every control at a fixed place and
 * connects each click to a handler. Each handler hands the change to a core procedure (Bsql_...),
 * so the dialog keeps no copy of the settings. While settingUp_ is set, option clicks are not
 * passed on. The preferences panel is opened by showDatePanel, which disables everything behind
 * it, and is closed by hideDatePanel, which reverses this.
 */
#include "shell/frmEventPreview.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "core/app.h"
#include "core/gui/check_list.h"
#include "core/gui/help_keys.h"
#include "core/gui/placement.h"
#include "core/gui/plain_text.h"
#include "core/gui/wizard/page_parts.h"
#include "core/selection.h"
#include "platform/errors.h"
#include "platform/oledate.h"

namespace pellary {

namespace {
// Builds a control whose constructor takes the caption first and the parent second, as labels,
// check boxes, radio buttons and push buttons do. It then names the control for lookups and places
// it in the parent's pixels.
template <class W>
W* make(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* w = new W(text, parent);
  w->setObjectName(name);
  w->setGeometry(geometry);
  return w;
}
// Turns an OLE date serial into a calendar day through the civil date, so any time of day in the
// value is dropped.
QDate qdateOf(double ole) {
  platform::CivilDateTime c = platform::civilFromOle(ole);
  return QDate(c.year, c.month, c.day);
}
// The reverse of qdateOf: a whole day as an OLE serial, which is what DatePanel carries to core.
double oleOf(const QDate& d) { return platform::oleFromCivil(d.year(), d.month(), d.day()); }
}  // namespace

// The add action is kept in add_ and is run only by cmdOk_Click, when the OK caption reads as an
// add.
frmEventPreview::frmEventPreview(std::function<void()> addToSelection, QWidget* parent)
    : QDialog(parent), add_(std::move(addToSelection)) {
  setObjectName("frmEventPreview");
  setWindowTitle(kAppTitle);
  // The title names the product alone; a screen reader hears what the window is for too.
  setAccessibleDescription("Event options: the events of one category and how they are written");
  setModal(true);
  // Its controls are laid out for this size.
  setFixedSize(560, 470);
  setHelpTopic(*this, helptopic::EventOptions);

  auto* settings = new QGroupBox(this);
  settings->setObjectName("fraSettingsPanel");
  settings->setGeometry(8, 8, 544, 96);
  make<QLabel>(settings, "lblTellMeWhen", "Tell me when:", {8, 8, 120, 20});
  chkHappen_ = make<QCheckBox>(settings, "chkHappen", "Events happen", {8, 30, 250, 20});
  chkOnSale_ = make<QCheckBox>(settings, "chkOnSale", "Tickets go on sale (where available)", {8, 52, 260, 20});
  make<QLabel>(settings, "lblDescriptionLen", "Length of description:", {290, 8, 200, 20});
  // Each option set gets its own button group owned by the dialog, so one choice stays checked per
  // set. Picking a description length leaves the include choice alone, and the reverse.
  auto* descriptions = new QButtonGroup(this);
  optStandard_ = make<QRadioButton>(settings, "optStandard", "Standard", {290, 30, 120, 20});
  optDetailed_ = make<QRadioButton>(settings, "optDetailed", "Detailed", {290, 52, 120, 20});
  descriptions->addButton(optStandard_);
  descriptions->addButton(optDetailed_);

  auto* include = new QGroupBox(this);
  include->setObjectName("fraIncludeBar");
  include->setGeometry(8, 108, 544, 36);
  lblPriorityCaption_ = make<QLabel>(include, "lblPriorityCaption", "Include:", {8, 8, 70, 20});
  auto* priorities = new QButtonGroup(this);
  optAllEvents_ = make<QRadioButton>(include, "optAllEvents", "All", {90, 8, 80, 20});
  optMostEvents_ = make<QRadioButton>(include, "optMostEvents", "Most", {180, 8, 80, 20});
  optOnlyKeyEvents_ = make<QRadioButton>(include, "optOnlyKeyEvents", "Only key events", {270, 8, 160, 20});
  for (QRadioButton* b : {optAllEvents_, optMostEvents_, optOnlyKeyEvents_}) priorities->addButton(b);

  auto* lblList = make<QLabel>(this, "lblList", "List of events", {8, 150, 200, 20});
  lblCurrentCategory_ = make<QLabel>(this, "lblCurrentCategory", "", {8, 172, 544, 20});
  plainLabel(lblCurrentCategory_);  // a category name from the databank
  lstPreviews_ = new QTreeWidget(this);
  lstPreviews_->setObjectName("lstPreviews");
  lstPreviews_->setGeometry(8, 196, 544, 220);
  lstPreviews_->setColumnCount(2);
  lstPreviews_->setHeaderLabels({"Date", "Event"});
  lblList->setBuddy(lstPreviews_);
  // The check list drives the tree's ticks. Every tick change comes back through
  // lstPreviews_ItemCheck, whichever way the user made it.
  list_ = std::make_unique<QtCheckList>(lstPreviews_, 0);
  list_->onTickChanged([this](QTreeWidgetItem* item, bool on) { lstPreviews_ItemCheck(item, on); });
  // The placeholder row stays in view as "Blank"; read out, it says it holds no event.
  connect(lstPreviews_->model(), &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent, int first, int last) {
            // Only top-level rows can be the placeholder, so inserts of child rows are passed
            // over.
            if (parent.isValid()) return;
            // The range is inclusive: inserting rows 0 to 2 checks three items, and only the one
            // whose key is kPlaceholderRowKey gets the spoken name.
            for (int row = first; row <= last; ++row)
              if (QTreeWidgetItem* item = lstPreviews_->topLevelItem(row);
                  item && QtCheckList::keyOf(item) == kPlaceholderRowKey) {
                item->setData(0, Qt::AccessibleTextRole, kPlaceholderAccessibleName);
                item->setData(0, Qt::AccessibleDescriptionRole, "Holds no event; ticking it changes nothing");
              }
          });

  // This button opens the preferences panel through Bsql_SetUpPreferences. The panel's own OK and
  // Cancel close it again.
  cmdSetDates_ = make<QPushButton>(this, "cmdSetDates", "&Preferences...", {8, 426, 120, 30});
  cmdOk_ = make<QPushButton>(this, "cmdOk", kAddCaption, {250, 426, 180, 30});
  auto* cancel = make<QPushButton>(this, "cmdCancel", "&Cancel", {440, 426, 110, 30});
  // Adding (or changing) the category is what the dialog is for: Return
  // does it from anywhere but another button.
  cmdOk_->setDefault(true);
  // A line edit of zero size that never takes the focus, so it neither shows nor joins the Tab
  // order. It carries the accessible name "Options".
  auto* options = new QLineEdit(this);
  options->setObjectName("txtOptions");
  options->setGeometry(0, 0, 0, 0);
  options->setFocusPolicy(Qt::NoFocus);
  options->setAccessibleName("Options");

  // Drawn over the dialog as a framed panel; what lies behind it is out of
  // use while it is open.
  fraSetDates_ = new QGroupBox("Preferences", this);
  fraSetDates_->setObjectName("fraSetDates");
  // The panel lies inside the 560 by 470 dialog and covers its settings and list. It is filled
  // with the window colour, so nothing behind it shows through.
  fraSetDates_->setGeometry(40, 40, 480, 350);
  fraSetDates_->setAutoFillBackground(true);
  fraSetDates_->setStyleSheet(
      "QGroupBox#fraSetDates { border: 2px solid palette(dark); border-radius: 0px;"
      " margin-top: 0px; padding-top: 20px; background: palette(window); }"
      " QGroupBox#fraSetDates::title { subcontrol-origin: padding; subcontrol-position: top left;"
      " left: 8px; top: 4px; }");
  auto* display = new QGroupBox("Longer/recurring event settings", fraSetDates_);
  display->setObjectName("fraDisplay");
  display->setGeometry(8, 24, 464, 120);
  auto* lblEventDuration = make<QLabel>(display, "lblEventDuration", "For events longer than:", {8, 24, 170, 20});
  cboUnit_ = new QComboBox(display);
  cboUnit_->setObjectName("cboUnit");
  cboUnit_->setGeometry(190, 22, 120, 24);
  lblEventDuration->setBuddy(cboUnit_);
  make<QLabel>(display, "Label1", "show entry once and display * symbol in calendar (to denote recurrence)",
               {8, 50, 450, 20});
  chkDisplayExclamation_ = make<QCheckBox>(display, "chkDisplayExclamation",
                                           "display * symbol in calendar (to denote recurrence)", {8, 76, 450, 20});
  chkSetDateRange_ =
      make<QCheckBox>(fraSetDates_, "chkSetDateRange", "Set date range for this category", {8, 152, 300, 20});
  fraDateRange_ = new QGroupBox(fraSetDates_);
  fraDateRange_->setObjectName("fraDateRange");
  fraDateRange_->setGeometry(8, 176, 464, 100);
  lblStartDate_ = make<QLabel>(fraDateRange_, "lblStartDate", "Start date", {8, 12, 100, 20});
  calStartDate_ = new QDateEdit(fraDateRange_);
  calStartDate_->setObjectName("calStartDate");
  calStartDate_->setGeometry(120, 10, 140, 24);
  calStartDate_->setCalendarPopup(true);
  lblStartDate_->setBuddy(calStartDate_);
  lblEndDate_ = make<QLabel>(fraDateRange_, "lblEndDate", "End date", {8, 50, 100, 20});
  calEndDate_ = new QDateEdit(fraDateRange_);
  calEndDate_->setObjectName("calEndDate");
  calEndDate_->setGeometry(120, 48, 140, 24);
  calEndDate_->setCalendarPopup(true);
  lblEndDate_->setBuddy(calEndDate_);
  okDates_ = make<QPushButton>(fraSetDates_, "cmdOkDates", "&OK", {250, 300, 100, 30});
  auto* cancelDates = make<QPushButton>(fraSetDates_, "cmdCancelDates", "&Cancel", {360, 300, 100, 30});
  // The panel stays hidden until showDatePanel raises it.
  fraSetDates_->hide();

  // Load: the length box.
  cboUnit_->clear();
  // The combo's item position is what datePanel reports as unitPosition. The unit's code is stored
  // as item data alongside it.
  for (int i = 0; i < duration::kUnitCount; ++i)
    cboUnit_->addItem(QString::fromStdString(duration::unitText(i)), int(duration::codeOfPosition(i)));

  // The clicked signal comes only from the user or click(), not from setChecked, so setOptions
  // does not call optionClicked. The settingUp_ check covers the rest of a set-up.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{chkHappen_, chkOnSale_, optStandard_, optDetailed_,
                                                                    optAllEvents_, optMostEvents_, optOnlyKeyEvents_})
    connect(b, &QAbstractButton::clicked, this, [this] { optionClicked(); });
  connect(chkSetDateRange_, &QAbstractButton::clicked, this, [this] { chkSetDateRange_Click(); });
  connect(cmdSetDates_, &QPushButton::clicked, this, [this] { cmdSetDates_Click(); });
  connect(okDates_, &QPushButton::clicked, this, [this] { cmdOkDates_Click(); });
  connect(cancelDates, &QPushButton::clicked, this, [this] { cmdCancelDates_Click(); });
  connect(cmdOk_, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
  connect(cancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  lstPreviews_->setAccessibleName("List of events");
  // This runs after every label and buddy exists, so every control can take its name from its
  // label.
  nameControlsFromLabels(*this);
}

frmEventPreview::~frmEventPreview() = default;

// OnlyKey is tested first and All second, so if no include radio is checked the result is Most.
OptionControls frmEventPreview::options() const {
  OptionControls c;
  c.include = optOnlyKeyEvents_->isChecked() ? IncludeChoice::OnlyKey
              : optAllEvents_->isChecked()   ? IncludeChoice::All
                                             : IncludeChoice::Most;
  c.detailed = optDetailed_->isChecked();
  c.happen = chkHappen_->isChecked();
  c.onSale = chkOnSale_->isChecked();
  return c;
}

// Any include value other than OnlyKey or All checks Most. Checking one radio in an exclusive
// group clears the others in that group.
void frmEventPreview::setOptions(const OptionControls& c) {
  (c.include == IncludeChoice::OnlyKey ? optOnlyKeyEvents_
   : c.include == IncludeChoice::All   ? optAllEvents_
                                       : optMostEvents_)
      ->setChecked(true);
  (c.detailed ? optDetailed_ : optStandard_)->setChecked(true);
  chkHappen_->setChecked(c.happen);
  chkOnSale_->setChecked(c.onSale);
}

// The include caption is enabled and disabled with its radios. Disabling fraDateRange_ also
// disables the two date pickers inside it, whatever pickersEnabled says.
void frmEventPreview::setEnabledParts(bool include, bool onSale, bool dateRange) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{optAllEvents_, optMostEvents_, optOnlyKeyEvents_, lblPriorityCaption_})
    w->setEnabled(include);
  chkOnSale_->setEnabled(onSale);
  for (QWidget* w : std::initializer_list<QWidget*>{chkSetDateRange_, fraDateRange_, lblStartDate_, lblEndDate_})
    w->setEnabled(dateRange);
}

void frmEventPreview::setCategoryCaption(const std::string& text) {
  lblCurrentCategory_->setText(QString::fromStdString(text));
}
std::string frmEventPreview::categoryCaption() const { return lblCurrentCategory_->text().toStdString(); }
void frmEventPreview::setOkCaption(const std::string& text) { cmdOk_->setText(QString::fromStdString(text)); }
PreviewList& frmEventPreview::eventList() { return *list_; }

// pickersEnabled is read from the start picker alone; setDatePanel and chkSetDateRange_Click
// always set both pickers alike.
DatePanel frmEventPreview::datePanel() const {
  DatePanel p;
  p.unitPosition = cboUnit_->currentIndex();
  p.displayStar = chkDisplayExclamation_->isChecked();
  p.setDateRange = chkSetDateRange_->isChecked();
  p.pickersEnabled = calStartDate_->isEnabled();
  p.startDate = oleOf(calStartDate_->date());
  p.endDate = oleOf(calEndDate_->date());
  return p;
}

// A date of 0 counts as none stored. A zero start leaves the start picker on whatever it showed
// before.
void frmEventPreview::setDatePanel(const DatePanel& p) {
  cboUnit_->setCurrentIndex(p.unitPosition);
  chkDisplayExclamation_->setChecked(p.displayStar);
  chkSetDateRange_->setChecked(p.setDateRange);
  calStartDate_->setEnabled(p.pickersEnabled);
  calEndDate_->setEnabled(p.pickersEnabled);
  if (p.startDate != 0) calStartDate_->setDate(qdateOf(p.startDate));
  // No end stored: a year after the start, so that OK without touching the
  // dates stores a range that is accepted.
  calEndDate_->setDate(p.endDate != 0 ? qdateOf(p.endDate) : calStartDate_->date().addYears(1));
}

// Only direct children are walked. Disabling a child group box or panel also disables everything
// in it, so the whole dialog except the panel goes out of use.
void frmEventPreview::setBehindPanelEnabled(bool enabled) {
  for (QObject* o : children())
    if (auto* w = qobject_cast<QWidget*>(o); w && w != fraSetDates_) w->setEnabled(enabled);
}

// The rest is disabled before the panel is enabled, so the panel is the only part left to act on.
// Raising it keeps it drawn above its siblings. Making its OK the default lets Return confirm the
// panel rather than the dialog.
void frmEventPreview::showDatePanel() {
  setBehindPanelEnabled(false);
  fraSetDates_->setEnabled(true);
  fraSetDates_->show();
  fraSetDates_->raise();
  okDates_->setDefault(true);
  cboUnit_->setFocus(Qt::OtherFocusReason);
}

// The reverse of showDatePanel: Return goes back to the dialog's OK, and the focus returns to the
// button that opened the panel.
void frmEventPreview::hideDatePanel() {
  fraSetDates_->hide();
  fraSetDates_->setEnabled(false);
  setBehindPanelEnabled(true);
  cmdOk_->setDefault(true);
  cmdSetDates_->setFocus(Qt::OtherFocusReason);
}

// The dialog is centred on the main frame while one exists, and on the screen otherwise.
void frmEventPreview::centreOnMainWindow() {
  if (Bpo().mainFrame)
    Bpo_CenterAdoptedOnMain(*this);
  else
    Bpo_CentreOnScreen(*this);
}

// During set-up the controls are being filled from the stored category, so passing them back would
// only write the same bits again.
void frmEventPreview::optionClicked() {
  if (!settingUp_) Bsql_UpdateCategoryBits();
}

// The two pickers follow the tick: unticked, the dates stay but cannot be changed.
void frmEventPreview::chkSetDateRange_Click() {
  bool on = chkSetDateRange_->isChecked();
  calStartDate_->setEnabled(on);
  calEndDate_->setEnabled(on);
}

// When Bsql_SetDateRangePreferences returns true, the panel stays open and no preview is run.
// Otherwise the panel closes and the single-node preview is rebuilt with the new preferences.
void frmEventPreview::cmdOkDates_Click() {
  if (Bsql_SetDateRangePreferences()) return;
  hideDatePanel();
  Bsql_RunSingleNodePreview();
}

// The caption's second character decides the action. A caption such as "&Add" has 'A' at index 1
// and runs the add action. Any other caption, or one shorter than two characters, recounts the
// events instead. Either way the dialog then closes as accepted.
void frmEventPreview::cmdOk_Click() {
  QString caption = cmdOk_->text();
  if (caption.size() > 1 && caption.at(1).toUpper() == QChar('A')) {
    if (add_) add_();
  } else {
    Bsql_ReCountEvents();
  }
  accept();
}

// The ticked row is made current first, so the row the user acted on stays in view. The
// placeholder row never reaches core. The row is recoloured in every case, so its look matches its
// tick.
void frmEventPreview::lstPreviews_ItemCheck(QTreeWidgetItem* item, bool ticked) {
  lstPreviews_->setCurrentItem(item);
  std::string key = QtCheckList::keyOf(item);
  if (key != kPlaceholderRowKey) Bsql_EditPreviewList(key, ticked);
  list_->colour(item);
}

// Only key code 27 (Escape) does anything. With the preferences panel open, only the panel closes
// and the dialog stays.
void frmEventPreview::frmEventPreview_Escape(int keyCode) {
  trapped("frmEventPreview_Escape", [&] {
    if (keyCode != 27) return;
    if (fraSetDates_->isVisible()) {
      hideDatePanel();
      return;
    }
    // cmdCancel_Click calls QDialog::reject directly. Calling the overridden reject here would
    // come back into this method.
    cmdCancel_Click();
  });
}

}  // namespace pellary
