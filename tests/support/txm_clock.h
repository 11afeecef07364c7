// Fixes the libraries' "now" (TLIBCClockNow) for the test's own process
// while the object lives:
//
//   txmtest::FixedClock clock("2013-05-10 09:15");   // local time
//   clock.Set("2013-05-10 17:30");
//
// Header-only: only programs that link the core library use it.
#pragma once

#include <ctime>
#include <stdexcept>
#include <string>

#include "tlibc_clock.h"
#include "txm_route_scope.h"

namespace txmtest {

class FixedClock {
public:
    explicit FixedClock(const std::string &localTime) { Set(localTime); }
    explicit FixedClock(time_t t) { Set(t); }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;

    void Set(time_t t) { Now() = t; }
    // "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", local time.
    void Set(const std::string &localTime)
    {
        tm t{};
        const char *end = strptime(localTime.c_str(), "%Y-%m-%d %H:%M", &t);
        if (end != nullptr && *end == ':') end = strptime(end, ":%S", &t);
        if (end == nullptr || *end != '\0') throw std::invalid_argument("FixedClock: bad time " + localTime);
        t.tm_isdst = -1;
        Set(mktime(&t));
    }

private:
    static time_t &Now()
    {
        static time_t now = 0;
        return now;
    }
    static constexpr TLIBC_CLOCK_SOURCE kSource = {[]() { return Now(); }};

    RouteScope<TLIBC_CLOCK_SOURCE, TLIBCClockSourceSet> route_{&kSource};
};

}  // namespace txmtest
