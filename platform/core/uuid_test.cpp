/*
 * Exercises Uuid end to end: random values must print as 36 upper-case hex characters with the
 * version and variant digits set, must not repeat over many draws, and must parse back from their
 * own text in either case, while malformed text parses to nothing.
 */
#include "platform/core/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ferrypic {
namespace {

TEST(UuidTest, TextFormIsUpperCaseVersion4) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = Uuid::random().uuidString();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t j = 0; j < text.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(text[j], '-') << text;
      } else {
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[j])) ||
                    (text[j] >= 'A' && text[j] <= 'F'))
            << text;
      }
    }
    // Index 14 opens the third group and carries the version; index 19 opens the fourth and must
    // be 8, 9, A or B.
    EXPECT_EQ(text[14], '4') << text;                           // version
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // variant
  }
}

TEST(UuidTest, RandomValuesDoNotRepeat) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(seen.insert(Uuid::random()).second);
}

TEST(UuidTest, ParsesItsOwnTextInEitherCase) {
  Uuid id = Uuid::random();
  std::string text = id.uuidString();
  EXPECT_EQ(Uuid::parse(text), id);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Uuid::parse(text), id);

  // In order: empty; one digit short; 36 characters with no hyphens; a non-hex last digit; the
  // first hyphen one place early.
  const char* kBad[] = {"", "1B4E28BA-2FA1-41D2-883F-0016D3CCA42", "1B4E28BA2FA141D2883F0016D3CCA4270000",
                        "1B4E28BA-2FA1-41D2-883F-0016D3CCA42G", "1B4E28B-A2FA1-41D2-883F-0016D3CCA427"};
  for (const char* bad : kBad) EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
}

}  // namespace
}  // namespace ferrypic
