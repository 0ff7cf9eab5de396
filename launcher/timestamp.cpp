/*
 * Formats a local time as an ISO 8601 text to the second, followed by its offset from UTC.
 */
#include <cstdio>
#include <cstdlib>

#include "launcher/platform.h"

namespace nimbra::launcher {

std::string formatTimestamp(const LocalTime& t) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
    std::string out(buffer, static_cast<std::size_t>(n));
    // A zero offset is written as Z rather than +00:00.
    if (t.offsetSeconds == 0) return out + "Z";
    // Seconds below a full minute are dropped. Example: 19800 seconds is 330 minutes, written
    // +05:30; -10800 gives -03:00.
    const int minutes = std::abs(t.offsetSeconds) / 60;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
    return out + std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace nimbra::launcher
