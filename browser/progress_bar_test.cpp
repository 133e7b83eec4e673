/*
 * Checks the overlay against a 390 by 844 key window that each fixture test makes in SetUp and
 * clears in TearDown. Because step() and dismiss() only post their work, each check of the display
 * first drains the main queue with runUntilIdle(). The cases cover creation, the percentage
 * arithmetic, concurrent stepping, both looks and a dismissal from another thread, plus one test
 * without any window.
 */
#include "browser/progress_bar.h"

#include <gtest/gtest.h>

#include <numbers>
#include <thread>

#include "platform/dispatch/queue.h"

namespace ferrypic {
namespace {

using Indicator = ProgressBar::Indicator;

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {390, 844}});
    window->makeKeyAndVisible();
  }
  void TearDown() override { ui::Window::clearKeyWindow(); }
  std::shared_ptr<ui::Window> window;
};

TEST_F(ProgressBarTest, CoversTheKeyWindowAtCreation) {
  auto overlay = ProgressBar::make({{5, 5}, {10, 10}});
  EXPECT_EQ(overlay->frame, window->frame);
  EXPECT_EQ(overlay->superview(), window);
  EXPECT_EQ(overlay->counter(), 0);
  EXPECT_EQ(overlay->countWhat(), 0);
}

// Truncation shows in 29 of 100: 0.29 times 100 falls just below 29, so the label reads 28 %. In
// the same way, 57 of 100 reads 56 %.
TEST_F(ProgressBarTest, PercentageIsTruncatedAndTitleGreysPastPoint99) {
  const struct {
    int steps;
    double total;
    const char* text;
    bool titleEnabled;
  } kCases[] = {
      {1, 3, "33 %", true},   {2, 3, "66 %", true},    {3, 3, "100 %", false},
      {99, 100, "99 %", true}, {199, 200, "99 %", false}, {29, 100, "28 %", true},
      {57, 100, "56 %", true}, {2, 1, "200 %", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.steps) + " of " + std::to_string(c.total));
    // Each case makes a new overlay, attached to the window and removed at the end, so its counts
    // start from zero.
    auto overlay = ProgressBar::make();
    overlay->setCounter(0);
    overlay->setCountWhat(c.total);
    overlay->setupIndicator(Indicator::first);
    for (int i = 0; i < c.steps; ++i) overlay->step(Indicator::first);
    EXPECT_EQ(overlay->percentLabel->text, "") << "display waits for the main queue";
    mainQueue()->runUntilIdle();
    EXPECT_EQ(overlay->percentLabel->text, c.text);
    EXPECT_EQ(overlay->firstTitle->enabled, c.titleEnabled);
    // Compared with the plain ratio steps / total, within the tolerance of EXPECT_DOUBLE_EQ,
    // despite the extra times 100 and divide by 100 in step().
    EXPECT_DOUBLE_EQ(overlay->percentOne->strokeEnd, c.steps / c.total);
    overlay->removeFromSuperview();
  }
}

// Eight threads of 1000 steps each must add up to exactly 8000, which the lock around the
// increment ensures.
TEST_F(ProgressBarTest, ConcurrentStepsLoseNoItem) {
  auto overlay = ProgressBar::make();
  overlay->setCountWhat(8000);
  overlay->setupIndicator(Indicator::first);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) overlay->step(Indicator::first);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlay->counter(), 8000);
  mainQueue()->runUntilIdle();
  EXPECT_EQ(overlay->percentLabel->text, "100 %") << "the last display is the full count";
}

// Mirrors the scan: the first ring runs 4 of 4, then the counts are reset to 0 of 2 for the second
// ring.
TEST_F(ProgressBarTest, TwoRingScreenAsTheScanUsesIt) {
  auto overlay = ProgressBar::make();
  overlay->setCountWhat(4);
  overlay->setupIndicator(Indicator::first);
  EXPECT_EQ(overlay->firstTitle->text, "Preparing media");
  EXPECT_EQ(overlay->backgroundColor, ui::Color::systemBackground());
  EXPECT_EQ(overlay->percentLabel->center(), overlay->bounds().center());
  for (int i = 0; i < 4; ++i) overlay->step(Indicator::first);

  overlay->setCounter(0);
  overlay->setCountWhat(2);
  // Posted before step() posts its display, so the second ring is set up on the main queue before
  // it is drawn.
  mainQueue()->async([overlay] { overlay->setupIndicator(Indicator::second); });
  overlay->step(Indicator::second);
  mainQueue()->runUntilIdle();

  EXPECT_EQ(overlay->secondTitle->text, "Detecting Live Photos");
  EXPECT_DOUBLE_EQ(overlay->percentOne->strokeEnd, 1) << "the first ring keeps its fill";
  EXPECT_FALSE(overlay->firstTitle->enabled);
  EXPECT_DOUBLE_EQ(overlay->percentTwo->strokeEnd, 0.5);
  EXPECT_TRUE(overlay->secondTitle->enabled);
  EXPECT_EQ(overlay->percentLabel->text, "50 %") << "the shared label shows the latest ring";

  // Layers: the outer background behind everything, fills on top.
  const auto& layers = overlay->layer()->sublayers();
  // Four layers: the second background inserted at index 0, then the first ring's two layers, then
  // the second fill added last.
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers[0], overlay->percentTwoBackground);
  EXPECT_EQ(layers[1], overlay->percentOneBackground);
  EXPECT_EQ(layers[2], overlay->percentOne);
  EXPECT_EQ(layers[3], overlay->percentTwo);

  const struct {
    std::shared_ptr<ui::ShapeLayer> layer;
    double radius, lineWidth, strokeEnd;
    std::optional<ui::Color> stroke;
  } kRings[] = {
      {overlay->percentOneBackground, 75, 10, 1, ui::namedColor("percentOneBackground")},
      {overlay->percentTwoBackground, 84, 10, 1, ui::namedColor("percentTwoBackground")},
      {overlay->percentTwo, 84, 8, 0.5, ui::Color::systemYellow()},
  };
  for (const auto& ring : kRings) {
    ASSERT_TRUE(ring.layer->path.has_value());
    EXPECT_EQ(ring.layer->path->radius, ring.radius);
    EXPECT_EQ(ring.layer->path->center, (ui::Point{0, 0}));
    EXPECT_EQ(ring.layer->path->endAngle, 2 * std::numbers::pi);
    EXPECT_TRUE(ring.layer->path->clockwise);
    EXPECT_EQ(ring.layer->position, overlay->bounds().center());
    EXPECT_EQ(ring.layer->zRotation, -std::numbers::pi / 2);
    EXPECT_EQ(ring.layer->lineWidth, ring.lineWidth);
    EXPECT_EQ(ring.layer->lineCap, ui::LineCap::round);
    EXPECT_EQ(ring.layer->fillColor, ui::Color::clear());
    EXPECT_EQ(ring.layer->strokeColor, ring.stroke);
    EXPECT_DOUBLE_EQ(ring.layer->strokeEnd, ring.strokeEnd);
  }
}

TEST_F(ProgressBarTest, CardWithTheTitleTagDetectionSets) {
  auto overlay = ProgressBar::make();
  overlay->setCountWhat(2);
  overlay->setupCard();
  EXPECT_EQ(overlay->firstTitle->text, "Saving to Camera Roll");
  overlay->firstTitle->text = "Fetching media tags";
  // The caller's new title survives a step, because setProgress never sets the text.
  overlay->step(Indicator::first);
  mainQueue()->runUntilIdle();
  EXPECT_EQ(overlay->firstTitle->text, "Fetching media tags");
  EXPECT_EQ(overlay->percentLabel->text, "50 %");

  // The backdrop comes first and the card second, the order in which setupCard adds them.
  auto cards = ui::findViews<ui::BlurView>(overlay);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]->style, ui::BlurStyle::dark);
  EXPECT_EQ(cards[0]->frame, overlay->bounds());
  EXPECT_EQ(cards[1]->style, ui::BlurStyle::prominent);
  EXPECT_EQ(cards[1]->frame.size, (ui::Size{250, 300}));
  EXPECT_EQ(cards[1]->center(), overlay->bounds().center());
  EXPECT_EQ(overlay->percentOneBackground->position, (ui::Point{125, 125}));
  EXPECT_EQ(overlay->percentOneBackground->lineWidth, 18);
  EXPECT_EQ(overlay->percentLabel->center(), (ui::Point{125, 125}));
  EXPECT_EQ(overlay->percentLabel->font.pointSize, 25);
}

TEST_F(ProgressBarTest, DismissRemovesAfterEarlierUpdatesFromAnyThread) {
  auto overlay = ProgressBar::make();
  overlay->setCountWhat(1);
  overlay->setupIndicator(Indicator::first);
  // Both posts are made from another thread, and the join only waits for the posting.
  std::thread([&] {
    overlay->step(Indicator::first);
    overlay->dismiss();
  }).join();
  EXPECT_EQ(overlay->superview(), window) << "removal is only posted";
  mainQueue()->runUntilIdle();
  EXPECT_EQ(overlay->superview(), nullptr);
  // The step posted before the removal still ran, so 1 of 1 shows 100 %.
  EXPECT_EQ(overlay->percentLabel->text, "100 %");
}

// Not a fixture test, so no window is made, and clearing makes sure there is no key window.
TEST(ProgressBarWithoutWindowTest, CountsOffScreen) {
  ui::Window::clearKeyWindow();
  auto overlay = ProgressBar::make({{0, 0}, {100, 100}});
  EXPECT_EQ(overlay->superview(), nullptr);
  overlay->setupIndicator(Indicator::first);
  overlay->step(Indicator::first);
  mainQueue()->runUntilIdle();
  EXPECT_EQ(overlay->percentLabel->text, "100 %") << "a zero total shows full";
}

}  // namespace
}  // namespace ferrypic
