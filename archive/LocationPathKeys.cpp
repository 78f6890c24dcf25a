/*
 * Turns a location's path into a key by its text alone: links and letter case are not resolved, so
 * two spellings of one folder can hash differently.
 */
#include "archive/LocationPathKeys.h"

#include <QDir>

#include <cstdint>

namespace LocationPathKeys {

QString canonicalPath(const QString& path)
{
    QString absolute = path;
    if (!QDir::isAbsolutePath(absolute))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;
    QString result = QDir::cleanPath(absolute);
    // cleanPath keeps ".." that climbs above the root ("/../a"); a file URL
    // standardizes those away.
    while (result.startsWith(QLatin1String("/../")))
        result.remove(0, 3);
    // The loop leaves this when only climbs remain: "/../.." becomes "/..", then "/".
    if (result == QLatin1String("/.."))
        result = QStringLiteral("/");
    if (result.size() >= 2 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString stableHash(const QString& text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    const QByteArray bytes = text.toUtf8();
    for (const char byte : bytes) {
        // Without the cast, a signed char from 0x80 up would sign-extend and flip the hash's upper
        // bits.
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 1099511628211ULL;
    }
    return QString::number(static_cast<qulonglong>(hash), 16);
}

} // namespace LocationPathKeys
