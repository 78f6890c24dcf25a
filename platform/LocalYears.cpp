#include "platform/LocalYears.h"

#include <ctime>
#include <limits>

namespace Platform {

LocalYears::LocalYears()
{
    ::tzset();
}

int LocalYears::year(const QDateTime& instant) const
{
    if (!instant.isValid())
        return instant.toLocalTime().date().year();
    const qint64 msecs = instant.toMSecsSinceEpoch();
    // Whole seconds toward the past, so an instant before 1970 keeps its second.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    if (seconds < qint64(std::numeric_limits<time_t>::min()) || seconds > qint64(std::numeric_limits<time_t>::max()))
        return instant.toLocalTime().date().year();
    const time_t at = time_t(seconds);
    tm local{};
    if (!localtime_r(&at, &local))
        return instant.toLocalTime().date().year();
    return local.tm_year + 1900;
}

} // namespace Platform
