#pragma once

#include <QLocale>
#include <QString>

namespace Platform {

// The file manager's name order ("localized standard compare"): case-insensitive,
// runs of digits compared by value (file2 before file10), by the current
// locale's collation. Negative, zero or positive. Safe to call from any thread.
int localizedStandardCompare(const QString& left, const QString& right);

// locale.toLower(text), without asking the locale's case rules when they
// cannot change the text: a text in which no character has a lower case of
// its own is given back as it is, and ASCII text is lowered by table except
// in the languages whose rules lower "I" otherwise (Turkish, Azerbaijani).
// Keys and filters lower every subject, sender and recipient of a scan.
QString lowerCase(const QLocale& locale, const QString& text);
// The same lower case appended to `out`: keys made of several lowered texts
// are written in one piece, without a lowered copy of each.
void appendLowerCase(QString& out, const QLocale& locale, QStringView text);

} // namespace Platform
