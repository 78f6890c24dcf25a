/*
 * Splits mailbox URLs by hand into scheme, host and path. parse keeps letter case and decodes
 * nothing, so the order of use matters: split the path first, then run percentDecoded on a
 * segment, then isUnsafePathComponent. Decoded before splitting, "%2F" would become a separator;
 * checked before decoding, "%2E%2E" would pass as a harmless name.
 */
#include "mailstore/MailboxURL.h"

#include "mailstore/TextDecoding.h"

namespace MailboxURL {

namespace {

bool isSchemeCharacter(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first)
        return letter;
    return letter || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

} // namespace

std::optional<Parts> parse(const QString& url)
{
    const qsizetype separator = url.indexOf(QStringLiteral("://"));
    if (separator <= 0)
        return std::nullopt;
    for (qsizetype i = 0; i < separator; ++i) {
        if (!isSchemeCharacter(url.at(i), i == 0))
            return std::nullopt;
    }
    Parts parts;
    parts.scheme = url.left(separator);
    QString rest = url.mid(separator + 3);
    const qsizetype fragment = rest.indexOf(QLatin1Char('#'));
    if (fragment >= 0)
        rest.truncate(fragment);
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0)
        rest.truncate(query);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    parts.encodedPath = slash >= 0 ? rest.mid(slash) : QString();
    // The last "@" ends the user info, which may hold another one itself.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && !authority.startsWith(QLatin1Char('['))) {
        const QString port = authority.mid(colon + 1);
        bool digits = true;
        for (QChar c : port)
            digits = digits && c.isDigit();
        // "HOST:143" and "HOST:" both become "HOST"; "HOST:abc" stays whole.
        if (digits)
            authority.truncate(colon);
    }
    parts.host = authority;
    return parts;
}

std::optional<QString> percentDecoded(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    const std::optional<QByteArray> bytes = TextDecoding::percentDecodedBytes(text);
    if (!bytes)
        return std::nullopt;
    return TextDecoding::strictUtf8(*bytes);
}

bool isUnsafePathComponent(const QString& component)
{
    return component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..")
        || component.contains(QLatin1Char('/')) || component.contains(QChar(u'\0'));
}

} // namespace MailboxURL
