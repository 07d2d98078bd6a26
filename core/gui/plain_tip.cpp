#include "core/gui/plain_tip.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace pellary {

namespace {

constexpr int kGap = 16;  // between the pointer and the tip
constexpr int kShownMs = 10000;

class TipWindow : public QLabel {
 public:
  TipWindow()
      : QLabel(nullptr,
               Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("plainTip");
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
    setMargin(6);
    setFrameShape(QFrame::Box);
    setAttribute(Qt::WA_ShowWithoutActivating);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QWidget::hide);
    qApp->installEventFilter(this);
  }
  void restart() { timer_.start(kShownMs); }
  QPoint pointer;  // where the pointer was when the tip was shown
  QRect within;    // the area the tip belongs to; empty: anywhere

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!isVisible()) return false;
    const QEvent::Type t = event->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::KeyPress || t == QEvent::Wheel) hide();
    // Moves and leaves anywhere in the program: the pointer may have left
    // the tip's window for the desktop.
    if (within.isValid() && (t == QEvent::MouseMove || t == QEvent::Leave || t == QEvent::HoverMove) &&
        !within.contains(QCursor::pos()))
      hide();
    return false;  // the press goes on to where it was aimed
  }

 private:
  QTimer timer_;
};

// Above the pointer, or below it when there is no room above, inside the
// screen and inside the tip's own area when it has one.
void place(TipWindow& tip) {
  const QPoint pointer = tip.pointer;
  QScreen* screen = QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  if (tip.within.isValid() && area.intersects(tip.within)) area = area.intersected(tip.within);
  const int width = tip.width();
  int x = std::clamp(pointer.x() - kGap, area.left(), std::max(area.left(), area.right() - width + 1));
  int y = pointer.y() - kGap - tip.height();
  if (y < area.top()) y = pointer.y() + 2 * kGap;  // below, past the pointer's own picture
  // An area too low for the tip below: as far down as it still fits.
  if (y + tip.height() - 1 > area.bottom()) y = std::max(area.top(), area.bottom() - tip.height() + 1);
  tip.move(x, y);
}

QPointer<TipWindow>& tipSlot() {
  static QPointer<TipWindow> tip;
  return tip;
}

}  // namespace

void showPlainTip(const QPoint& pointer, const QString& text) {
  if (text.trimmed().isEmpty()) {
    hidePlainTip();
    return;
  }
  if (!tipSlot()) tipSlot() = new TipWindow();
  TipWindow* tip = tipSlot();
  tip->setText(text);
  // One line when it fits, else wrapped at the readable width.
  const QFontMetrics fm(tip->font());
  int longest = 0;
  for (const QString& line : text.split('\n')) longest = std::max(longest, fm.horizontalAdvance(line));
  const int frame = 2 * (tip->margin() + tip->frameWidth()) + 2;
  const int width = std::min(kTipMaxWidth, longest + frame);
  tip->setFixedWidth(width);
  tip->setFixedHeight(tip->heightForWidth(width) > 0 ? tip->heightForWidth(width) : tip->sizeHint().height());

  tip->pointer = pointer;
  tip->within = QRect();
  place(*tip);
  tip->show();
  tip->raise();
  tip->restart();
}

void keepPlainTipWithin(const QRect& area) {
  TipWindow* tip = tipSlot();
  if (!tip || !tip->isVisible()) return;
  if (!area.contains(QCursor::pos())) {
    tip->hide();
    return;
  }
  tip->within = area;
  place(*tip);
}

void hidePlainTip() {
  if (tipSlot()) tipSlot()->hide();
}

QLabel* plainTipWindow() {
  TipWindow* tip = tipSlot();
  return tip && tip->isVisible() ? tip : nullptr;
}

}  // namespace pellary
