#include <gtest/gtest.h>

#include <sstream>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/CascadeModel.h"
#include "Detector.h"
#include "Imagerie.h"
#include "CascadeScan.h"
#include "vistamorra/training/ScanChoice.h"
#include "vistamorra/training/VoteModelFile.h"

namespace {

// Takes the words by value so that a program name can go in front and each string can lend a
// writable char*. The pointers are gathered after the insert, since inserting may move the strings
// and leave earlier pointers dangling. Two words give an argc of 3.
training::Arguments argumentsOf(std::vector<std::string> words) {
  words.insert(words.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return training::Arguments(static_cast<int>(argv.size()), argv.data(), {});
}

// One row of the table. When ok is false the last three fields are fillers that are not compared,
// and minNeighbours counts only in rows whose rule is Neighbours.
struct ChoiceCase {
  const char* what;
  std::vector<std::string> words;
  bool hasModel;  // the finder's vote model says 2 neighbours
  bool ok;
  MOLBRIC::GroupingRule rule;
  int minNeighbours;
  double stageOffset;
};

}  // namespace

TEST(ScanChoiceTest, OptionsFileCalibrationAndDefaultsCombine) {
  using R = MOLBRIC::GroupingRule;
  const std::vector<ChoiceCase> cases = {
      {"nothing given: touching, no offset", {}, true, true, R::Touching, 3, 0.0},
      {"touching ignores the vote calibration", {"--group", "touching"}, true, true, R::Touching, 3, 0.0},
      {"touching with an offset", {"--stage-offset", "0.25"}, true, true, R::Touching, 3, 0.25},
      {"vote takes the model's neighbours", {"--group", "neighbours"}, true, true, R::Neighbours, 2, 0.0},
      {"vote without a model: OpenCV's 3 and offset 0", {"--group", "neighbours"}, false, true, R::Neighbours, 3, 0.0},
      {"options beat the model", {"--group", "neighbours", "--min-neighbours", "5"}, true, true, R::Neighbours, 5, 0.0},
      {"an offset moves the model's thresholds", {"--group", "neighbours", "--stage-offset", "-1.5"}, true, true,
       R::Neighbours, 2, -1.5},
      {"zero neighbours is a vote of lone windows",
       {"--group", "neighbours", "--min-neighbours", "0"}, false, true, R::Neighbours, 0, 0.0},
      {"unknown grouping", {"--group", "touch"}, true, false, R::Touching, 0, 0},
      {"neighbours with touching", {"--min-neighbours", "2"}, true, false, R::Touching, 0, 0},
      {"negative neighbours", {"--group", "neighbours", "--min-neighbours", "-1"}, true, false, R::Touching, 0, 0},
      {"fractional neighbours", {"--group", "neighbours", "--min-neighbours", "2.5"}, true, false, R::Touching, 0, 0},
      {"offset with trailing text", {"--stage-offset", "0.2x"}, true, false, R::Touching, 0, 0},
      {"offset not finite", {"--stage-offset", "nan"}, true, false, R::Touching, 0, 0},
  };
  MOLBRIC::VoteModel model;
  model.minNeighbours = 2;
  for (const ChoiceCase& c : cases) {
    training::ScanChoice choice;
    choice.stageOffset = 99.0;  // a refused choice must leave this alone
    std::string why;
    const bool ok =
        training::scanChoiceFromArguments(argumentsOf(c.words), c.hasModel ? &model : nullptr, choice, why);
    // Stops at the first wrong verdict, because the checks below depend on whether the choice was
    // filled in or refused.
    ASSERT_EQ(ok, c.ok) << c.what << ": " << why;
    if (!ok) {
      EXPECT_FALSE(why.empty()) << c.what;
      EXPECT_EQ(choice.stageOffset, 99.0) << c.what;
      continue;
    }
    EXPECT_EQ(choice.grouping.rule, c.rule) << c.what;
    // Compared without a tolerance: 0, 0.25 and -1.5 are all held exactly in binary, so the parsed
    // text has to give the same double.
    EXPECT_EQ(choice.stageOffset, c.stageOffset) << c.what;
    if (c.rule == R::Neighbours) {
      EXPECT_EQ(choice.grouping.vote.minNeighbours, c.minNeighbours) << c.what;
    }
    EXPECT_FALSE(choice.description.empty()) << c.what;
  }
}

namespace {

// Runs the model's stages over the image and returns each window as {x, y, width, height}, which
// EXPECT_EQ can compare and print. The order of the windows counts too. The request asks for 2
// neighbours whatever the model says, so two results can differ only through the stages and the
// offset.
std::vector<std::vector<int>> voteScanWindows(const MOLBRIC::VoteModel& model, MOLBRIC::GreyImagerie& image,
                                              double stageOffset = 0.0) {
  const MOLBRIC::CascadeScan stages(model.windowWidth, model.windowHeight, model.stages);
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::vote(2);
  request.stageOffset = stageOffset;
  std::vector<MOLBRIC::Rectangle> windows;
  stages.collect(image, request, windows);
  std::vector<std::vector<int>> out;
  for (const MOLBRIC::Rectangle& w : windows) out.push_back({w.x, w.y, w.width, w.height});
  return out;
}

}  // namespace

// What vistamorra-calibrate --vote-stages and --group neighbours write (and
// vistamorra-distill --vote-model) reads back through the kernel's reader as
// the same model: the distilled stages with their thresholds, and after
// calibrating, thresholds that scan exactly as the sweep's offset did.
TEST(VoteModelFileTest, WhatTheToolsWriteReadsBackThroughTheKernel) {
  const training::Stump edge{{1, 1, 10, 20, -1.0}, {11, 1, 10, 20, 1.0}, 0.0, 1.0, true};
  const training::Stump bar{{1, 1, 20, 10, -1.0}, {1, 11, 20, 10, 1.0}, 0.1 / 3.0, 0.7, false};
  const training::Stump corner{{1, 1, 10, 10, -1.0}, {11, 11, 10, 10, 1.0}, -0.2, 0.5, true};
  training::CascadeModel shipped;
  shipped.stages = {training::Stage{{edge}, 0.5}, training::Stage{{edge, bar}, -0.25}};
  training::CascadeModel distilled = shipped;
  distilled.stages[0].stumps.push_back(bar);
  distilled.stages[1].stumps.push_back(corner);
  distilled.stages[1].threshold = 0.1 + 0.2;

  MOLBRIC::VoteModel model;
  std::string why;
  ASSERT_TRUE(training::voteModelFromDistilled(shipped, distilled, 3, model, why)) << why;
  const std::string path = testing::TempDir() + "/written.vote";
  ASSERT_TRUE(training::writeVoteModelFile(model, path, why)) << why;
  MOLBRIC::VoteModel back;
  ASSERT_TRUE(MOLBRIC::readVoteModel(path, back, why)) << why;
  ASSERT_EQ(back.stages.size(), 2u);
  EXPECT_EQ(back.stages[0].stumps.size(), 2u);
  EXPECT_EQ(back.stages[1].stumps.size(), 3u);
  EXPECT_EQ(back.stages[1].threshold, 0.1 + 0.2);
  EXPECT_EQ(back.stages[0].stumps[1].threshold, 0.1 / 3.0);
  EXPECT_EQ(back.minNeighbours, 3);

  std::vector<unsigned char> raster(81 * 61, 0);
  for (int y = 1; y <= 60; ++y)
    for (int x = 1; x <= 80; ++x) raster[y * 81 + x] = static_cast<unsigned char>((x * 37 + y * 91 + x * y * 7) % 251);
  MOLBRIC::GreyImagerie image(80, 60, raster.data());
  const double offset = -0.55;
  const auto swept = voteScanWindows(back, image, offset);
  EXPECT_FALSE(swept.empty());
  training::calibrateVoteModel(back, offset, 2);
  ASSERT_TRUE(training::writeVoteModelFile(back, path, why)) << why;
  MOLBRIC::VoteModel kept;
  ASSERT_TRUE(MOLBRIC::readVoteModel(path, kept, why)) << why;
  EXPECT_EQ(kept.minNeighbours, 2);
  EXPECT_EQ(voteScanWindows(kept, image), swept);
  // Moving the last stage alone leaves the first one as it was.
  MOLBRIC::VoteModel lateOnly = kept;
  training::calibrateVoteModel(lateOnly, 0.25, 2, 1);
  EXPECT_EQ(lateOnly.stages[0].threshold, kept.stages[0].threshold);
  EXPECT_EQ(lateOnly.stages[1].threshold, kept.stages[1].threshold + 0.25);

  // A distilled cascade that does not extend the file's stages is refused.
  training::CascadeModel other = distilled;
  other.stages[1].stumps.erase(other.stages[1].stumps.begin());
  EXPECT_FALSE(training::voteModelFromDistilled(shipped, other, 3, model, why));
  EXPECT_NE(why.find("stage 2"), std::string::npos) << why;
}
