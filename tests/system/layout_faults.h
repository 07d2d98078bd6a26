// What a reader of a window meets when its layout fails: text cut short or
// too faint, a control over another or running past its panel.
#pragma once

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "core/gui/look.h"

namespace pellary::testing {

// Whether a control is a panel that holds the page's own controls, whose
// children are checked one by one; the insides of Qt's controls are not.
inline bool holdsControls(const QWidget* w) {
  const QMetaObject* m = w->metaObject();
  for (const QMetaObject* own : {&QWidget::staticMetaObject, &QFrame::staticMetaObject, &QGroupBox::staticMetaObject})
    if (m == own || m->superClass() == own) return !qobject_cast<const QAbstractScrollArea*>(w);
  return false;
}

inline std::string describe(const QWidget* w, const QString& text = {}) {
  std::string d = std::string(w->metaObject()->className()) + " \"" + w->objectName().toStdString() + "\"";
  if (!text.isEmpty()) d += " \"" + text.simplified().toStdString() + "\"";
  const QRect g = w->geometry();
  return d + " at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
         std::to_string(g.height());
}

// The text a control shows, without its access-key marks and markup.
inline QString shownText(const QString& text, Qt::TextFormat format) {
  if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
  }
  return QString(text).replace(QRegularExpression("&(?!&)"), "");
}

// Where a label's text needs more room than it has: its whole text at its
// width, wrapped when it wraps.
inline std::string cutLabel(const QLabel* l) {
  if (l->text().trimmed().isEmpty()) return {};
  const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  QSize needed;
  if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    doc.setDocumentMargin(0);
    doc.setHtml(l->text());
    if (l->wordWrap()) doc.setTextWidth(room.width());
    needed = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
  } else {
    const int flags = Qt::TextShowMnemonic | (l->wordWrap() ? int(Qt::TextWordWrap) : 0);
    needed = l->fontMetrics()
                 .boundingRect(QRect(0, 0, l->wordWrap() ? room.width() : 100000, 100000), flags, l->text())
                 .size();
  }
  if (needed.width() > room.width() || needed.height() > room.height())
    return "cut: " + describe(l, shownText(l->text(), l->textFormat())) + " needs " + std::to_string(needed.width()) +
           "x" + std::to_string(needed.height());
  return {};
}

// Where a button's or a box's text runs past the room its style gives it.
inline std::string cutButton(QAbstractButton* b) {
  if (b->text().trimmed().isEmpty()) return {};
  QRect room;
  if (auto* box = qobject_cast<QCheckBox*>(b)) {
    QStyleOptionButton o;
    o.initFrom(box);
    o.text = box->text();
    room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, box);
  } else if (auto* radio = qobject_cast<QRadioButton*>(b)) {
    QStyleOptionButton o;
    o.initFrom(radio);
    o.text = radio->text();
    room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &o, radio);
  } else if (auto* push = qobject_cast<QPushButton*>(b)) {
    QStyleOptionButton o;
    o.initFrom(push);
    o.text = push->text();
    room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &o, push);
  } else {
    room = b->rect();
  }
  const QSize needed =
      b->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::TextShowMnemonic, b->text()).size();
  if (needed.width() > room.width() || needed.height() > room.height())
    return "cut: " + describe(b, shownText(b->text(), Qt::PlainText)) + " needs " + std::to_string(needed.width()) +
           "x" + std::to_string(needed.height()) + " in " + std::to_string(room.width()) + "x" +
           std::to_string(room.height());
  return {};
}

// Text drawn in colours that read at less than 4.5:1.
inline std::string faintText(QWidget* w) {
  QPalette::ColorRole back = w->backgroundRole();
  QString text;
  if (auto* l = qobject_cast<QLabel*>(w)) {
    text = l->text();
    // A tab's picture carries its name in its palette's colours.
    if (text.isEmpty() && w->objectName() == "imgTabsBack") text = w->accessibleName();
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (!b->isEnabled()) return {};  // an unavailable control need not stand out
    text = b->text();
    if (qobject_cast<QPushButton*>(b)) back = QPalette::Button;
  }
  if (text.trimmed().isEmpty()) return {};
  const QColor fg = w->palette().color(QPalette::Active, w->foregroundRole());
  const QColor bg = w->palette().color(QPalette::Active, back);
  const double ratio = contrastRatio(fg, bg);
  if (ratio >= kTextContrast) return {};
  return "faint: " + describe(w, shownText(text, Qt::AutoText)) + " " + fg.name().toStdString() + " on " +
         bg.name().toStdString() + " reads at " + std::to_string(ratio).substr(0, 4) + ":1";
}

// Overlaps a window is built with on purpose, by the names of the two controls.
inline bool meantToOverlap(const QWidget* a, const QWidget* b) {
  static const std::pair<const char*, const char*> kStacks[] = {
      // The selection screen's right-hand panel and tab strip are drawn
      // behind the controls on them; the scroll arrows end the strip.
      {"fraYourSelection", "*"},
      {"imgTabBackground", "*"},
      {"fraTabs", "cmd*"},
      // A multi-step page's step panels lie on its backdrop.
      {"fraUserInput", "fra*"},
  };
  auto matches = [](const char* pattern, const QWidget* w) {
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(QString(pattern)))
        .match(w->objectName())
        .hasMatch();
  };
  for (const auto& [x, y] : kStacks)
    if ((matches(x, a) && matches(y, b)) || (matches(x, b) && matches(y, a))) return true;
  return false;
}

// Every fault a reader of the window would meet: text cut or faint, a control
// over another or running past its panel.
inline void layoutFaults(QWidget* panel, std::vector<std::string>& faults) {
  std::vector<QWidget*> shown;
  for (QWidget* c : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (c->isVisibleTo(panel) && !c->isWindow() && !c->size().isEmpty()) shown.push_back(c);
  for (QWidget* c : shown) {
    if (auto* l = qobject_cast<QLabel*>(c)) {
      if (std::string f = cutLabel(l); !f.empty()) faults.push_back(f);
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
      if (std::string f = cutButton(b); !f.empty()) faults.push_back(f);
    }
    if (std::string f = faintText(c); !f.empty()) faults.push_back(f);
    if (!panel->rect().contains(c->geometry()))
      faults.push_back("past its panel " + describe(panel) + ": " + describe(c));
    if (holdsControls(c)) layoutFaults(c, faults);
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t k = i + 1; k < shown.size(); ++k)
      if (shown[i]->geometry().intersects(shown[k]->geometry()) && !meantToOverlap(shown[i], shown[k]))
        faults.push_back("overlap: " + describe(shown[i]) + " and " + describe(shown[k]));
}

}  // namespace pellary::testing
