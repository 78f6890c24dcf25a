#pragma once

#include "ui/kit/AlertSheet.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// Small builders the views share, so every label, divider and button takes its
// look from the one style sheet by role.
namespace Widgets {

// A label with a text style ("title2", "headline", "caption", …) and a tone
// ("secondary", "tertiary", "accent", "warning", or empty for the primary colour).
QLabel* label(const QString& text, const char* textStyle, const char* tone = "", QWidget* parent = nullptr);
void setTone(QWidget* widget, const char* tone);
// A label that wraps its plain text within any width it is given: at word
// boundaries where the text has them, else between any two characters (a
// Chinese sentence, a long address), and asks the height that width needs.
// Its preferred width is the text's own, up to the label's maximum width.
QLabel* wrappingLabel(const QString& text, const char* textStyle, const char* tone = "", QWidget* parent = nullptr);
// "semibold", "medium", or "regular" (normal weight inside a row drawn medium).
void setWeight(QLabel* label, const char* weight);
// Gives a label or button one of the text styles of the type scale.
void setTextStyle(QWidget* widget, const char* textStyle);
// Elides in the middle to the label's width while keeping the full text as tooltip.
void setMiddleElided(QLabel* label, bool on = true);
// Elides at its end to the label's width, so its start (a name before its
// address) stays; the full text is kept as tooltip.
void setTailElided(QLabel* label);
// Wraps the label's present text (between words, else between any two
// characters) to at most `lines` lines of its width, the last one ending in
// "…" when text is left over; kept so as the label is resized. Call again
// after each setText.
void setLineClamped(QLabel* label, int lines);
// The text such a label shows at `width`: the lines joined by line breaks.
QString lineClamped(const QString& text, const QFont& font, int width, int lines);

QFrame* divider(QWidget* parent = nullptr);
// A divider drawn fainter than the standard one (under a bar of the page).
QFrame* faintDivider(QWidget* parent = nullptr);
QFrame* card(const char* role, QWidget* parent = nullptr);

// A symbol of the icon table drawn at `size` in `color`.
QLabel* symbol(const QString& name, int size, const QColor& color = {}, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& name, int size, const QColor& color = {});

// A push button of a role ("primary", "bordered", "small", "link", "plain").
QPushButton* button(const QString& text, const char* role, QWidget* parent = nullptr);
QPushButton* button(const QString& text, const QString& symbolName, const char* role, QWidget* parent = nullptr);

QHBoxLayout* row(int spacing, QWidget* parent = nullptr);
QVBoxLayout* column(int spacing, QWidget* parent = nullptr);
void setPadding(QBoxLayout* layout, int left, int top, int right, int bottom);

// An alert drawn as a sheet in `parent`'s window, deleted when closed; buttons
// are added by the caller, then it is opened.
AlertSheet* alert(QWidget* parent, const char* objectName, AlertSheet::Icon icon, const QString& title, const QString& text);
// An action that failed, said with its warning sign and one "好"; opened already.
AlertSheet* errorAlert(QWidget* parent, const char* objectName, const QString& title, const QString& text);

// Shown, where this system has no mail client, instead of the request that
// would have needed it: one title wherever the user asked for the mail client,
// and `onTheMac`, what to do on the Mac instead (by default: find the message
// there). Opened already; one "好".
AlertSheet* mailApplicationUnavailable(QWidget* parent, const QString& onTheMac = {});
// Said when no file manager showed the application: where it is, so the user
// can still add it to the access list by hand. Opened already; one "好".
AlertSheet* applicationNotShown(QWidget* parent, const QString& applicationPath);

// A small spinning busy indicator.
QWidget* busyIndicator(int size, QWidget* parent = nullptr);

// Sets a bool dynamic property and re-polishes so style rules on it apply.
void setFlag(QWidget* widget, const char* name, bool on);

} // namespace Widgets
