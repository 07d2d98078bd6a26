#include "core/gui/look.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <cmath>

#include "core/gui/plain_tip.h"

namespace pellary {

namespace {

const QColor kRingDark(10, 50, 130);
const QColor kRingLight(255, 255, 255);

// The platform style draws a focused button as it draws the default one and
// hides the focus frame until a key moves it; this one always draws a ring
// on the control that has the focus, and only there.
class FocusStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* p,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      // Item views draw the current item's frame even when they lack the focus.
      if (widget && !widget->hasFocus()) return;
      // A box's ring goes round the whole box, not its caption alone.
      const bool box = qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget);
      drawFocusRing(*p, box ? widget->rect() : option->rect, option->palette.color(QPalette::Window));
      return;
    }
    QProxyStyle::drawPrimitive(element, option, p, widget);
    if (element == PE_FrameLineEdit && (option->state & State_HasFocus))
      drawFocusRing(*p, option->rect, option->palette.color(QPalette::Base));
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                   const QWidget* widget) const override {
    if (element == CE_PushButton) {
      // The default button keeps its look, without the focus's highlight that
      // made the two alike; the ring alone says where the focus is.
      if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton button(*b);
        button.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &button, p, widget);
        if (option->state & State_HasFocus) drawFocusRing(*p, option->rect, option->palette.color(QPalette::Button));
        return;
      }
    }
    QProxyStyle::drawControl(element, option, p, widget);
    // A list or tree shows the focus round its whole frame.
    if (element == CE_ShapedFrame && widget && widget->hasFocus() && qobject_cast<const QAbstractScrollArea*>(widget))
      drawFocusRing(*p, option->rect, option->palette.color(QPalette::Base));
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* p,
                          const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, p, widget);
    if ((control == CC_ComboBox || control == CC_SpinBox) && (option->state & State_HasFocus))
      drawFocusRing(*p, option->rect, option->palette.color(QPalette::Button));
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // Room for the ring inside a list's frame, where the items do not cover it.
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QAbstractScrollArea*>(widget))
      return std::max(2, QProxyStyle::pixelMetric(metric, option, widget));
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Whether the entry's text, with its picture and margins, is wider than the
// part of its cell the view shows.
bool cutShort(const QAbstractItemView& view, const QModelIndex& index) {
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.font = view.font();
  option.rect = view.visualRect(index);
  option.features = QStyleOptionViewItem::HasDisplay;
  if (index.data(Qt::DecorationRole).isValid()) option.features |= QStyleOptionViewItem::HasDecoration;
  if (index.data(Qt::CheckStateRole).isValid()) option.features |= QStyleOptionViewItem::HasCheckIndicator;
  option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(16, 16);
  const int shown = option.rect.intersected(view.viewport()->rect()).width();
  return view.itemDelegateForIndex(index)->sizeHint(option, index).width() > shown;
}

class CutEntryTips : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* viewport = qobject_cast<QWidget*>(watched);
    auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
    if (!view || view->viewport() != viewport) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = view->indexAt(help->pos());
    if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty()) return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.trimmed().isEmpty() || !cutShort(*view, index)) return false;
    showPlainTip(help->globalPos(), text);
    return true;
  }
};

double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

void keepPageFontSize() {
  QFont f = QApplication::font();
  double points = f.pointSizeF();
  if (points <= 0) {
    // A font given in pixels: its size in points on the primary screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    points = f.pixelSize() * 72.0 / dpi;
  }
  if (points <= kPagePointSize) return;
  f.setPointSizeF(kPagePointSize);
  QApplication::setFont(f);
}

class FontWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationFontChange) keepPageFontSize();
    return false;
  }
};

}  // namespace

void useFocusStyle() {
  if (dynamic_cast<FocusStyle*>(QApplication::style())) return;
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  QApplication::setStyle(new FocusStyle(base));
}

void usePageFontSize() {
  keepPageFontSize();
  // A desktop's theme (qt6ct, say) sets its font once the event loop runs,
  // and again whenever the user changes it: each time it is kept in bounds.
  static QPointer<QObject> watch;
  if (watch) return;
  watch = new FontWatch(qApp);
  qApp->installEventFilter(watch);
}

void showCutEntriesInTips() {
  static CutEntryTips* tips = nullptr;
  if (tips) return;
  tips = new CutEntryTips(qApp);
  qApp->installEventFilter(tips);
}

void drawFocusRing(QPainter& p, const QRect& rect, const QColor& behind) {
  const bool light = contrastRatio(kRingLight, behind) > contrastRatio(kRingDark, behind);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(Qt::NoBrush);
  QPen outer(light ? kRingLight : kRingDark, 2);
  outer.setJoinStyle(Qt::MiterJoin);
  p.setPen(outer);
  p.drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
  p.setPen(QPen(light ? kRingDark : kRingLight, 1));
  p.drawRect(rect.adjusted(2, 2, -3, -3));
  p.restore();
}

double relativeLuminance(const QColor& c) {
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  double la = relativeLuminance(a), lb = relativeLuminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

QColor darkenedForText(QColor background, const QColor& text) {
  for (int i = 0; i < 100 && contrastRatio(background, text) < kTextContrast; ++i) background = background.darker(105);
  return background;
}

QColor readableGrey(const QPalette& p) {
  const QColor base = p.color(QPalette::Active, QPalette::Base);
  const QColor text = p.color(QPalette::Active, QPalette::Text);
  const QColor grey = p.color(QPalette::Disabled, QPalette::Text);
  for (int step = 0; step <= 32; ++step) {
    const double t = step / 32.0;
    const QColor c = QColor::fromRgbF(float(grey.redF() + (text.redF() - grey.redF()) * t),
                                      float(grey.greenF() + (text.greenF() - grey.greenF()) * t),
                                      float(grey.blueF() + (text.blueF() - grey.blueF()) * t));
    if (contrastRatio(c, base) >= kTextContrast) return c;
  }
  return text;
}

}  // namespace pellary
