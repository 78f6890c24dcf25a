#include "platform/Localization.h"

#include <QCoreApplication>
#include <QLocale>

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

// A count reads the same on every screen: grouped in thousands with the
// zh_CN digit grouping ("1,159"), whatever the process locale is. This is the
// one formatter of counts (CorvaneFormatters::groupedCount is L("%lld", n));
// a number that is no count (a year, an error code) goes in as text:
// L("%lld 年", {QString::number(year)}).
QString L(const char* literal, long long count)
{
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    return substituteOnce(lookUp(literal), QStringLiteral("%lld"), chinese.toString(count));
}

QString L(const char* literal, const QString& value)
{
    return substituteOnce(lookUp(literal), QStringLiteral("%@"), value);
}

QString L(const char* literal, std::initializer_list<QString> values)
{
    const QString text = lookUp(literal);
    const QString count = QStringLiteral("%lld");
    const QString string = QStringLiteral("%@");
    QString result;
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype atCount = text.indexOf(count, from);
        const qsizetype atString = text.indexOf(string, from);
        qsizetype at = -1;
        qsizetype length = 0;
        if (atCount >= 0 && (atString < 0 || atCount < atString)) {
            at = atCount;
            length = count.size();
        } else if (atString >= 0) {
            at = atString;
            length = string.size();
        }
        if (at < 0)
            break;
        result += text.mid(from, at - from) + value;
        from = at + length;
    }
    return result + text.mid(from);
}
