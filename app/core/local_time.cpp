/*
 * Turns a system-clock instant into local wall-clock text through each platform's reentrant
 * localtime call, and stamps the current moment the same way.
 */
#include "app/core/local_time.h"

#include <cstdio>
#include <ctime>

namespace nimbra {

std::string local_iso_timestamp(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[80];
    // The tm fields count years from 1900 and months from zero, hence the offsets.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string local_iso_now() { return local_iso_timestamp(std::chrono::system_clock::now()); }

}  // namespace nimbra
