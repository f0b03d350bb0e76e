#include "movie_export/split_plan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace movie_export {
namespace {

TEST(SplitPlanTest, AutoSplitsLongMoviesIntoOnePartPerSlot) {
  EXPECT_EQ(AutoSplitParts(kAutoSplitMinSeconds - 1, 8), 1);
  EXPECT_EQ(AutoSplitParts(300, 1), 1);
  EXPECT_EQ(AutoSplitParts(300, 6), 6);
  // No part shorter than kAutoSplitMinPartSeconds.
  EXPECT_EQ(AutoSplitParts(kAutoSplitMinSeconds, 64), int(kAutoSplitMinSeconds / kAutoSplitMinPartSeconds));
}

// Key frames every 2 s at 30 frames per second; the ideal cuts of 10 s in
// three are 3.33 and 6.67.
TEST(SplitPlanTest, CutsAtTheNearestKeyFrameAQuarterFrameApart) {
  const double frame = 1 / 30.0;
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> keys;
    std::vector<double> starts;  // the parts after the first start here
  } cases[] = {
      {"nearest of before and after", {{2, 4}, {6, 8}}, {4, 6}},
      {"only one side known", {{2, -1}, {-1, 8}}, {2, 8}},
      {"no key frame: one part fewer", {{-1, -1}, {6, 8}}, {6}},
      {"a part under a second is left out", {{2, 4}, {4, 4.5}}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitSource source;
    source.from_s = 0;
    source.to_s = 10;
    source.frame_s = frame;
    source.key_frames = c.keys;
    const std::vector<Cut> cuts = ChooseCuts(source);
    ASSERT_EQ(cuts.size(), c.starts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_DOUBLE_EQ(cuts[i].from_s, c.starts[i]);
      EXPECT_NEAR(cuts[i].from_s - cuts[i].to_s, frame / 4, 1e-9);
    }
  }
}

// At a new rate, a part starts on the output's frame grid, at a time whose
// first half frame holds a source frame; one on the grid time itself (the
// same rate as the source's) starts it, and the part before ends earlier.
TEST(SplitPlanTest, AtANewRateCutsOnTheOutputGrid) {
  for (const double rate : {24.0, 25.0, 30.0, 50.0}) {
    SCOPED_TRACE(rate);
    SplitSource source;
    source.from_s = 0.7;
    source.to_s = 20;
    source.frame_s = 1 / 30.0;
    source.frame_rate = rate;
    source.key_frames = {{6, 8}, {13, 14}};
    const std::vector<Cut> cuts = ChooseCuts(source);
    ASSERT_EQ(cuts.size(), 2u);
    for (const Cut& cut : cuts) {
      const double slots = (cut.from_s - source.from_s) * rate;
      EXPECT_NEAR(slots, std::round(slots), 1e-6);
      // The first source frame at or after the cut, on the key frames' grid.
      const double key = cut.from_s < 10 ? 8 : 14;  // nearest to 7.13 and 13.57
      const double first = key + std::ceil((cut.from_s - key) / source.frame_s - 1e-9) * source.frame_s;
      EXPECT_GE(first - cut.from_s, -1e-6);
      EXPECT_LT(first - cut.from_s, 0.5 / rate);
      EXPECT_DOUBLE_EQ(cut.to_s, first - cut.from_s < 1e-6 ? cut.from_s - 0.25 / rate : cut.from_s);
      EXPECT_LT(std::fabs(cut.from_s - key), 0.2);
    }
  }
}

}  // namespace
}  // namespace movie_export
