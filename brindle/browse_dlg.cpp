/*
 * Shows a connected device's drives and folders as a tree so the user can pick one folder. Engine
 * answers come in through postMessage, which queues them to onMessage on the dialog's thread. The
 * startup chain runs from started to Connect, from link up to RequestValue, and from the value to
 * a device root item and a drive walk, whose drives become children of the root. Expanding an item
 * lists each of its children in turn, one level ahead, and those listings are matched to queue_ in
 * FIFO order. Accept or reject while listings are outstanding is deferred until the next listing
 * answer.
 */
#include "brindle/browse_dlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cctype>

#include "platform/paths.h"

namespace pellary::brindle {

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
// Drive and folder items keep their full device path under this role; the root has none, so pathOf
// gives an empty string for it.
constexpr int kPathRole = Qt::UserRole;

// Truncates to at most max bytes and leaves shorter strings unchanged, so a 300-byte title keeps
// its first 255.
std::string cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

}  // namespace

CBrowseDlg::CBrowseDlg(QWidget* parent) : QDialog(parent) {
  noteDialogMade();
  setObjectName("CBrowseDlg");
  setModal(true);
  text_ = new QLabel;
  text_->setObjectName("lblText");
  text_->setWordWrap(true);
  tree_ = new QTreeWidget;
  tree_->setObjectName("tvwFolders");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setAccessibleName("Folders");
  acceptButton_ = new QPushButton("OK");
  acceptButton_->setObjectName("cmdOK");
  acceptButton_->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(acceptButton_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(tree_, 1);
  layout->addLayout(buttons);

  connect(acceptButton_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) { expanded(i); });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* i) { collapsed(i); });
  // OK is enabled only for a real item other than the root; a null current item, as when the tree
  // is emptied, disables it.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* i) {
    current_ = i;
    acceptButton_->setEnabled(i && i != root_);
  });
}

// The sink is released last, after the engine and every listing and drive record handed to it;
// requests in both queue_ and abandoned_ still own their listings here.
CBrowseDlg::~CBrowseDlg() {
  if (sink_) sink_->setOwner(nullptr);
  if (engine_) engine_->Release();
  for (auto& r : queue_)
    if (r->listing) r->listing->Release();
  for (auto& r : abandoned_)
    if (r->listing) r->listing->Release();
  drives_.releaseAll();
  if (sink_) sink_->Release();
}

// Only stores truncated copies, 255 bytes for the texts and 259 for the folder; they are applied
// on the first DoModal.
void CBrowseDlg::Init(const std::string& title, const std::string& buttonTitle, const std::string& text,
                      const std::string& folderName) {
  title_ = cut(title, 255);
  buttonTitle_ = cut(buttonTitle, 255);
  textLine_ = cut(text, 255);
  startFolder_ = cut(folderName, 259);
}

// Returns -1 when no widgets can be shown; otherwise it returns exec's result, which is 1 from
// accept or 0 from reject.
int CBrowseDlg::DoModal() {
  if (!widgetsAvailable()) return -1;
  initialise();
  return exec();
}

// Runs once per dialog, so a second DoModal reuses the tree and engine already built.
void CBrowseDlg::initialise() {
  if (initialised_) return;
  initialised_ = true;
  raise();
  activateWindow();
  setWindowTitle(q(title_));
  acceptButton_->setText(q(buttonTitle_));
  text_->setText(q(textLine_));
  acceptButton_->setEnabled(false);
  // The icon table must exist before insertRoot, which reads icon 4 from it.
  icons_ = buildIconTable();
  insertRoot(moduleString(102), 4);

  // The sink exists before the engine starts, because startEngine takes it by reference.
  sink_ = new CPWBInfo;
  engine_ = startEngine(*sink_, *this);
}

// The message is copied into the lambda and handled later on this object's thread through the
// event loop, never inside the caller.
void CBrowseDlg::postMessage(PostedMessage m) {
  QMetaObject::invokeMethod(
      this, [this, m] { onMessage(m); }, Qt::QueuedConnection);
}

void CBrowseDlg::insertRoot(const std::string& text, int image) {
  // With signals blocked, the currentItemChanged handler does not run, so current_ and OK are
  // reset by hand below.
  QSignalBlocker block(tree_);
  root_ = new QTreeWidgetItem(QStringList{q(text)});
  root_->setIcon(0, icons_.icon(size_t(image)));
  tree_->insertTopLevelItem(0, root_);
  current_ = nullptr;
  acceptButton_->setEnabled(false);
}

// Nothing is handled once engine_ is null; an lParam of 0 is treated as a successful answer.
void CBrowseDlg::onMessage(const PostedMessage& m) {
  if (!engine_) return;
  switch (m.msg) {
    case kMsgStarted:
      if (m.lParam == 0) {
        sink_->setAwaited(1);
        engine_->Connect(0);
      }
      break;
    case kMsgLinkUp:
      if (m.lParam == 0) linkUp();
      break;
    case kMsgLinkDown: linkDown(); break;
    case kMsgValue:
      if (m.lParam == 0) {
        deviceValue_ = uint16_t(m.wParam);
        deviceItem();
        driveRestart();
      }
      break;
    case kMsgDrives:
      if (m.lParam == 0 && m.drives) driveWalkStart(*m.drives);
      break;
    case kMsgDriveInfo: driveWalkStep(m.lParam, m.answer); break;
    case kMsgListing: listingAnswer(m.lParam); break;
    default: break;
  }
}

// Navigation towards startFolder_ is armed here but only begins once the drive items exist.
void CBrowseDlg::linkUp() {
  sink_->setAwaited(4);
  engine_->RequestValue(2);
  result_.clear();
  navigating_ = !startFolder_.empty();
}

// The root's descendants go first so their queued listings are marked invalid; the root itself is
// never a listing target.
void CBrowseDlg::deviceItem() {
  clearBelowRoot();
  {
    QSignalBlocker block(tree_);
    delete root_;
    root_ = nullptr;
  }
  // Without the suite's entry the device item keeps a name of its own.
  insertRoot(deviceDisplayName(), 0);
}

// Asks for the drive list with an empty path record; its answer arrives as kMsgDrives.
void CBrowseDlg::driveRestart() {
  result_.clear();
  drives_.clear();
  sink_->setAwaited(5);
  const auto r = tessel::PathRecord::of("");
  engine_->RequestDrives(&r);
}

void CBrowseDlg::driveWalkStart(const tessel::DriveListRecord& record) {
  // start returns false when there is nothing to walk, and then the drive items are added at once.
  if (!drives_.start(*engine_, *sink_, record)) driveWalkEnd();
}

void CBrowseDlg::driveWalkStep(int32_t status, uint32_t answer) {
  if (!drives_.step(*engine_, *sink_, status, answer)) driveWalkEnd();
}

void CBrowseDlg::driveWalkEnd() {
  // The root may be gone if the link dropped during the walk.
  if (!root_) return;
  for (size_t i = 0; i < drives_.names().size(); ++i) {
    // Each label is the volume followed by the drive name in brackets, and the item's path is the
    // bare drive name.
    auto* item = new QTreeWidgetItem(QStringList{q(drives_.volumes()[i] + " (" + drives_.names()[i] + ")")});
    item->setIcon(0, icons_.icon(1));
    item->setData(0, kPathRole, q(drives_.names()[i]));
    root_->addChild(item);
  }
  current_ = root_;
  if (navigating_) {
    navTarget_ = root_;
    // setExpanded(true) on an item that is already expanded emits no itemExpanded signal, so
    // expanded() is called directly.
    if (root_->isExpanded())
      expanded(root_);
    else
      root_->setExpanded(true);
  }
}

std::string CBrowseDlg::pathOf(const QTreeWidgetItem* item) {
  if (!item) return {};
  const QVariant v = item->data(0, kPathRole);
  return v.isValid() ? v.toString().toStdString() : std::string();
}

// The request joins the queue before the engine is asked, so its answer always finds it; the
// engine fills raw->listing, whose address stays fixed because the deque holds unique_ptrs. An
// item path "A\B" asks for "A\B\*.*".
void CBrowseDlg::requestListing(QTreeWidgetItem* item, int mode) {
  auto req = std::make_unique<PendingListing>();
  req->item = item;
  req->mode = mode;
  const auto r = tessel::PathRecord::of(pathOf(item) + "\\*.*");
  PendingListing* raw = req.get();
  queue_.push_back(std::move(req));
  sink_->setAwaited(3);
  engine_->RequestListing(&r, &raw->listing);
}

// From here folderName reports the whole start folder unless accept overwrites result_.
void CBrowseDlg::stopNavigation() {
  navigating_ = false;
  result_ = startFolder_;
}

// Expanding lists the contents of the first child with mode 1, which chains through that child's
// siblings, so every visible child knows in advance whether it has subfolders. Expanding any item
// other than navTarget_ means the user took over, and navigation stops.
void CBrowseDlg::expanded(QTreeWidgetItem* item) {
  if (!engine_ || !item) return;
  current_ = item;
  if (navigating_ && item != navTarget_) stopNavigation();
  if (item->childCount() == 0) return;
  QTreeWidgetItem* first = item->child(0);
  current_ = first;
  first->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  requestListing(first, 1);
}

void CBrowseDlg::deleteChildren(QTreeWidgetItem* item) {
  // Every queued request for a deleted item is only released when it comes.
  std::vector<QTreeWidgetItem*> gone;
  std::vector<QTreeWidgetItem*> stack;
  // Collects every descendant depth-first, so a pointer into the deleted subtree can be matched
  // before the items are freed.
  for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
  while (!stack.empty()) {
    auto* it = stack.back();
    stack.pop_back();
    gone.push_back(it);
    for (int i = 0; i < it->childCount(); ++i) stack.push_back(it->child(i));
  }
  for (auto& r : queue_)
    if (std::find(gone.begin(), gone.end(), r->item) != gone.end()) r->valid = false;
  // current_ and navTarget_ must not keep pointing at freed items.
  if (std::find(gone.begin(), gone.end(), current_) != gone.end()) current_ = item;
  if (std::find(gone.begin(), gone.end(), navTarget_) != gone.end()) navTarget_ = nullptr;
  QSignalBlocker block(tree_);
  qDeleteAll(item->takeChildren());
}

// Collapsing discards the subtree and lists the item again with mode 0, which refills only its
// direct children; the root refetches its drives instead.
void CBrowseDlg::collapsed(QTreeWidgetItem* item) {
  if (!engine_ || !item) return;
  if (navigating_) stopNavigation();
  deleteChildren(item);
  item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (item == root_)
    driveRestart();
  else
    requestListing(item, 0);
}

void CBrowseDlg::listingAnswer(int32_t status) {
  // A deferred accept, stored as 1, ends with 1; a deferred reject, stored as 2, ends with 0.
  // Remaining requests move to abandoned_ and are not used again.
  if (deferredEnd_ != 0) {
    const int result = deferredEnd_ == 1 ? 1 : 0;
    discardQueue();
    clearBelowRoot();
    done(result);
    return;
  }
  if (queue_.empty()) return;
  std::unique_ptr<PendingListing> req = std::move(queue_.front());
  queue_.pop_front();
  // A request marked invalid only has its listing released.
  if (req->valid) {
    if (status == 0 && req->listing) {
      req->listing->Reset();
      const std::string base = pathOf(req->item);
      for (;;) {
        tessel::IConnectEntry* entry = nullptr;
        uint32_t fetched = 0;
        req->listing->Next(1, &entry, &fetched);
        if (fetched == 0 || !entry) break;
        tessel::AttributeRecord attrs;
        entry->Attributes(&attrs);
        // Only folder entries become children, each with path base plus "\" plus its name; every
        // entry is released whether kept or not.
        if (attrs.bits & tessel::kAttrFolder) {
          char name[tessel::kTextBytes] = {};
          entry->Name(name);
          const std::string n(name, strnlen(name, tessel::kTextBytes));
          auto* child = new QTreeWidgetItem(QStringList{q(n)});
          // Icon 2 is used for the normal state and icon 3 for the selected state; icon 2 alone is
          // the fallback when the merged icon stays empty.
          QIcon icon;
          for (const auto& size : icons_.icon(2).availableSizes())
            icon.addPixmap(icons_.icon(2).pixmap(size), QIcon::Normal);
          for (const auto& size : icons_.icon(3).availableSizes())
            icon.addPixmap(icons_.icon(3).pixmap(size), QIcon::Selected);
          child->setIcon(0, icon.isNull() ? icons_.icon(2) : icon);
          child->setData(0, kPathRole, q(base + "\\" + n));
          req->item->addChild(child);
        }
        entry->Release();
      }
    }
    // In mode 1, once a child is listed its next sibling is asked for. After the last one,
    // navigation continues from the parent: expanding a root with drives A and B lists A, then B,
    // then calls navigationStep(root).
    if (req->mode == 1) {
      QTreeWidgetItem* parent = req->item->parent();
      QTreeWidgetItem* next = nullptr;
      if (parent) {
        const int at = parent->indexOfChild(req->item);
        if (at + 1 < parent->childCount()) next = parent->child(at + 1);
      }
      if (next) {
        next->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        requestListing(next, 1);
      } else {
        navigationStep(parent);
      }
    }
  }
  if (req->listing) req->listing->Release();
}

// Each step appends the next component of startFolder_ to result_ and looks for a child with that
// path, ignoring case. For "A\B", result_ goes from "" to "A", matched under the root, then to
// "A\B", which is the target, so that item is selected and focused.
void CBrowseDlg::navigationStep(QTreeWidgetItem* parent) {
  if (!navigating_ || !parent) return;
  size_t at = result_.size();
  while (at < startFolder_.size() && startFolder_[at] != '\\') result_ += startFolder_[at++];
  QTreeWidgetItem* found = nullptr;
  for (int i = 0; i < parent->childCount(); ++i)
    if (paths::equalsIgnoreCase(pathOf(parent->child(i)), result_)) {
      found = parent->child(i);
      break;
    }
  if (!found) {
    // The start folder is not on the device: the tree stays where it got to.
    navigating_ = false;
    return;
  }
  if (paths::equalsIgnoreCase(result_, startFolder_)) {
    navigating_ = false;
    tree_->setCurrentItem(found);
    found->setSelected(true);
    tree_->scrollToItem(found);
    tree_->setFocus();
    return;
  }
  // The trailing backslash makes the next step begin the following component.
  navTarget_ = found;
  result_ += '\\';
  if (found->isExpanded())
    expanded(found);
  else
    found->setExpanded(true);
}

// Moved requests keep their listings until the destructor releases them.
void CBrowseDlg::discardQueue() {
  // Requests still on their way stay until the engine is gone.
  while (!queue_.empty()) {
    abandoned_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void CBrowseDlg::clearBelowRoot() {
  if (!root_) return;
  deleteChildren(root_);
}

// Nothing happens with no selection or with the root; with listings outstanding, the ending waits
// for the next listing answer.
void CBrowseDlg::accept() {
  QTreeWidgetItem* selected = tree_->currentItem();
  if (!selected || selected == root_) return;
  result_ = pathOf(selected);
  if (!queue_.empty()) {
    deferredEnd_ = 1;
    return;
  }
  clearBelowRoot();
  done(1);
}

void CBrowseDlg::reject() {
  // A reject likewise waits while listings are outstanding, marking the end with 2.
  if (!queue_.empty()) {
    deferredEnd_ = 2;
    return;
  }
  clearBelowRoot();
  done(0);
}

// Queued requests are kept but marked invalid, so their answers are drained without touching the
// tree; a placeholder root takes the place of the device item.
void CBrowseDlg::linkDown() {
  for (auto& r : queue_) r->valid = false;
  {
    QSignalBlocker block(tree_);
    clearBelowRoot();
    delete root_;
    root_ = nullptr;
  }
  navTarget_ = nullptr;
  insertRoot(moduleString(102), 4);
  sink_->setAwaited(1);
}

// Gives nullopt when the engine never started; otherwise result_, which may be empty.
std::optional<std::string> CBrowseDlg::folderName() const {
  if (!engine_) return std::nullopt;
  return result_;
}

}  // namespace pellary::brindle
