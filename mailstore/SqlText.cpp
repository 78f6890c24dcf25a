/*
 * Prepares outside text for single-quoted SQL literals, one character at a time.
 */
#include "mailstore/SqlText.h"

namespace MailDataScanner {

QString sqlLiteralText(const QString& text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        // Tabs and line breaks count as controls: "a\nb" becomes "ab".
        if (c.category() == QChar::Other_Control)
            continue;
        cleaned.append(c);
        // "O'Neil" becomes "O''Neil".
        if (c == QLatin1Char('\''))
            cleaned.append(c);
    }
    return cleaned;
}

QString sqlStringLiteral(const QString& text)
{
    return QLatin1Char('\'') + sqlLiteralText(text) + QLatin1Char('\'');
}

} // namespace MailDataScanner
