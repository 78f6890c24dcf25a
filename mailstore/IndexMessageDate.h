#pragma once

#include <QString>

// How the mail client's index dates a message, for every statement that reads
// its dates: the first of the message's display, received and sent dates that
// is neither 0 nor NULL. Only a number of seconds from 1 up to the end of year
// 9999 is a date; anything else the index may hold (a negative number, a
// fraction of the first second, a text, a blob, an infinity) leaves the
// message undated. An undated message is still listed and counted, under the
// unknown year, never dropped.
namespace MailDataScanner {

// The last second that is a date: 9999-12-31T23:59:59Z.
inline constexpr qint64 lastIndexDateSecond = 253402300799;

// Whole seconds that are an index date (1 to lastIndexDateSecond).
constexpr bool isIndexDateSecond(qint64 seconds)
{
    return seconds >= 1 && seconds <= lastIndexDateSecond;
}

// The date as the index holds it, of the messages table named `table`.
QString indexDateSQL(const QString& table = QStringLiteral("m"));

// The date in whole seconds (a fraction cut off), 0 for an undated message:
// always an integer, so what the shell prints of it is digits alone.
QString indexDateSecondsSQL(const QString& table = QStringLiteral("m"));

} // namespace MailDataScanner
