#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vistamorra/training/FaceCheckTraining.h"

namespace {

// Two clouds of descriptors apart along the first value: the check learns
// the side the faces are on, and its threshold keeps the share asked for.
TEST(FaceCheckTraining, LearnsWhichSideFacesAreOnAndKeepsTheShareAskedFor) {
  MOLBRIC::FaceCheck check;
  check.side = 16;
  check.cell = 8;
  check.bins = 2;
  const size_t d = static_cast<size_t>(check.descriptorLength());
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<std::vector<float>> x;
  std::vector<bool> faces;
  for (int i = 0; i < 400; ++i) {
    const bool face = i % 4 == 0;  // a quarter faces: the classes weigh alike all the same
    std::vector<float> row(d);
    for (float& v : row) v = noise(random);
    row[0] += face ? 1.0f : -1.0f;
    x.push_back(row);
    faces.push_back(face);
  }
  training::CheckTrainingOptions options;
  options.keptFaces = 0.95;
  std::string why;
  ASSERT_TRUE(training::trainFaceCheck(x, faces, options, check, why)) << why;
  ASSERT_EQ(check.weights.size(), d);
  EXPECT_GT(check.weights[0], 0.0);
  int facesKept = 0, othersKept = 0;
  for (size_t i = 0; i < x.size(); ++i)
    (faces[i] ? facesKept : othersKept) += check.descriptorScore(x[i]) >= check.threshold;
  EXPECT_GE(facesKept, 95);
  EXPECT_LE(facesKept, 97);
  EXPECT_LT(othersKept, 15);
  EXPECT_FALSE(training::trainFaceCheck(x, std::vector<bool>(x.size(), true), options, check, why))
      << "no false boxes to learn from";
}

TEST(FaceCheckTraining, ReadsBoxesAndNamesTheLineThatIsNotOne) {
  const std::string path = (std::filesystem::temp_directory_path() / "vistamorra-boxes-test.txt").string();
  {
    std::ofstream out(path);
    out << "a.png 10.5 20 30 30 -22.50 7 1\nb.png 1 2 3 3 0 4 0\nc.png 1 2 3 3 0 4 2\n";
  }
  std::vector<training::FoundBox> boxes;
  std::string why;
  EXPECT_FALSE(training::readFoundBoxes(path, boxes, why));
  EXPECT_EQ(why.rfind(path + ":3: ", 0), 0u) << why;
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].face);
  EXPECT_EQ(boxes[0].angle, -22.5);
  EXPECT_FALSE(boxes[1].face);
  std::filesystem::remove(path);
}

}  // namespace
