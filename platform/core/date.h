#pragma once

// Points in time, as the records keep them (creation dates), and their text form.

#include <chrono>
#include <string>

namespace ferrypic {

using Date = std::chrono::system_clock::time_point;

// ISO 8601 in UTC with the fraction the date carries, e.g. "2026-12-15T03:51:04.120Z".
std::string iso8601(Date date);

}  // namespace ferrypic
