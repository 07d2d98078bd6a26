// The look every window shares where the platform's own falls short: a
// focus ring that can be seen on any control, and text colours that can be
// read against their background.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QRect>

namespace pellary {

// Puts the ring style over the application's style; a second call changes nothing.
void useFocusStyle();

// The pages and dialogs have fixed sizes, laid out for a letter of
// kPagePointSize points: a desktop font set larger (a theme's 10 or 11
// points) would cut their texts short, so the application's font keeps the
// desktop's family at that size, also when the desktop's theme sets or
// changes its font later in the run. Larger text comes from the desktop's
// scale, which Qt applies to whole windows, proportions kept.
inline constexpr double kPagePointSize = 9;
void usePageFontSize();

// An entry of any list or tree that its column cuts short, and that has no
// tip of its own, shows its whole text as a plain tip when the pointer rests
// on it (a screen reader already reads the whole text). Once per application.
void showCutEntriesInTips();

// Draws the focus ring just inside rect: two pixels in the colour that
// stands out most from behind, with a line of the other inside it.
void drawFocusRing(QPainter& p, const QRect& rect, const QColor& behind);

// WCAG's relative luminance and the contrast ratio of two colours (1 to 21).
double relativeLuminance(const QColor& c);
double contrastRatio(const QColor& a, const QColor& b);

// The least needed for body text.
inline constexpr double kTextContrast = 4.5;

// background, darkened only as far as text on it reads at kTextContrast.
QColor darkenedForText(QColor background, const QColor& text);

// The palette's grey text (a chosen node, an unticked row) moved toward the
// text colour until it reads at kTextContrast on the base: the plain grey is
// too faint to read on most palettes.
QColor readableGrey(const QPalette& p);

}  // namespace pellary
