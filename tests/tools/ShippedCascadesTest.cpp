#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Detector.h"
#include "VoteModel.h"

namespace {

struct Shipped {
  const char* file;
  const char* name;
};

// A file that cannot be opened gives an empty string, so the searches for a notice then fail
// instead of passing unnoticed.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The two files the finders read, in Finder-menu order, with their menu text.
TEST(ShippedCascadesTest, BothFilesLoadWithTheirMenuNames) {
  const Shipped shipped[] = {{"HaarDAB_Cascade_MIT.xml", "Frontal_Cascade"},
                             {"HaarDAB_MIT.xml", "Frontal_SingleStage"}};
  for (const Shipped& s : shipped) {
    const std::string path = std::string(VISTAMORRA_PLUGIN_DIR) + "/" + s.file;
    MOLBRIC::HaarDABDetector detector(path.c_str());
    ASSERT_TRUE(detector.hasCascade()) << path << ": " << detector.loadError();
    EXPECT_STREQ(detector.name(), s.name);
    EXPECT_EQ(detector.getWindowWidth(), 20);
    EXPECT_EQ(detector.getWindowHeight(), 20);
    EXPECT_GT(detector.cascade->count, 0);
    // Provenance travels with the file.
    EXPECT_NE(slurp(path).find("Provenance:"), std::string::npos) << path;
  }
}

TEST(ShippedCascadesTest, SingleStageFinderIsOneLargeStrongClassifier) {
  const std::string path = std::string(VISTAMORRA_PLUGIN_DIR) + "/HaarDAB_MIT.xml";
  MOLBRIC::HaarDABDetector detector(path.c_str());
  ASSERT_TRUE(detector.hasCascade()) << detector.loadError();
  // Asserted before the next line reads the first entry of strongiers, which needs at least one
  // stage to be there.
  ASSERT_EQ(detector.cascade->count, 1);
  EXPECT_GE(detector.cascade->strongiers[0]->count, 100);
}

TEST(ShippedCascadesTest, ImportedNoticeIsKeptInTheCascadeAndTheLicenceFile) {
  const std::string cascade = slurp(std::string(VISTAMORRA_PLUGIN_DIR) + "/HaarDAB_Cascade_MIT.xml");
  const std::string licence = slurp(std::string(VISTAMORRA_PLUGIN_DIR) + "/LICENSE");
  for (const std::string& text : {cascade, licence}) {
    EXPECT_NE(text.find("Intel License Agreement"), std::string::npos);
    EXPECT_NE(text.find("Copyright (C) 2000, Intel Corporation, all rights reserved."), std::string::npos);
  }
}

// Each cascade has its vote model beside it: it reads, it is calibrated
// looser than the touching thresholds, its stages begin with the cascade's
// own stumps, and finder 0's carries the stumps refitted for the dropped ones.
TEST(ShippedCascadesTest, BothCascadesHaveAVoteModelBesideThem) {
  for (const char* name : {"HaarDAB_Cascade_MIT", "HaarDAB_MIT"}) {
    const std::string path = std::string(VISTAMORRA_PLUGIN_DIR) + "/" + name;
    MOLBRIC::HaarDABDetector detector((path + ".xml").c_str());
    ASSERT_TRUE(detector.hasCascade()) << path << ": " << detector.loadError();
    MOLBRIC::VoteModel model;
    std::string why;
    ASSERT_TRUE(MOLBRIC::readVoteModel(path + ".vote", model, why)) << why;
    EXPECT_GE(model.minNeighbours, 1) << path;
    const auto& cascade = detector.stages().stages();
    // The cascade's stages, grown by the distilled stumps; a model may end
    // with stages of its own, trained on its hard negatives.
    ASSERT_GE(model.stages.size(), cascade.size()) << path;
    size_t added = 0;
    for (size_t s = 0; s < cascade.size(); ++s) {
      ASSERT_GE(model.stages[s].stumps.size(), cascade[s].stumps.size()) << path << " stage " << s + 1;
      added += model.stages[s].stumps.size() - cascade[s].stumps.size();
      for (size_t k = 0; k < cascade[s].stumps.size(); ++k)
        EXPECT_EQ(model.stages[s].stumps[k].threshold, cascade[s].stumps[k].threshold) << path;
    }
    if (std::string(name) == "HaarDAB_Cascade_MIT") {
      EXPECT_EQ(added, 544u);
      EXPECT_EQ(model.stages.size(), cascade.size() + 6) << "six hard-negative stages at the end";
    } else {
      EXPECT_EQ(model.stages.size(), cascade.size()) << path;
      EXPECT_LT(model.stages[0].threshold, cascade[0].threshold) << "the vote runs looser than touching";
    }
  }
}
