// Stages appended to a vote model: the model reads back, and scans the
// windows it scanned before less those the new stages reject; a broken
// stages file is refused with its name and line and writes nothing.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CascadeScan.h"
#include "VoteModel.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/VoteModelFile.h"

namespace {

namespace fs = std::filesystem;

const std::string kShippedModel = std::string(VISTAMORRA_PLUGIN_DIR) + "/HaarDAB_Cascade_MIT.vote";

// One stage of one left-right edge stump over the whole window: it passes
// windows darker on one side, so it rejects some windows of any picture and
// passes others.
training::Stage edgeStage(int window, bool polarity) {
  training::Stump stump;
  stump.r0 = {1, 1, window, window, -1.0};
  stump.r1 = {1, 1, window / 2, window, 2.0};
  stump.threshold = 0.0;
  stump.alpha = 1.0;
  stump.polarity = polarity;
  training::Stage stage;
  stage.stumps = {stump};
  stage.threshold = 0.5;
  return stage;
}

using Windows = std::vector<std::tuple<int, int, int, int>>;

Windows scan(const MOLBRIC::VoteModel& model, MOLBRIC::GreyImagerie& image) {
  const MOLBRIC::CascadeScan stages(model.windowWidth, model.windowHeight, model.stages);
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::vote(1);
  request.stageOffset = -0.6;  // loose, so the face gives many windows to split
  // The test stage is not mirror-symmetric: a window the old stages pass in
  // the mirror image only and the new one in the picture only is rejected by
  // both together, so each orientation is compared on its own.
  request.mirror = false;
  std::vector<MOLBRIC::Rectangle> accepted;
  stages.collect(image, request, accepted);
  Windows out;
  for (const MOLBRIC::Rectangle& r : accepted) out.emplace_back(r.x, r.y, r.width, r.height);
  std::sort(out.begin(), out.end());
  return out;
}

class AppendStages : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("vistamorra-append-" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(AppendStages, AppendedModelReadsBackAndScansTheOldWindowsLessThoseTheNewStageRejects) {
  MOLBRIC::VoteModel shipped;
  std::string why;
  ASSERT_TRUE(MOLBRIC::readVoteModel(kShippedModel, shipped, why)) << why;
  const MOLBRIC::VoteModel more = training::stagesModelOf({edgeStage(shipped.windowWidth, true)},
                                                          shipped.windowWidth, shipped.windowHeight);
  MOLBRIC::VoteModel appended = shipped;
  ASSERT_TRUE(training::appendVoteStages(appended, more, why)) << why;
  const std::string path = (folder / "appended.vote").string();
  ASSERT_TRUE(training::writeVoteModelFile(appended, path, why)) << why;
  MOLBRIC::VoteModel back;
  ASSERT_TRUE(MOLBRIC::readVoteModel(path, back, why)) << why;
  ASSERT_EQ(back.stages.size(), shipped.stages.size() + 1);
  EXPECT_EQ(back.minNeighbours, shipped.minNeighbours);

  const auto image = training::loadGreyImage(std::string(VISTAMORRA_FIXTURES) + "/face-160.jpg", why);
  ASSERT_NE(image, nullptr) << why;
  const Windows before = scan(shipped, *image);
  const Windows onlyNew = scan(more, *image);
  const Windows after = scan(back, *image);
  Windows expected;
  std::set_intersection(before.begin(), before.end(), onlyNew.begin(), onlyNew.end(), std::back_inserter(expected));
  EXPECT_EQ(after, expected);
  // The stage must have had something to do: some windows kept, some not.
  EXPECT_GT(after.size(), 0u);
  EXPECT_LT(after.size(), before.size());
}

TEST_F(AppendStages, StagesForAnotherWindowAreRefusedAndTheModelLeftAlone) {
  MOLBRIC::VoteModel model;
  std::string why;
  ASSERT_TRUE(MOLBRIC::readVoteModel(kShippedModel, model, why)) << why;
  const size_t stages = model.stages.size();
  const MOLBRIC::VoteModel wider = training::stagesModelOf({edgeStage(24, true)}, 24, 24);
  EXPECT_FALSE(training::appendVoteStages(model, wider, why));
  EXPECT_NE(why.find("24 x 24"), std::string::npos) << why;
  EXPECT_EQ(model.stages.size(), stages);
}

TEST_F(AppendStages, TheCalibrateToolRefusesABrokenStagesFileByNameAndLineAndWritesNothing) {
  std::ostringstream good;
  MOLBRIC::writeVoteModel(good, training::stagesModelOf({edgeStage(20, false)}, 20, 20));
  const std::string text = good.str();
  // Line 5 is "stages 1": each case breaks the file in one way.
  const struct {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"a misspelt word", std::string(text).replace(text.find("stages 1"), 8, "stagez 1"), "stages.vote:5:"},
      {"a stump too few", std::string(text).replace(text.find("stump"), text.find("end") - text.find("stump"), ""),
       "stages.vote:7:"},
      {"no end", text.substr(0, text.find("end")), "stages.vote:"},
  };
  const std::string tools = VISTAMORRA_TOOLS_DIR;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(folder / "stages.vote") << c.text;
    const std::string command = "cd '" + folder.string() + "' && '" + tools + "/vistamorra-calibrate' '" +
                                kShippedModel + "' out.vote --append-stages stages.vote 2> err.txt > /dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream errFile(folder / "err.txt");
    std::stringstream err;
    err << errFile.rdbuf();
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << err.str();
    EXPECT_NE(err.str().find(c.expected), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(folder / "out.vote"));
  }
  // The same file unbroken is appended.
  std::ofstream(folder / "stages.vote") << text;
  const std::string command = "cd '" + folder.string() + "' && '" + tools + "/vistamorra-calibrate' '" +
                              kShippedModel + "' out.vote --append-stages stages.vote > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  MOLBRIC::VoteModel back, shipped;
  std::string why;
  ASSERT_TRUE(MOLBRIC::readVoteModel((folder / "out.vote").string(), back, why)) << why;
  ASSERT_TRUE(MOLBRIC::readVoteModel(kShippedModel, shipped, why)) << why;
  EXPECT_EQ(back.stages.size(), shipped.stages.size() + 1);
}

}  // namespace
