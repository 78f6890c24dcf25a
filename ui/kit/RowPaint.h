#pragma once

#include <QFont>

class QColor;
class QPainter;
class QRect;
class QString;
class QSize;

// What a row delegate paints that is not a widget: its fonts on the window's
// type scale, its hover tint and divider, and the capsule badge a row ticks
// with. Colours and sizes live here so a list drawn by a delegate looks like
// the widgets beside it.
namespace RowPaint {

enum class Text { headline, body, subheadline, caption, caption2 };
// The application font at the size of the text style of that name.
QFont font(Text text, QFont::Weight weight = QFont::Normal);

// The faint tint behind the row under the pointer.
void hover(QPainter* painter, const QRect& rect);
// A 1-point divider along the top of `rect`, from `inset` on.
void dividerAbove(QPainter* painter, const QRect& rect, int inset);

// A selection badge: "选择" (plain: accent text on a faint accent capsule),
// "已选"/"部分" (filled: white on the accent) or "已包含" (included: accent
// text on a lighter fill, for what is taken along with a larger choice).
enum class Badge { plain, filled, included };
// The capsule's size (54 × 26).
int badgeWidth();
int badgeHeight();
// Draws the capsule centred in `cell`; hovered deepens it a little.
void badge(QPainter* painter, const QRect& cell, const QString& text, Badge look, bool hovered = false);
// Where badge() draws in `cell`.
QRect badgeRect(const QRect& cell);

// The rounded accent wash behind a selected row of a message list.
void selection(QPainter* painter, const QRect& rect);
// A small grey tag before a line (a role: "发件人", "抄送"); its size for `text`.
QSize tagSize(const QString& text);
void tag(QPainter* painter, const QRect& rect, const QString& text);
// A count on a filled accent capsule (a thread's size); its width for `text`.
int countCapsuleWidth(const QString& text);
void countCapsule(QPainter* painter, const QRect& rect, const QString& text);
// The wash behind a search hit inside a row's text.
QColor hitBackground();

// A status capsule: an optional symbol and a short text in one tint, on the
// tint faintly (TintPill draws the same). The text shrinks down to
// `minimumScale` of its size before it is elided.
QSize pillSize(const QString& text, bool withSymbol);
void pill(QPainter* painter, const QRect& rect, const QString& text, const QString& symbol, const QColor& tint,
          double fillOpacity, double minimumScale = 1.0);
// The text a pill `rect` wide shows: `text` itself, or elided.
QString pillShownText(const QRect& rect, const QString& text, bool withSymbol, double minimumScale = 1.0);

// A small bordered button drawn in a row (the look of the "small" buttons).
QSize smallButtonSize(const QString& text, bool withSymbol);
void smallButton(QPainter* painter, const QRect& rect, const QString& text, const QString& symbol, bool hovered);

} // namespace RowPaint
