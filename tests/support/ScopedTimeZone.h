#pragma once

#include <QByteArray>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Fixtures {

// Pins TZ for the life of the object, so date texts in the local zone do not
// depend on the machine that runs the test; the previous value comes back after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            previous_ = std::string(previous);
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace Fixtures
