#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vistamorra/training/Distill.h"
#include "vistamorra/training/Teacher.h"

namespace {

// A teacher of two stages on 20 x 20 windows. Stage 1: a two-rectangle
// stump that maps exactly (top half against the whole) and two
// three-rectangle stumps (checkerboards) that our features cannot express,
// with the larger votes. Stage 2: only exact stumps, so nothing is dropped.
training::CvCascade syntheticTeacher() {
  training::CvCascade cv;
  cv.windowWidth = cv.windowHeight = 20;
  training::CvStage first;
  first.stumps.push_back({{{0, 0, 20, 20, -1}, {0, 0, 20, 10, 2}}, false, 0.0, -0.4, 0.4});
  first.stumps.push_back({{{2, 2, 16, 16, -1}, {2, 2, 8, 8, 2}, {10, 10, 8, 8, 2}}, false, 0.0, -1.0, 1.0});
  first.stumps.push_back({{{0, 4, 20, 12, -1}, {0, 4, 10, 6, 2}, {10, 10, 10, 6, 2}}, false, 0.02, 0.7, -0.7});
  first.threshold = 0.1;
  training::CvStage second;
  second.stumps.push_back({{{0, 0, 20, 20, -1}, {0, 0, 10, 20, 2}}, false, 0.0, 0.5, -0.5});
  second.threshold = -0.2;
  cv.stages = {first, second};
  return cv;
}

// Windows of four quadrants of random brightness with noise: the
// checkerboards' responses vary as much as the halves'.
std::vector<uint8_t> randomWindow(std::mt19937& random) {
  std::uniform_int_distribution<int> level(30, 220), noise(-15, 15);
  const int quadrant[4] = {level(random), level(random), level(random), level(random)};
  std::vector<uint8_t> pixels(400);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      pixels[y * 20 + x] = static_cast<uint8_t>(quadrant[(y / 10) * 2 + x / 10] + noise(random));
  return pixels;
}

}  // namespace

// Each depth keeps at most its cap, from everything offered to it, and a
// window is counted as offered whether or not it is kept.
TEST(DistillTest, ReservoirsKeepACappedDrawOfEachDepth) {
  training::DepthReservoirs reservoirs(3, 5, 2, 1);
  const uint8_t pixel[1] = {7};
  for (int i = 0; i < 100; ++i) {
    const size_t depth = i % 10 == 0 ? 2 : i % 2;
    if (reservoirs.wants(depth)) reservoirs.add(depth, pixel, 1);
  }
  EXPECT_EQ(reservoirs.seen(0), 40u);
  EXPECT_EQ(reservoirs.seen(1), 50u);
  EXPECT_EQ(reservoirs.seen(2), 10u);
  EXPECT_EQ(reservoirs.at(0).size(), 5u);
  EXPECT_EQ(reservoirs.at(2).size(), 2u);
  for (const training::HarvestedWindow& w : reservoirs.at(1)) EXPECT_EQ(w.depth, 1);
}

// The import drops the checkerboards and so disagrees with the teacher on
// many windows; the distilled stage, with new two-rectangle stumps in their
// place, must agree far more often on windows it was not fitted on, and the
// stage with nothing dropped must stay the import's.
TEST(DistillTest, DistilledStagesAgreeWithTheTeacherBetterThanDroppingOnHeldAsideWindows) {
  const training::TeacherCascade teacher(syntheticTeacher());
  ASSERT_EQ(teacher.droppedCount(0), 2u);
  ASSERT_EQ(teacher.droppedCount(1), 0u);
  const training::TeacherCascade::View view = teacher.compile(21);
  training::DepthReservoirs training(3, 2000, 2000, 1), held(3, 1000, 1000, 2);
  std::mt19937 random(5);
  for (int i = 0; i < 6000; ++i) training::harvestWindow(randomWindow(random), teacher, view, training);
  for (int i = 0; i < 3000; ++i) training::harvestWindow(randomWindow(random), teacher, view, held);
  ASSERT_GT(held.at(0).size(), 200u);
  ASSERT_GT(held.at(1).size() + held.at(2).size(), 200u);

  const std::vector<training::FeatureShape> pool = training::enumerateFeatures(20, 20, 2, 3);
  training::DistillOptions options;
  options.stumpsPerDropped = 4;
  options.windowsPerStage = 2000;
  std::vector<training::StageAgreement> fitted, measured;
  const training::CascadeModel model =
      training::distillCascade(teacher, training, held, pool, options, [](const std::string&) {}, fitted, measured);

  ASSERT_EQ(measured.size(), 2u);
  const training::StageAgreement& a = measured[0];
  const double importRate = static_cast<double>(a.importAgrees) / a.windows;
  const double distilledRate = static_cast<double>(a.distilledAgrees) / a.windows;
  EXPECT_LT(importRate, 0.85);
  EXPECT_GT(distilledRate, 0.9);
  EXPECT_GT(distilledRate, importRate + 0.1) << "import " << importRate << ", distilled " << distilledRate;
  EXPECT_EQ(model.stages[0].stumps.size(), 1u + 8u);
  EXPECT_EQ(model.stages[1].stumps.size(), 1u);
  EXPECT_EQ(model.stages[1].threshold, teacher.imported().stages[1].threshold);
  EXPECT_EQ(measured[1].distilledAgrees, measured[1].windows);
}

// One strong classifier trained on the teacher's decisions alone must
// reproduce the whole teacher's accept or reject on windows it never saw,
// far better than always answering the commoner decision.
TEST(DistillTest, OneStrongClassifierLearnsTheTeachersDecisions) {
  const training::TeacherCascade teacher(syntheticTeacher());
  const training::TeacherCascade::View view = teacher.compile(21);
  training::DepthReservoirs training(3, 1500, 1500, 1);
  std::mt19937 random(9);
  for (int i = 0; i < 5000; ++i) training::harvestWindow(randomWindow(random), teacher, view, training);
  std::vector<training::MiningPicture> noPictures;
  training::SingleStageOptions options;
  options.maxWeak = 30;
  options.rounds = 1;
  options.negatives = 2000;
  const training::CascadeModel one = training::trainSingleStageFromTeacher(
      teacher, training, noPictures, training::enumerateFeatures(20, 20, 2, 3), options, "", [](const std::string&) {});
  ASSERT_EQ(one.stages.size(), 1u);
  EXPECT_EQ(one.stages[0].stumps.size(), 30u);

  const training::CompiledCascade student(one);
  size_t agree = 0, accepted = 0;
  const size_t n = 2000;
  for (size_t i = 0; i < n; ++i) {
    const training::WindowSample s = training::makeSample(randomWindow(random), 20, 20);
    const bool teacherAccepts = training::teacherDepth(view, s) == teacher.stageCount();
    accepted += teacherAccepts;
    agree += student.accepts(s) == teacherAccepts;
  }
  const double commoner = std::max(accepted, n - accepted) / static_cast<double>(n);
  EXPECT_GT(agree / static_cast<double>(n), std::max(0.85, commoner + 0.1)) << "commoner decision " << commoner;
}
