#include <gtest/gtest.h>

#include <sstream>

#include "Arguments.h"
#include "CascadeModel.h"
#include "Detector.h"
#include "Imagerie.h"
#include "ScanChoice.h"

namespace {

training::Arguments argumentsOf(std::vector<std::string> words) {
  words.insert(words.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return training::Arguments(static_cast<int>(argv.size()), argv.data(), {});
}

struct ChoiceCase {
  const char* what;
  std::vector<std::string> words;
  bool fileCalibrated;  // the file says: stage offset -0.4, 2 neighbours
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
      {"vote takes the file's line", {"--group", "neighbours"}, true, true, R::Neighbours, 2, -0.4},
      {"vote without a line: OpenCV's 3 and offset 0", {"--group", "neighbours"}, false, true, R::Neighbours, 3, 0.0},
      {"options beat the line, each on its own",
       {"--group", "neighbours", "--min-neighbours", "5"}, true, true, R::Neighbours, 5, -0.4},
      {"an offset beats the line", {"--group", "neighbours", "--stage-offset", "-1.5"}, true, true, R::Neighbours, 2, -1.5},
      {"zero neighbours is a vote of lone windows",
       {"--group", "neighbours", "--min-neighbours", "0"}, false, true, R::Neighbours, 0, 0.0},
      {"unknown grouping", {"--group", "touch"}, true, false, R::Touching, 0, 0},
      {"neighbours with touching", {"--min-neighbours", "2"}, true, false, R::Touching, 0, 0},
      {"negative neighbours", {"--group", "neighbours", "--min-neighbours", "-1"}, true, false, R::Touching, 0, 0},
      {"fractional neighbours", {"--group", "neighbours", "--min-neighbours", "2.5"}, true, false, R::Touching, 0, 0},
      {"offset with trailing text", {"--stage-offset", "0.2x"}, true, false, R::Touching, 0, 0},
      {"offset not finite", {"--stage-offset", "nan"}, true, false, R::Touching, 0, 0},
  };
  MOLBRIC::VoteCalibration calibrated;
  calibrated.present = true;
  calibrated.stageOffset = -0.4;
  calibrated.minNeighbours = 2;
  for (const ChoiceCase& c : cases) {
    training::ScanChoice choice;
    choice.stageOffset = 99.0;  // a refused choice must leave this alone
    std::string why;
    const bool ok = training::scanChoiceFromArguments(argumentsOf(c.words),
                                                      c.fileCalibrated ? calibrated : MOLBRIC::VoteCalibration(),
                                                      choice, why);
    ASSERT_EQ(ok, c.ok) << c.what << ": " << why;
    if (!ok) {
      EXPECT_FALSE(why.empty()) << c.what;
      EXPECT_EQ(choice.stageOffset, 99.0) << c.what;
      continue;
    }
    EXPECT_EQ(choice.grouping.rule, c.rule) << c.what;
    EXPECT_EQ(choice.stageOffset, c.stageOffset) << c.what;
    if (c.rule == R::Neighbours) {
      EXPECT_EQ(choice.grouping.vote.minNeighbours, c.minNeighbours) << c.what;
    }
    EXPECT_FALSE(choice.description.empty()) << c.what;
  }
}

TEST(ScanChoiceTest, CalibrationLineReadsBackExactlyInTheKernel) {
  for (double offset : {-0.45, 0.1 + 0.2, -1.0 / 3.0, 0.0, -0.0, 12.5}) {
    const std::string line = training::voteCalibrationLine(offset, 2);
    std::istringstream words(line);
    std::string keyword, name, number;
    words >> keyword >> name >> number;
    EXPECT_EQ(number.find_first_of("eE"), std::string::npos) << line;  // plain decimals only
    MOLBRIC::VoteCalibration back;
    ASSERT_TRUE(MOLBRIC::parseVoteCalibration(line, back)) << line;
    EXPECT_EQ(back.stageOffset, offset) << line;
    EXPECT_EQ(back.minNeighbours, 2) << line;
  }
}

TEST(ScanChoiceTest, SettingTheCalibrationReplacesTheOldLineAndTouchesNothingElse) {
  training::CascadeModel model;
  model.firstName = "Small";
  model.secondName = "Model";
  training::Stump stump{{1, 1, 4, 2, -1.0}, {1, 1, 2, 2, 2.0}, 0.1 / 3.0, 0.7310585786300049, true};
  model.stages = {training::Stage{{stump, stump}, -0.123456789012345678}, training::Stage{{stump}, 2.0 / 7.0}};
  model.noticeLines = {"Provenance: first", "  neighbour-vote: stage-offset 0.5 min-neighbours 9",
                       "neighbour-vote: not well formed", "Licence text"};
  std::ostringstream before;
  training::writeCascade(model, before);

  training::setVoteCalibration(model, -0.3, 4);
  EXPECT_EQ(model.noticeLines,
            (std::vector<std::string>{"neighbour-vote: stage-offset -0.3 min-neighbours 4", "Provenance: first",
                                      "Licence text"}));
  std::ostringstream after;
  ASSERT_EQ(training::writeCascade(model, after), "");
  std::istringstream reread(after.str());
  const MOLBRIC::VoteCalibration back = MOLBRIC::readVoteCalibration(reread);
  EXPECT_TRUE(back.present);
  EXPECT_EQ(back.stageOffset, -0.3);
  EXPECT_EQ(back.minNeighbours, 4);
  // The body (everything from the first stage on) is the same text.
  const std::string a = before.str(), b = after.str();
  ASSERT_NE(a.find("<strongier>"), std::string::npos);
  EXPECT_EQ(a.substr(a.find("<strongier>")), b.substr(b.find("<strongier>")));
}

namespace {

std::vector<std::vector<int>> voteScanWindows(const std::string& file, MOLBRIC::GreyImagerie& image) {
  MOLBRIC::HaarDABDetector detector(file.c_str());
  EXPECT_EQ(detector.voteCalibration().problem, "") << file;
  detector.setVoteScan(true);
  std::vector<MOLBRIC::Rectangle> windows;
  detector.collectAccepted(image, windows);
  std::vector<std::vector<int>> out;
  for (const MOLBRIC::Rectangle& w : windows) out.push_back({w.x, w.y, w.width, w.height});
  return out;
}

}  // namespace

// The shipped file gains the distilled stages' extra stumps and thresholds as
// free text: its vote then scans exactly as the distilled file does, and its
// own stages stay as they were.
TEST(ScanChoiceTest, VoteAdditionsMakeTheFileScanAsTheDistilledOne) {
  const training::Stump edge{{1, 1, 10, 20, -1.0}, {11, 1, 10, 20, 1.0}, 0.0, 1.0, true};
  const training::Stump bar{{1, 1, 20, 10, -1.0}, {1, 11, 20, 10, 1.0}, 0.1 / 3.0, 0.7, false};
  const training::Stump corner{{1, 1, 10, 10, -1.0}, {11, 11, 10, 10, 1.0}, -0.2, 0.5, true};
  training::CascadeModel shipped;
  shipped.firstName = "Small";
  shipped.secondName = "Model";
  shipped.stages = {training::Stage{{edge}, 0.5}, training::Stage{{edge, bar}, -0.25}};
  shipped.noticeLines = {"neighbour-vote: stage-offset -0.3 min-neighbours 2", "Provenance: a test"};
  training::CascadeModel distilled = shipped;
  distilled.noticeLines.clear();
  distilled.stages[0].stumps.push_back(bar);
  distilled.stages[1].stumps.push_back(corner);
  distilled.stages[1].threshold = 0.3;

  training::CascadeModel supplemented = shipped;
  std::string why;
  ASSERT_TRUE(training::setVoteSupplement(supplemented, distilled, why)) << why;
  EXPECT_EQ(supplemented.stages.size(), 2u);
  EXPECT_EQ(supplemented.stages[0].stumps.size(), 1u);
  EXPECT_EQ(supplemented.noticeLines.front(), shipped.noticeLines.front());
  EXPECT_EQ(supplemented.noticeLines.back(), "Provenance: a test");
  EXPECT_EQ(supplemented.noticeLines.size(), 5u);  // two stumps and one threshold between them
  // Done twice, the additions replace themselves.
  ASSERT_TRUE(training::setVoteSupplement(supplemented, distilled, why)) << why;
  EXPECT_EQ(supplemented.noticeLines.size(), 5u);

  const std::string dir = testing::TempDir();
  ASSERT_TRUE(training::writeCascadeFile(supplemented, dir + "/supplemented.xml", why)) << why;
  ASSERT_TRUE(training::writeCascadeFile(distilled, dir + "/distilled.xml", why)) << why;
  std::vector<unsigned char> raster(81 * 61, 0);
  for (int y = 1; y <= 60; ++y)
    for (int x = 1; x <= 80; ++x) raster[y * 81 + x] = static_cast<unsigned char>((x * 37 + y * 91 + x * y * 7) % 251);
  MOLBRIC::GreyImagerie image(80, 60, raster.data());
  const auto expected = voteScanWindows(dir + "/distilled.xml", image);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(voteScanWindows(dir + "/supplemented.xml", image), expected);

  training::CascadeModel back;
  ASSERT_TRUE(training::readCascadeFile(dir + "/supplemented.xml", back, why)) << why;
  EXPECT_EQ(back.stages[1].threshold, -0.25);
  EXPECT_EQ(back.stages[1].stumps.size(), 2u);

  // A distilled cascade that does not extend the file's stages is refused.
  training::CascadeModel other = distilled;
  other.stages[1].stumps.erase(other.stages[1].stumps.begin());
  EXPECT_FALSE(training::setVoteSupplement(supplemented, other, why));
  EXPECT_NE(why.find("stage 2"), std::string::npos) << why;
}
