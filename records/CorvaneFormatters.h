#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The formatters every screen shares, so dates and sizes look the same
// everywhere and mail-header dates are read by one fixed list of patterns.
// All are built once on first use and safe to call from any thread.
namespace CorvaneFormatters {

// "yyyy-MM-dd HH:mm" in the zh_CN locale, in the system's current time zone.
QString listDate(const QDateTime& date);

// The 26 mail-header date patterns (UTS #35 syntax), in the order they are tried.
const QStringList& mailHeaderDatePatterns();

struct MailHeaderDateMatch {
    int patternIndex = -1; // 0-based position in mailHeaderDatePatterns()
    QDateTime date;        // UTC
};

// Tries the patterns in order with the en_US_POSIX locale, strictly (every
// character of the text must be consumed); the first that accepts wins.
// Patterns without a zone read the time in the system's current time zone.
std::optional<MailHeaderDateMatch> matchMailHeaderDate(const QString& text);
std::optional<QDateTime> parseMailHeaderDate(const QString& text);

// A file-style byte count (1,000 bytes to the kilobyte) in KB, MB or GB only:
// no decimals for KB, one for MB, two for GB, trailing zeros dropped, and
// zero written with the digit like every other size ("0 KB").
QString byteCount(qint64 bytes);

// A count with the zh_CN digit grouping ("10,120"), whatever the process
// locale is, so every count on every screen reads the same way.
QString groupedCount(qint64 count);

} // namespace CorvaneFormatters
