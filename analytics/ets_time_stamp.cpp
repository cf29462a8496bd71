/*
 * Formats the real-time clock as local time to the second, then appends milliseconds and the zone
 * offset as hours and minutes.
 */
#include "analytics/ets_time_stamp.h"

#include <cstdio>
#include <cstdlib>

std::string getETSTimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return formatETSTimeStamp(now);
}

std::string formatETSTimeStamp(const timespec& moment) {
  tm local{};
  localtime_r(&moment.tv_sec, &local);
  char date[64];
  if (std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0) return "";
  // An offset of -19800 s gives 330 minutes, printed as -05:30.
  const long offsetMinutes = std::labs(local.tm_gmtoff) / 60;
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "%s.%03ld%c%02ld:%02ld", date, moment.tv_nsec / 1000000L,
                local.tm_gmtoff < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return stamp;
}
