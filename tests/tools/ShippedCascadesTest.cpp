#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Detector.h"

namespace {

struct Shipped {
  const char* file;
  const char* name;
};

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

// Each file carries its neighbour-vote calibration beside the touching
// thresholds it always had: the line must read back, and a vote run from it
// must keep the desktop program's cascade exactly as read.
TEST(ShippedCascadesTest, BothFilesCarryAVoteCalibrationLine) {
  for (const char* file : {"HaarDAB_Cascade_MIT.xml", "HaarDAB_MIT.xml"}) {
    const std::string path = std::string(VISTAMORRA_PLUGIN_DIR) + "/" + file;
    MOLBRIC::HaarDABDetector detector(path.c_str());
    ASSERT_TRUE(detector.hasCascade()) << path << ": " << detector.loadError();
    const MOLBRIC::VoteCalibration& calibration = detector.voteCalibration();
    EXPECT_TRUE(calibration.present) << path;
    EXPECT_LT(calibration.stageOffset, 0.0) << path << ": the vote needs looser stages than the touching grouping";
    EXPECT_GE(calibration.minNeighbours, 1) << path;
    EXPECT_EQ(calibration.problem, "") << path;
  }
  // Finder 0's vote runs with the stumps refitted for the dropped ones.
  MOLBRIC::HaarDABDetector finder0((std::string(VISTAMORRA_PLUGIN_DIR) + "/HaarDAB_Cascade_MIT.xml").c_str());
  EXPECT_EQ(finder0.voteCalibration().stumps.size(), 544u);
  EXPECT_EQ(finder0.voteCalibration().stageThresholds.size(), finder0.cascade->count);
}
