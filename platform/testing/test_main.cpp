// The main() of every test binary: leaves the main queue empty between tests, so that a test
// that forgot to drain cannot run work inside the next one.

#include <gtest/gtest.h>

#include "platform/dispatch/queue.h"

namespace {

class DrainMainQueue : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { ferrypic::mainQueue()->discardAll(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new DrainMainQueue);
  return RUN_ALL_TESTS();
}
