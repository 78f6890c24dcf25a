#pragma once

#include <QDateTime>

namespace Platform {

// The calendar year of instants in the system's local time zone, as
// QDateTime::toLocalTime() gives it. Qt reloads the zone rules on every
// toLocalTime() call (a tzset that reads the zone file each time); one of
// these loads them once and then converts with the C library alone, so a
// hundred thousand dates take milliseconds. Make one per batch: a change of
// the zone is seen by the next one.
// The proleptic Gregorian date, as QDate keeps it, of a whole number of
// seconds since 1970-01-01T00:00:00Z, for years 1 and later (the year before
// year 1 comes out as 0 here, where QDate calls it -1).
struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
CivilDate utcCivilDate(qint64 secondsSinceEpoch);

class LocalYears {
public:
    LocalYears();
    int year(const QDateTime& instant) const;
    // The same for a whole number of seconds since 1970-01-01T00:00:00Z.
    int yearOfSecond(qint64 secondsSinceEpoch) const;
};

} // namespace Platform
