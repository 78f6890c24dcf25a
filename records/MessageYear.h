#pragma once

#include "platform/LocalYears.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The year a message counts under wherever years are shown, grouped or
// filtered: the calendar year of its date in the local time zone, as the user
// reads it. A message without a date, with one that does not hold, or dated
// before year 1 (a header's nonsense) has no year: `none`, never a year of
// its own, and no year filter takes it.
namespace MessageYear {

inline constexpr int none = 0;

// Years with the zone rules loaded once (Platform::LocalYears): make one per
// batch of messages, as converting a hundred thousand dates one by one
// reloads the rules each time.
class Reader {
public:
    int of(const std::optional<QDateTime>& date) const;
    // The same for a date given as whole seconds since 1970-01-01T00:00:00Z.
    int ofSeconds(qint64 secondsSinceEpoch) const;
    // The first second (since 1970-01-01T00:00:00Z) of `year` in the local
    // calendar: every earlier second has an earlier year. For a valid QDate
    // year; a year limit given as seconds then means what the years mean.
    qint64 firstSecondOf(int year) const;

private:
    Platform::LocalYears m_local;
};

// One message's year, for a date on its own.
int of(const std::optional<QDateTime>& date);

// "2021 年"; "未知年份" for none (and any number below year 1). Years are
// never digit-grouped.
QString text(int year);

} // namespace MessageYear
