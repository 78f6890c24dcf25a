/*
 * Renders string lists and hash maps as one-line text for log output, with both map forms sharing
 * one template.
 */
#include "mailstore/DebugText.h"

namespace MailDataScanner {
namespace {

QString quoted(const QString& text)
{
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslashes just added. The text a"b comes out as "a\"b".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

template <typename Value, typename Render>
QString renderMap(const QHash<QString, Value>& map, Render render)
{
    // Keeps an empty map distinct from an empty list, which prints as [].
    if (map.isEmpty())
        return QStringLiteral("[:]");
    QStringList pairs;
    // QHash has no fixed order, so equal maps may print their pairs differently.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        pairs << quoted(it.key()) + QLatin1String(": ") + render(it.value());
    return QLatin1Char('[') + pairs.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace

QString debugList(const QStringList& items)
{
    QStringList parts;
    for (const QString& item : items)
        parts << quoted(item);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString debugMap(const QHash<QString, QString>& map)
{
    return renderMap(map, quoted);
}

QString debugMap(const QHash<QString, qint64>& map)
{
    return renderMap(map, [](qint64 value) { return QString::number(value); });
}

} // namespace MailDataScanner
