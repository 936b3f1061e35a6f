#include <gtest/gtest.h>

#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Evaluation.h"

using training::Box;
using training::Tally;

namespace {

struct MatchCase {
  const char* what;
  std::vector<Box> faces;
  std::vector<Box> detections;
  int found;
  int falseDetections;
};

}  // namespace

TEST(EvaluationTest, MatchesByOverlapOrCentreOncePerFace) {
  // The face spans x 100 to 150 and y 100 to 160. Shifted by 26, a box shares 24 x 60 = 1440 of a
  // union of 4560, about 0.32, and matches; shifted by 36 it shares 840 of 5160, about 0.16, and
  // counts as false.
  const Box face{100, 100, 50, 60};
  const std::vector<MatchCase> cases = {
      {"exact box", {face}, {{100, 100, 50, 60}}, 1, 0},
      {"small box with its centre inside", {face}, {{120, 125, 10, 10}}, 1, 0},
      {"shifted box, overlap above 0.3, centre outside", {face}, {{126, 100, 50, 60}}, 1, 0},
      {"shifted box, overlap below 0.3, centre outside", {face}, {{136, 100, 50, 60}}, 0, 1},
      {"huge box over the face, centre outside it", {face}, {{0, 0, 400, 400}}, 0, 1},
      {"two detections on one face: one is false", {face}, {{100, 100, 50, 60}, {105, 105, 50, 60}}, 1, 1},
      {"detections far away", {face}, {{300, 300, 40, 40}}, 0, 1},
      {"no detections", {face, {300, 300, 40, 40}}, {}, 0, 0},
      {"face-free picture", {}, {{1, 1, 20, 20}}, 0, 1},
  };
  for (const MatchCase& c : cases) {
    const Tally t = training::matchDetections(c.faces, c.detections);
    EXPECT_EQ(t.faces, static_cast<int>(c.faces.size())) << c.what;
    EXPECT_EQ(t.found, c.found) << c.what;
    EXPECT_EQ(t.missed, t.faces - c.found) << c.what;
    EXPECT_EQ(t.falseDetections, c.falseDetections) << c.what;
  }
}

TEST(EvaluationTest, ADetectionBetweenTwoFacesGoesToTheCloserOneFirst) {
  // The first detection's centre lies in both boxes but it overlaps the
  // second face far better; greedy order by overlap lets the second
  // detection still claim the first face.
  const std::vector<Box> faces = {{0, 0, 100, 100}, {60, 0, 100, 100}};
  // The first box overlaps the second face by 8500 / 11500, about 0.74, and the first face by 5500
  // / 14500, about 0.38. The second box reaches the first face by its centre (30, 30) alone, its
  // overlap being 0.16.
  const std::vector<Box> detections = {{45, 0, 100, 100}, {10, 10, 40, 40}};
  const Tally t = training::matchDetections(faces, detections);
  EXPECT_EQ(t.found, 2);
  EXPECT_EQ(t.falseDetections, 0);
}

TEST(EvaluationTest, DetectorResultsBecomeZeroBasedPictureBoxes) {
  const std::vector<MOLBRIC::Rectangle> results = {MOLBRIC::Rectangle(1, 1, 20, 20),
                                                   MOLBRIC::Rectangle(31, 11, 24, 24)};
  const std::vector<Box> boxes = training::toPictureBoxes(results);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].x, 0);
  EXPECT_EQ(boxes[0].y, 0);
  EXPECT_EQ(boxes[1].x, 30);
  EXPECT_EQ(boxes[1].y, 10);
  EXPECT_EQ(boxes[1].width, 24);
}

TEST(EvaluationTest, FaceListsReadPathsCountsAndBoxes) {
  std::vector<training::LabelledPicture> pictures;
  std::string why;
  ASSERT_TRUE(training::parseFaceList("# comment\n"
                                      "a/b.jpg 2 1 2 3 4 5 6 7 8\n"
                                      "\n"
                                      "/abs/c.png 0\n",
                                      "/data", pictures, why))
      << why;
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].path, "/data/a/b.jpg");
  ASSERT_EQ(pictures[0].faces.size(), 2u);
  EXPECT_EQ(pictures[0].faces[1].x, 5);
  EXPECT_EQ(pictures[0].faces[1].height, 8);
  EXPECT_EQ(pictures[1].path, "/abs/c.png");
  EXPECT_TRUE(pictures[1].faces.empty());

  for (const char* bad : {"a.jpg\n", "a.jpg 2 1 2 3 4\n", "a.jpg 1 1 2 3 4 5\n", "a.jpg 1 1 2 0 4\n"}) {
    pictures.clear();
    EXPECT_FALSE(training::parseFaceList(bad, "", pictures, why)) << bad;
    EXPECT_NE(why.find("line 1"), std::string::npos) << why;
  }

  // Picture lists: one path a line, a second word is no part of it.
  pictures.clear();
  ASSERT_TRUE(training::parsePictureList("# comment\na.png\n\n/abs/b.jpg\n", "/data", pictures, why)) << why;
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].path, "/data/a.png");
  EXPECT_EQ(pictures[1].path, "/abs/b.jpg");
  EXPECT_FALSE(training::parsePictureList("a.png\nmy picture.png\n", "", pictures, why));
  EXPECT_NE(why.find("line 2"), std::string::npos) << why;
}
