#pragma once

#include <QString>

// Outside texts (addresses and subjects from archive indexes, account prefixes
// from the caches) that the mail store reader embeds in SQL for the SQLite
// shell. The shell reads long SQL from standard input, where a line starting
// with "." is a shell command, so line breaks must never reach it.
namespace MailDataScanner {

// The text for use between single quotes: NUL and every other control
// character removed, each single quote doubled.
QString sqlLiteralText(const QString& text);

// sqlLiteralText between single quotes.
QString sqlStringLiteral(const QString& text);

} // namespace MailDataScanner
