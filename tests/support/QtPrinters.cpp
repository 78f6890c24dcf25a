/*
 * Writes Qt text values to a stream in a readable, quoted form. A QString goes through the
 * QStringView overload, which converts to UTF-8 and leaves the escaping to printQuoted. A
 * QByteArray takes the same path only when its bytes are valid UTF-8.
 */
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>

#include <ostream>

namespace {

void printQuoted(const QByteArray& utf8, std::ostream* out)
{
    static const char hex[] = "0123456789ABCDEF";
    *out << '"';
    for (const char byte : utf8) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test for control
        // characters and index hex out of range.
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"':
            *out << "\\\"";
            break;
        case '\\':
            *out << "\\\\";
            break;
        case '\n':
            *out << "\\n";
            break;
        case '\r':
            *out << "\\r";
            break;
        case '\t':
            *out << "\\t";
            break;
        default:
            // Bytes from 0x80 up pass unescaped, which keeps multi-byte characters whole; 0x1B
            // becomes \x1B.
            if (c < 0x20 || c == 0x7f)
                *out << "\\x" << hex[c >> 4] << hex[c & 0x0f];
            else
                *out << byte;
        }
    }
    *out << '"';
}

} // namespace

void PrintTo(const QString& text, std::ostream* out)
{
    PrintTo(QStringView(text), out);
}

void PrintTo(QStringView text, std::ostream* out)
{
    printQuoted(text.toUtf8(), out);
}

void PrintTo(const QChar& character, std::ostream* out)
{
    *out << '\'';
    const QByteArray utf8 = QString(character).toUtf8();
    out->write(utf8.constData(), utf8.size());
    *out << "' (U+" << QByteArray::number(character.unicode(), 16).toUpper().rightJustified(4, '0').constData() << ')';
}

void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces invalid sequences with U+FFFD, so a byte such as 0xFF comes back as three
    // others and the comparison fails.
    if (text.toUtf8() == bytes) {
        printQuoted(bytes, out);
        return;
    }
    // Not UTF-8: every byte outside printable ASCII as an escape.
    static const char hex[] = "0123456789ABCDEF";
    *out << '"';
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            *out << byte;
        else
            *out << "\\x" << hex[c >> 4] << hex[c & 0x0f];
    }
    *out << '"';
}
