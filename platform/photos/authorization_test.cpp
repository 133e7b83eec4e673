// The authorisation status as the settings file keeps it, and the request a front end answers.

#include "platform/photos/authorization.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ScopedHome;

// The prompt is process-wide, so TearDown removes it to keep one test's prompt from reaching the
// next.
class AuthorizationTest : public ::testing::Test {
 protected:
  void TearDown() override { PhotoLibraryAuthorization::setPrompt({}); }
  ScopedHome home_;
};

TEST_F(AuthorizationTest, StoredStatusIsReadBackBySeparateObjects) {
  EXPECT_EQ(PhotoLibraryAuthorization().authorizationStatus(), AuthorizationStatus::notDetermined);
  // notDetermined comes last so it is written explicitly and must read back as itself with integer
  // 0 stored, not merely as an absent key.
  for (AuthorizationStatus status :
       {AuthorizationStatus::restricted, AuthorizationStatus::denied,
        AuthorizationStatus::authorized, AuthorizationStatus::limited,
        AuthorizationStatus::notDetermined}) {
    SCOPED_TRACE(authorizationStatusName(status));
    // Fresh objects for writing and reading show the status lives in the settings, not in any
    // object.
    ASSERT_TRUE(PhotoLibraryAuthorization().setAuthorizationStatus(status));
    EXPECT_EQ(PhotoLibraryAuthorization().authorizationStatus(), status);
    // The raw stored integer must equal the enumerator's number.
    EXPECT_EQ(UserDefaults().integerForKey(PhotoLibraryAuthorization::kKey),
              static_cast<std::int64_t>(status));
  }
}

TEST_F(AuthorizationTest, UnknownStoredValuesReadAsNotDetermined) {
  UserDefaults defaults;
  // The cases cover both range bounds and a value of the wrong type, each written over the same
  // key in turn.
  const struct {
    const char* description;
    DefaultsValue value;
  } kCases[] = {{"out of range", std::int64_t{99}},
                {"negative", std::int64_t{-1}},
                {"text", std::string("authorized")}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    if (auto* text = std::get_if<std::string>(&c.value)) {
      defaults.setString(*text, PhotoLibraryAuthorization::kKey);
    } else {
      defaults.setInteger(std::get<std::int64_t>(c.value), PhotoLibraryAuthorization::kKey);
    }
    EXPECT_EQ(PhotoLibraryAuthorization().authorizationStatus(),
              AuthorizationStatus::notDetermined);
  }
}

TEST_F(AuthorizationTest, RequestWithoutFrontEndAnswersNotDeterminedAndStoresNothing) {
  int calls = 0;
  // The handler must run synchronously, exactly once, before requestAuthorization returns.
  PhotoLibraryAuthorization().requestAuthorization([&](AuthorizationStatus status) {
    ++calls;
    EXPECT_EQ(status, AuthorizationStatus::notDetermined);
  });
  EXPECT_EQ(calls, 1);
  // The key stays absent after the request.
  EXPECT_FALSE(UserDefaults().valueForKey(PhotoLibraryAuthorization::kKey).has_value());
}

TEST_F(AuthorizationTest, FrontEndAnswersLaterOnItsOwnThreadAndIsAskedOnlyOnce) {
  int prompts = 0;
  std::function<void(AuthorizationStatus)> pendingAnswer;
  // The fake prompt keeps the answer callback instead of answering, like a user who has not
  // replied yet.
  PhotoLibraryAuthorization::setPrompt([&](std::function<void(AuthorizationStatus)> answer) {
    ++prompts;
    pendingAnswer = std::move(answer);
  });
  std::vector<AuthorizationStatus> answers;
  PhotoLibraryAuthorization().requestAuthorization(
      [&](AuthorizationStatus status) { answers.push_back(status); });
  ASSERT_EQ(prompts, 1);
  EXPECT_TRUE(answers.empty()) << "the handler waits for the user";

  // The answer comes from another thread; join happens before the checks so the handler's
  // push_back has finished.
  std::thread user([&] { pendingAnswer(AuthorizationStatus::limited); });
  user.join();
  ASSERT_EQ(answers, std::vector<AuthorizationStatus>{AuthorizationStatus::limited});
  // The answer path itself stored the status.
  EXPECT_EQ(PhotoLibraryAuthorization().authorizationStatus(), AuthorizationStatus::limited);

  // With a status now stored, a second request must not prompt and gets limited straight away.
  PhotoLibraryAuthorization().requestAuthorization(
      [&](AuthorizationStatus status) { answers.push_back(status); });
  EXPECT_EQ(prompts, 1) << "a stored answer is not asked again";
  EXPECT_EQ(answers.back(), AuthorizationStatus::limited);
}

}  // namespace
}  // namespace ferrypic
