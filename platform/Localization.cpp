#include "platform/Localization.h"

#include <QCoreApplication>

namespace {

QString lookUp(const char* literal)
{
    return QCoreApplication::translate("Tarnwick", literal);
}

QString substituteOnce(QString text, const QString& marker, const QString& value)
{
    const qsizetype at = text.indexOf(marker);
    if (at >= 0)
        text.replace(at, marker.size(), value);
    return text;
}

} // namespace

QString L(const char* literal)
{
    return lookUp(literal);
}

QString L(const char* literal, long long count)
{
    return substituteOnce(lookUp(literal), QStringLiteral("%lld"), QString::number(count));
}

QString L(const char* literal, const QString& value)
{
    return substituteOnce(lookUp(literal), QStringLiteral("%@"), value);
}
