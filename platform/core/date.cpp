/*
 * Formats a system_clock time as UTC ISO 8601 with millisecond precision.
 */
#include "platform/core/date.h"

#include <cstdio>
#include <ctime>

namespace ferrypic {

std::string iso8601(Date date) {
  using namespace std::chrono;
  auto sinceEpoch = date.time_since_epoch();
  // floor rather than truncation keeps the fraction in 0..999 before 1970. For example, -0.25 s
  // becomes -1 s plus 750 ms.
  auto secs = floor<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

}  // namespace ferrypic
