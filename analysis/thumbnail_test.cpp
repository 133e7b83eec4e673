/*
 * Checks durationText against a table: spans under an hour give space-padded minutes and seconds,
 * longer spans give hours, minutes and seconds with whole days dropped, and non-finite inputs give
 * "--:--".
 */
#include "analysis/thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferrypic {
namespace {

TEST(DurationTextTest, Table) {
  const struct {
    double seconds;
    const char* text;
  } kCases[] = {
      {0, " 0:00"},
      {5, " 0:05"},
      {59.9, " 0:59"},
      {754, "12:34"},
      {3599.99, "59:59"},
      {3600, "1:00:00"},
      {3723, "1:02:03"},
      {86400 + 3600 + 60 + 1, "1:01:01"},  // whole days dropped
      {86400, " 0:00"},
      {std::numeric_limits<double>::quiet_NaN(), "--:--"},
      {std::numeric_limits<double>::infinity(), "--:--"},
      {-std::numeric_limits<double>::infinity(), "--:--"},
  };
  for (const auto& c : kCases) {
    // The streamed seconds name the failing row, since several rows expect the same text.
    EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds << " seconds";
  }
}

}  // namespace
}  // namespace ferrypic
