/*
 * Builds the fixed-place parts of a wizard page and the key handling around them. Each add
 * function creates a child of the page at coordinates taken from the header's constants and sets
 * the object name that other code looks up. makeDefaultButton stores the chosen button in a page
 * property that defaultButton reads back, and it adds Return and Enter shortcuts. An
 * application-wide filter keeps those keys inside open popups, and answerReturnOn lets a single
 * control take them for itself. nameControlsFromLabels works from the controls' current geometry,
 * so it belongs after they are placed.
 */
#include "core/gui/wizard/page_parts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace pellary {

QPixmap makeSidePicture(int variant) {
  QPixmap pixmap(kSidePictureRect.size());
  QPainter p(&pixmap);
  static const QColor tops[] = {QColor(30, 70, 140), QColor(20, 110, 90), QColor(120, 60, 30)};
  // The double modulo keeps negative variants in range: -1 gives (-1 % 3 + 3) % 3 = 2.
  QColor top = tops[(variant % 3 + 3) % 3];
  QLinearGradient g(0, 0, 0, pixmap.height());
  g.setColorAt(0, top);
  // The gradient runs from the variant's colour at the top to a lighter tint of it at the bottom.
  g.setColorAt(1, top.lighter(190));
  p.fillRect(pixmap.rect(), g);
  p.setPen(Qt::NoPen);
  // Four translucent white circles step down and to the right, each larger and more opaque than
  // the last (radius 18 to 30, alpha 40 to 100); each step of variant moves them 10 pixels lower.
  for (int i = 0; i < 4; ++i) {
    p.setBrush(QColor(255, 255, 255, 40 + 20 * i));
    p.drawEllipse(QPointF(30 + 25 * i, 70 + 80 * i + 10 * variant), 18.0 + 4 * i, 18.0 + 4 * i);
  }
  return pixmap;
}

QLabel* addSidePicture(QWidget& page, int variant) {
  auto* img = new QLabel(&page);
  img->setObjectName("imgPicture");
  img->setGeometry(kSidePictureRect);
  img->setPixmap(makeSidePicture(variant));
  return img;
}

QLabel* addPageTitle(QWidget& page, const QString& text) {
  auto* title = new QLabel(text, &page);
  title->setObjectName("lblFormTitle");
  title->setGeometry(kTitleRect);
  QFont f = title->font();
  f.setBold(true);
  // A long title takes a smaller letter rather than losing its end.
  for (int size = f.pointSize() + 4; size > 6; --size) {
    f.setPointSize(size);
    // TextShowMnemonic measures the text as shown, where an access-key ampersand takes no width.
    if (QFontMetrics(f).boundingRect(QRect(0, 0, 10000, 100), Qt::TextShowMnemonic, text).width() <= kTitleRect.width())
      break;
  }
  title->setFont(f);
  return title;
}

namespace {
// The page property shared by makeDefaultButton, which writes it, and defaultButton, which reads
// it.
constexpr const char* kDefaultButton = "defaultButton";

QPushButton* nextAtFooter(QWidget& page, const QString& text, int width) {
  auto* next = new QPushButton(text, &page);
  next->setObjectName("cmdNext");
  // Next's right edge sits at kFooterRight whatever its width, so a 90-pixel button starts at 520.
  next->setGeometry(kFooterRight - width, kFooterTop, width, kButtonHeight);
  makeDefaultButton(page, next);
  return next;
}
}  // namespace

// The position is ignored, and Next always goes to the footer.
QPushButton* addNextButton(QWidget& page, QPoint, const QString& text, int width) {
  return nextAtFooter(page, text, width);
}

PageFooter addPageFooter(QWidget& page, QPoint, const QString& nextText, int nextWidth) {
  PageFooter footer;
  footer.back = new QPushButton("< &Back", &page);
  footer.back->setObjectName("cmdBack");
  footer.back->setAutoDefault(false);
  // Back ends 10 pixels left of Next: with a 90-wide Next it starts at 610 - 90 - 10 - 90 = 420.
  footer.back->setGeometry(kFooterRight - nextWidth - 10 - 90, kFooterTop, 90, kButtonHeight);
  footer.next = nextAtFooter(page, nextText, nextWidth);
  // Tab reaches Next first, as the focus starts there.
  QWidget::setTabOrder(footer.next, footer.back);
  return footer;
}

namespace {
// Return and Enter in an open popup (a drop-down list, a menu) belong to it:
// a drop-down list closes itself while Qt asks whether a shortcut may take
// the key, without saying that it took it, so the page's Return would press
// the default button as well.
class PopupKeepsReturn : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the shortcut check is handled; the key press itself still reaches the popup.
    if (event->type() != QEvent::ShortcutOverride) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* w = qobject_cast<QWidget*>(watched);
    // Accepting the check tells Qt that the widget wants the key, so the page's Return shortcut
    // doesn't fire; returning false lets the event go on.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && w && w->window()->windowType() == Qt::Popup) event->accept();
    return false;
  }
};

void keepReturnInPopups() {
  // There is one filter for the whole application, made by whichever page asks first; QPointer
  // makes a deleted filter count as absent.
  static QPointer<QObject> filter;
  if (filter || !qApp) return;
  filter = new PopupKeepsReturn(qApp);
  qApp->installEventFilter(filter);
}
}  // namespace

void makeDefaultButton(QWidget& page, QPushButton* button) {
  keepReturnInPopups();
  button->setDefault(true);
  // The button is stored on the page itself, where defaultButton reads it back.
  page.setProperty(kDefaultButton, QVariant::fromValue(static_cast<QObject*>(button)));
  for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* enter = new QShortcut(QKeySequence(key), &page);
    // The shortcut fires only while the focus is on the page or one of its children, so a page
    // that doesn't hold the focus ignores the keys.
    enter->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(enter, &QShortcut::activated, &page, [pagePtr = QPointer<QWidget>(&page)] {
      // The page may be gone by the time the shortcut fires.
      if (!pagePtr) return;
      // Enter presses the focused button, as on any dialog; else the default.
      QPushButton* target = qobject_cast<QPushButton*>(QApplication::focusWidget());
      if (!target || !pagePtr->isAncestorOf(target)) target = defaultButton(*pagePtr);
      // A hidden or disabled button is not pressed, so Return does nothing while Next is switched
      // off.
      if (target && target->isVisible() && target->isEnabled()) target->click();
    });
  }
}

namespace {
class ReturnAnswer : public QObject {
 public:
  // The filter is a child of the control and is deleted with it.
  ReturnAnswer(QWidget* control, std::function<void()> onReturn) : QObject(control), onReturn_(std::move(onReturn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
      return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return QObject::eventFilter(watched, event);
    // Accepting the shortcut check keeps the key from the page's shortcut.
    if (event->type() == QEvent::ShortcutOverride)
      event->accept();
    else
      onReturn_();
    // Both events are consumed, so the control itself never gets Return or Enter.
    return true;
  }

 private:
  std::function<void()> onReturn_;
};
}  // namespace

void answerReturnOn(QWidget* control, std::function<void()> onReturn) {
  control->installEventFilter(new ReturnAnswer(control, std::move(onReturn)));
}

namespace {
// Only these kinds of control get a caption's name; any other widget is passed over.
bool namedByCaption(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QTextEdit*>(w);
}

QString captionOf(const QLabel* label) {
  QString text = label->text();
  // Rich text is flattened, so a caption such as <b>Name:</b> gives Name.
  if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text))
    text = QTextDocumentFragment::fromHtml(text).toPlainText();
  // A lone ampersand (an access-key mark) is removed, and a doubled one is left as one: '&Name:'
  // ends as 'Name', and 'A&&B' becomes 'A&B'.
  text.remove(QRegularExpression("&(?!&)"));
  text = text.simplified();
  if (text.endsWith(':')) text.chop(1);
  return text;
}

// The label over w (its bottom at most 30 pixels above w's top, overlapping
// it sideways) or on its left on the same line, nearest first.
QLabel* captionLabel(QWidget* w) {
  // Only labels that are direct children of the same parent are candidates.
  QWidget* parent = w->parentWidget();
  if (!parent) return nullptr;
  const QRect r = w->geometry();
  QLabel* best = nullptr;
  int bestDistance = 1 << 30;
  for (QLabel* l : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (l->text().trimmed().isEmpty() || l->isHidden()) continue;
    const QRect g = l->geometry();
    int distance = -1;
    // A label counts as above when it ends at or over w's top within 30 pixels and overlaps it
    // sideways, and as on the left when it ends at or before w's left within 40 pixels and spans
    // w's vertical centre; a label 6 pixels above beats one 10 pixels to the left.
    if (g.bottom() <= r.top() && r.top() - g.bottom() <= 30 && g.right() >= r.left() && g.left() <= r.right())
      distance = r.top() - g.bottom();
    else if (g.right() <= r.left() && r.left() - g.right() <= 40 && g.top() <= r.center().y() &&
             g.bottom() >= r.center().y())
      distance = r.left() - g.right();
    // Strict less-than keeps the first of two equally near labels, in findChildren's order.
    if (distance >= 0 && distance < bestDistance) {
      best = l;
      bestDistance = distance;
    }
  }
  return best;
}
}  // namespace

void nameControlsFromLabels(QWidget& root) {
  // findChildren reaches all descendants, so controls on nested panels are named too.
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!namedByCaption(w) || !w->accessibleName().isEmpty()) continue;
    // The line edit inside a combo box or a spin box is named with its owner.
    if (qobject_cast<QLineEdit*>(w) &&
        (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
      continue;
    QLabel* label = captionLabel(w);
    if (!label) continue;
    const QString caption = captionOf(label);
    if (caption.isEmpty()) continue;
    w->setAccessibleName(caption);
    // A label's existing buddy is kept, and the control is still named.
    if (!label->buddy()) label->setBuddy(w);
  }
}

QPushButton* defaultButton(QWidget& page) {
  // A page without the property gives null, as does a stored object that is not a push button.
  return qobject_cast<QPushButton*>(page.property(kDefaultButton).value<QObject*>());
}

QProgressBar* addPageProgress(QWidget& page, const char* name, const QRect& geometry) {
  auto* bar = new QProgressBar(&page);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setGeometry(geometry);
  bar->hide();
  return bar;
}

QLabel* addFilesFolderNote(QWidget& page, const QString& text) {
  auto* note = new QLabel(text, &page);
  note->setObjectName("lblFilesFolder");
  // Plain text, so a folder path that holds markup characters shows as written.
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  note->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont f = note->font();
  // The note's letter is 85% of the page's, so 9 points becomes 7.65.
  f.setPointSizeF(f.pointSizeF() * 0.85);
  note->setFont(f);
  // The note runs from x 160, just right of the 150-wide side picture, to 10 pixels short of Back:
  // 610 - 180 - 20 - 160 = 250 pixels wide and 407 - 360 = 47 high.
  note->setGeometry(160, kFooterTop, kFooterRight - 2 * 90 - 10 - 10 - 160, kSidePictureRect.height() - kFooterTop);
  return note;
}

}  // namespace pellary
