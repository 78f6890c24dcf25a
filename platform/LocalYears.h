#pragma once

#include <QDateTime>

namespace Platform {

// The calendar year of instants in the system's local time zone, as
// QDateTime::toLocalTime() gives it. Qt reloads the zone rules on every
// toLocalTime() call (a tzset that reads the zone file each time); one of
// these loads them once and then converts with the C library alone, so a
// hundred thousand dates take milliseconds. Make one per batch: a change of
// the zone is seen by the next one.
class LocalYears {
public:
    LocalYears();
    int year(const QDateTime& instant) const;
};

} // namespace Platform
