/*
 * Checks the voting rules from the bottom up: a weak classifier turns a feature value into plus or
 * minus alpha, a stage compares the sum of votes with its threshold, and a cascade asks its stages
 * in turn until one rejects. The fixture supplies a tiny picture and real features for the first
 * two levels, while scripted stages replace them for the cascade. The remaining tests cover who
 * releases a feature, governed by a global flag, and what the abstract base class reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "Classifiable.h"
#include "KernelFixtures.h"

using namespace MOLBRIC;

namespace {

// A feature over a 2 x 2 picture whose value on the whole window is known.
class WeakFixture : public ::testing::Test {
 protected:
  // The window covers the whole picture, with one-based x and y, and its top left corner lies at
  // offset 0 of the picture's table. The flag makes each weak classifier release the feature that
  // newFeature allocated for it.
  void SetUp() override {
    weakierOwnsFeature = 1;
    image = fixtures::greyImage(2, 2, {10, 20, 30, 40});
    window = Rectangle(1, 1, 2, 2);
    window.offsetTopLeft = 0;
  }
  // The text begins after the opening feature word, as load expects only the contents and the
  // closing word. The caller owns the result.
  static UprightHaarFeature* newFeature() {
    auto* f = new UprightHaarFeature;
    std::istringstream in("<rectangle> 1 1 2 2 -1 </rectangle> <rectangle> 1 1 1 2 2 </rectangle> </feature>");
    f->load(in);
    double s = 1.0;
    // One more than the picture's width of 2, because a table row has an extra entry. The
    // rectangles need this rescale even at scale 1, since it works out their corner offsets.
    int stride = 3;
    for (int i = 0; i < f->count; ++i) f->rectangles[i]->rescale(s, stride);
    return f;
  }
  double value() {
    std::unique_ptr<UprightHaarFeature> f(newFeature());
    return f->compute(*image, window, one, one);
  }
  // A new feature is made for each call because the weak classifier destroys its feature on
  // return.
  double vote(double threshold, bool polarity, double alpha) {
    HaarWeakier weak;
    weak.feature = newFeature();
    weak.threshold = threshold;
    weak.polarity = polarity;
    weak.alpha = alpha;
    return weak.classify(*image, window, one, one);
  }
  // A weak classifier that always votes +alpha (or -alpha with polarity false).
  static HaarWeakier* fixedVote(double signedAlpha) {
    auto* weak = new HaarWeakier;
    weak->feature = newFeature();
    // Every finite value is below infinity, so polarity alone sets the sign: fixedVote(-0.25) gets
    // polarity false and alpha 0.25, and votes -0.25.
    weak->threshold = std::numeric_limits<double>::infinity();
    weak->polarity = signedAlpha >= 0;
    weak->alpha = std::fabs(signedAlpha);
    return weak;
  }
  std::unique_ptr<GreyImagerie> image;
  Rectangle window;
  // Passed both as the scale ratio and as the window's deviation. It is a variable because
  // classify takes them by non-const reference.
  double one = 1.0;
};

TEST_F(WeakFixture, VotesForAFaceWhenBelowThresholdMatchesPolarity) {
  // The thresholds are built from the computed value itself, so the middle pair tests exact
  // equality without depending on rounding.
  const double v = value();
  struct { double threshold; bool polarity; double expected; } cases[] = {
      {v + 0.2, true, 0.8}, {v + 0.2, false, -0.8},  // value below the threshold
      {v, true, -0.8},      {v, false, 0.8},         // equal counts as not below
      {v - 0.2, true, -0.8}, {v - 0.2, false, 0.8}};
  for (auto c : cases)
    EXPECT_EQ(vote(c.threshold, c.polarity, 0.8), c.expected) << c.threshold << " " << c.polarity;
}

TEST_F(WeakFixture, NotANumberValueIsNotBelow) {
  // A second rectangle of area 0 makes the value NaN.
  HaarWeakier weak;
  weak.feature = newFeature();
  weak.feature->rectangles[0]->area = 0;
  weak.feature->rectangles[1]->area = 0;
  // An ordinary value would be below this threshold and vote +0.5. A comparison with NaN is false,
  // so the vote is -0.5, given that polarity is left at its initial true.
  weak.threshold = 1e300;
  weak.alpha = 0.5;
  EXPECT_EQ(weak.classify(*image, window, one, one), -0.5);
}

TEST_F(WeakFixture, StageComparesTheSumOfVotesWithItsThreshold) {
  // The votes add up to 0.5 - 0.25 + 0.5 = 0.75, which binary floating point holds exactly, so the
  // first case tests that a sum equal to the threshold passes.
  struct { double threshold; double expected; } cases[] = {{0.75, 1.0}, {0.76, -1.0}};
  for (auto c : cases) {
    HaarStrongier stage;
    stage.count = 3;
    stage.weakiers = new HaarWeakier*[3]{fixedVote(0.5), fixedVote(-0.25), fixedVote(0.5)};
    stage.threshold = c.threshold;
    EXPECT_EQ(stage.classify(*image, window, one, one), c.expected);
  }
}

TEST_F(WeakFixture, StageWithoutWeakClassifiersComparesZero) {
  // The empty sum is 0, so the stage accepts whenever its threshold is 0 or less.
  struct { double threshold; double expected; } cases[] = {{0.0, 1.0}, {-0.5, 1.0}, {0.01, -1.0}};
  for (auto c : cases) {
    HaarStrongier stage;
    stage.threshold = c.threshold;
    EXPECT_EQ(stage.classify(*image, window, one, one), c.expected);
  }
}

// A stage with a fixed answer that counts how often it is asked.
class ScriptedStage : public HaarStrongier {
 public:
  explicit ScriptedStage(double answer) : answer(answer) {}
  double classify(GreyImagerie&, Rectangle&, double&, double&) override {
    ++asked;
    return answer;
  }
  double answer;
  int asked = 0;
};

struct CascadeCase {
  double threshold;
  std::vector<double> answers;
  double expected;
  // Total over all stages, which reveals where the cascade stopped: answers 1, -1, 1, 1 with a
  // total of 2 mean that the last two stages never ran.
  int stagesAsked;
};

TEST_F(WeakFixture, CascadeStopsAtTheFirstRejectingStage) {
  const CascadeCase cases[] = {
      {0.0, {1, -1, 1, 1}, -1.0, 2},
      {0.0, {1, 1, 1}, 1.0, 3},
      {1.0, {1, 1}, 1.0, 2},     // equal to the threshold passes
      {1.0, {1, -1}, -1.0, 2},
      {-1.0, {-1, -1}, 1.0, 2},  // nothing rejects
      {1.5, {1, 1}, -1.0, 1},    // the first stage rejects everything
      {0.0, {}, 1.0, 0},         // no stages: every window is a face
  };
  for (const CascadeCase& c : cases) {
    HaarCascadier cascade;
    cascade.threshold = c.threshold;
    cascade.count = static_cast<int>(c.answers.size());
    cascade.strongiers = new HaarStrongier*[c.answers.size()];
    // Keeps the derived type at hand, since the cascade's array holds base pointers that have no
    // counter.
    std::vector<ScriptedStage*> stages;
    for (size_t i = 0; i < c.answers.size(); ++i)
      cascade.strongiers[i] = stages.emplace_back(new ScriptedStage(c.answers[i]));
    EXPECT_EQ(cascade.classify(*image, window, one, one), c.expected);
    int asked = 0;
    for (ScriptedStage* s : stages) asked += s->asked;
    EXPECT_EQ(asked, c.stagesAsked);
  }
}

// Destroying a weak classifier releases its feature only while the flag is 1.
class CountedFeature : public UprightHaarFeature {
 public:
  explicit CountedFeature(int& destroyed) : destroyed(destroyed) {}
  ~CountedFeature() override { ++destroyed; }
  int& destroyed;
};

TEST(HaarWeakier, OwnsItsFeatureOnlyWhileTheFlagIsSet) {
  // The flag is global to the program, so the test puts back the value it found.
  const int saved = weakierOwnsFeature;
  int destroyed = 0;
  // This object lives on the stack, so a weak classifier that deleted it would break the program.
  // Its own destructor runs only after the last check on the counter.
  CountedFeature kept(destroyed);
  weakierOwnsFeature = 0;
  { HaarWeakier weak; weak.feature = &kept; }
  EXPECT_EQ(destroyed, 0);
  weakierOwnsFeature = 1;
  { HaarWeakier weak; weak.feature = new CountedFeature(destroyed); }
  EXPECT_EQ(destroyed, 1);
  weakierOwnsFeature = saved;
}

TEST(Classifiable, AbstractOperationsReport) {
  fixtures::AssertRecorder recorder;
  Classifiable base;
  auto image = fixtures::greyImage(1, 1, {0});
  Rectangle window;
  double one = 1;
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(base.classify(*image, window, one, one), 0.0);
  EXPECT_EQ(base.save(out, 0), 0);
  EXPECT_EQ(base.load(in), nullptr);
  // Fatal, because the index 2 used next must exist. Reports are kept in call order, so that entry
  // belongs to load.
  ASSERT_EQ(recorder.reports().size(), 3u);
  EXPECT_EQ(recorder.reports()[2].source, "inc/Classifiable.h");
}

}  // namespace
