/*
 * Formats dates, counts and byte sizes for display, and reads mail-header dates by trying a fixed
 * list of ICU patterns. The parsers live in one shared object that is built at the first lookup
 * and guarded by a lock. Each lookup first brings the time zone up to date, then walks the
 * patterns until one consumes the whole text. Byte sizes pick a unit by their rounded value and
 * pass the integral part through the same grouping as plain counts.
 */
#include "records/CorvaneFormatters.h"

#include "platform/Localization.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CorvaneFormatters {
namespace {

const QLocale& chineseLocale()
{
    static const QLocale locale(QLocale::Chinese, QLocale::China);
    return locale;
}

// The zone the parsers read zoneless times in follows TZ, so a process (or a
// test) that changes TZ gets its new zone without rebuilding anything else.
std::string currentZoneKey()
{
    // The "=" keeps a TZ that is set but empty apart from one that is unset. Neither form is ever
    // an empty string, so the first comparison with the initially empty zoneKey_ always applies a
    // zone.
    const char* zone = std::getenv("TZ");
    return zone ? std::string("=") + zone : std::string("<unset>");
}

class HeaderDateParsers {
public:
    std::optional<MailHeaderDateMatch> match(const QString& text)
    {
        const icu::UnicodeString unicodeText(reinterpret_cast<const UChar*>(text.utf16()),
                                             static_cast<int32_t>(text.size()));
        // ICU's parse clones its calendar per call, but setTimeZone below is a
        // write; one lock keeps the shared formatters consistent across threads.
        std::lock_guard lock(mutex_);
        // Has to come before the loop, since the first call also builds the formatters; without it
        // the list would be empty and nothing would match.
        refreshTimeZone();
        for (size_t index = 0; index < formats_.size(); ++index) {
            if (!formats_[index])
                continue;
            icu::ParsePosition position(0);
            const UDate parsed = formats_[index]->parse(unicodeText, position);
            // An error index of -1 means the parse succeeded. The length test refuses leftover
            // text: a zoneless pattern would otherwise accept "1 May 2024 10:00:00 +0200" and
            // silently drop the offset.
            if (position.getErrorIndex() >= 0 || position.getIndex() != unicodeText.length())
                continue;
            MailHeaderDateMatch result;
            result.patternIndex = static_cast<int>(index);
            // UDate is a double counting milliseconds since 1970 UTC, so it is rounded to a whole
            // number before conversion.
            result.date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(parsed)), Qt::UTC);
            // ICU reads a two-digit year literally under "yyyy" ("01" becomes
            // the year 1), which would hide the two-digit-year patterns below.
            if (fourDigitYear_[index] && result.date.date().year() < 1000)
                continue;
            return result;
        }
        return std::nullopt;
    }

private:
    // Builds the formatters once, then sets their zone again only when the TZ key has changed. The
    // caller must hold mutex_.
    void refreshTimeZone()
    {
        if (formats_.empty())
            build();
        const std::string key = currentZoneKey();
        if (key == zoneKey_)
            return;
        zoneKey_ = key;
        // Asks the host for its zone afresh, as ICU's own default zone is cached and would not
        // follow a changed TZ. The caller owns the returned object.
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
        if (!zone)
            return;
        for (auto& format : formats_) {
            // Slots of patterns that ICU refused are null.
            if (format)
                format->setTimeZone(*zone);
        }
    }

    void build()
    {
        const icu::Locale posix("en_US_POSIX");
        for (const QString& pattern : mailHeaderDatePatterns()) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString unicodePattern(reinterpret_cast<const UChar*>(pattern.utf16()),
                                                    static_cast<int32_t>(pattern.size()));
            auto format = std::make_unique<icu::SimpleDateFormat>(unicodePattern, posix, status);
            if (U_FAILURE(status)) {
                // Keep the slot so pattern positions stay what callers expect.
                formats_.push_back(nullptr);
                fourDigitYear_.push_back(false);
                continue;
            }
            // Strict parsing refuses impossible fields, such as 32 May, which a lenient calendar
            // would roll over into June.
            format->setLenient(false);
            formats_.push_back(std::move(format));
            fourDigitYear_.push_back(pattern.contains(QStringLiteral("yyyy")));
        }
    }

    std::mutex mutex_;
    // Runs parallel to mailHeaderDatePatterns() and fourDigitYear_: one index means the same
    // pattern in all three.
    std::vector<std::unique_ptr<icu::SimpleDateFormat>> formats_;
    // True where the pattern contains "yyyy". "1 Jan 01 10:00:00 +0000" is read as year 1 by
    // pattern 2, rejected because of this flag, and then reaches "d MMM yy HH:mm:ss Z" at index
    // 18.
    std::vector<bool> fourDigitYear_;
    std::string zoneKey_;
};

HeaderDateParsers& headerDateParsers()
{
    static HeaderDateParsers parsers;
    return parsers;
}

// "1.50" becomes "1.5" and "2.00" becomes "2". A number without a point is returned untouched, or
// "100" would shrink to "1".
QString withoutTrailingZeros(QString number)
{
    if (!number.contains(QLatin1Char('.')))
        return number;
    while (number.endsWith(QLatin1Char('0')))
        number.chop(1);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number;
}

} // namespace

QString listDate(const QDateTime& date)
{
    return chineseLocale().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

const QStringList& mailHeaderDatePatterns()
{
    // The order is part of the result: patternIndex is a position in this list and the first match
    // wins. The "yy" patterns must stay behind their "yyyy" counterparts, because a two-digit
    // pattern tried first could claim a four-digit year.
    static const QStringList patterns = {
        QStringLiteral("EEE, d MMM yyyy HH:mm:ss Z"),
        QStringLiteral("EEE, dd MMM yyyy HH:mm:ss Z"),
        QStringLiteral("d MMM yyyy HH:mm:ss Z"),
        QStringLiteral("dd MMM yyyy HH:mm:ss Z"),
        QStringLiteral("EEE, d MMM yyyy HH:mm:ss z"),
        QStringLiteral("EEE, dd MMM yyyy HH:mm:ss z"),
        QStringLiteral("d MMM yyyy HH:mm:ss z"),
        QStringLiteral("dd MMM yyyy HH:mm:ss z"),
        QStringLiteral("EEE, d MMM yyyy HH:mm:ss"),
        QStringLiteral("EEE, dd MMM yyyy HH:mm:ss"),
        QStringLiteral("d MMM yyyy HH:mm:ss"),
        QStringLiteral("dd MMM yyyy HH:mm:ss"),
        QStringLiteral("EEE, d MMM yyyy HH:mm Z"),
        QStringLiteral("EEE, dd MMM yyyy HH:mm Z"),
        QStringLiteral("d MMM yyyy HH:mm Z"),
        QStringLiteral("dd MMM yyyy HH:mm Z"),
        QStringLiteral("EEE, d MMM yy HH:mm:ss Z"),
        QStringLiteral("EEE, dd MMM yy HH:mm:ss Z"),
        QStringLiteral("d MMM yy HH:mm:ss Z"),
        QStringLiteral("dd MMM yy HH:mm:ss Z"),
        QStringLiteral("yyyy-MM-dd HH:mm:ss Z"),
        QStringLiteral("yyyy-MM-dd HH:mm:ss z"),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZ"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
    };
    return patterns;
}

std::optional<MailHeaderDateMatch> matchMailHeaderDate(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return headerDateParsers().match(text);
}

std::optional<QDateTime> parseMailHeaderDate(const QString& text)
{
    if (const auto match = matchMailHeaderDate(text))
        return match->date;
    return std::nullopt;
}

QString groupedCount(qint64 count)
{
    return L("%lld", count);
}

QString byteCount(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("0 KB");

    struct Unit {
        double size;
        int decimals;
        const char* name;
    };
    static const Unit units[] = {
        {1e3, 0, "KB"},
        {1e6, 1, "MB"},
        {1e9, 2, "GB"},
    };
    // Taking the absolute value as a double avoids the overflow that negating the smallest qint64
    // would cause.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();

    // The unit is the largest whose rounded value still reads at least 1, and
    // a value that rounds up to 1,000 of one unit moves to the next.
    size_t chosen = 0;
    // Each step rounds the size in the previous unit with that unit's decimals. 999,499 bytes
    // round to 999 and stay "999 KB"; 999,500 round to 1000 and become "1 MB". Likewise
    // 999,960,000 bytes round to 1000.0 MB and read "1 GB".
    for (size_t index = 1; index < std::size(units); ++index) {
        const double scale = std::pow(10.0, units[index - 1].decimals);
        const double rounded = std::round(magnitude / units[index - 1].size * scale) / scale;
        if (rounded >= 1000.0)
            chosen = index;
    }
    const Unit& unit = units[chosen];
    double value = magnitude / unit.size;
    // Bytes are not an allowed unit: a non-empty size never reads as zero.
    if (chosen == 0 && value < 1.0)
        value = 1.0;
    // The C locale writes a "." and no group separators, which the search for the point and
    // toLongLong below rely on.
    QString number = withoutTrailingZeros(QLocale::c().toString(value, 'f', unit.decimals));
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    const QString integral = point >= 0 ? number.left(point) : number;
    const QString fraction = point >= 0 ? number.mid(point) : QString();
    // Only the integral part is grouped: 1,234,560,000,000 bytes give 1234.56, which is split and
    // joined again as "1,234.56 GB".
    const QString grouped = groupedCount(integral.toLongLong());
    return sign + grouped + fraction + QLatin1Char(' ') + QLatin1String(unit.name);
}

} // namespace CorvaneFormatters
