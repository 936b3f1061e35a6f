#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "KernelFixtures.h"
#include "VoteModel.h"

using namespace MOLBRIC;

namespace {

// A well-formed model of two stages on a 20 x 20 window; each case below
// changes one line.
std::string modelText(const std::string& version = "1") {
  return "vistamorra-vote-model " + version +
         "\n"
         "note made for a test\n"
         "window 20 20\n"
         "scan resampled-mirrored-pyramid\n"
         "min-neighbours 3\n"
         "stages 2\n"
         "stage 1 0.25 1\n"
         "stump 1 1 10 20 -1 11 1 10 20 1 0 1 1\n"
         "stage 2 -0.5 2\n"
         "stump 1 1 20 10 -1 1 11 20 10 1 0.125 0.5 0\n"
         "stump 2 2 4 4 -1 2 4 4 2 2 1e-3 0.75 1\n"
         "end\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(VoteModel, ReadsAWellFormedModelAndWritesItBackExactly) {
  VoteModel model;
  std::string why;
  ASSERT_TRUE(parseVoteModel(modelText(), "m.vote", model, why)) << why;
  EXPECT_EQ(model.notes, std::vector<std::string>{"made for a test"});
  EXPECT_EQ(model.minNeighbours, 3);
  EXPECT_EQ(model.places, ScanPlaces::ResampledPyramid);
  EXPECT_TRUE(model.mirror);
  ASSERT_EQ(model.stages.size(), 2u);
  EXPECT_EQ(model.stages[1].threshold, -0.5);
  ASSERT_EQ(model.stages[1].stumps.size(), 2u);
  EXPECT_EQ(model.stages[1].stumps[1].threshold, 1e-3);
  EXPECT_FALSE(model.stages[1].stumps[0].polarity);
  // Doubles that need all 17 digits come back as the same double.
  model.stages[0].threshold = 0.1 + 0.2;
  model.stages[1].stumps[0].alpha = 1.0 / 3.0;
  std::ostringstream written;
  writeVoteModel(written, model);
  VoteModel back;
  ASSERT_TRUE(parseVoteModel(written.str(), "w.vote", back, why)) << why;
  EXPECT_EQ(back.stages[0].threshold, 0.1 + 0.2);
  EXPECT_EQ(back.stages[1].stumps[0].alpha, 1.0 / 3.0);
  std::ostringstream again;
  writeVoteModel(again, back);
  EXPECT_EQ(again.str(), written.str());
}

struct Malformed {
  const char* what;
  std::string text;
  int line;
  const char* reason;
};

// Every fault refuses the whole file with its name, the line and the reason.
// A check of 2 x 2 cells of 2 bins: 8 weights.
const char* const kCheckLines = "check gradients 16 8 2 1 0.25 -1\nweights 8 1 2 3 4 5 6 7 0.5\nend\n";

TEST(VoteModel, AVersion2FileHoldsItsFaceCheckAndWritesItBackExactly) {
  VoteModel model;
  std::string why;
  ASSERT_TRUE(parseVoteModel(replaced(modelText("2"), "end\n", kCheckLines), "m.vote", model, why)) << why;
  ASSERT_TRUE(model.check.on());
  EXPECT_EQ(model.check.side, 16);
  EXPECT_EQ(model.check.bins, 2);
  EXPECT_EQ(model.check.threshold, 0.25);
  EXPECT_EQ(model.check.bias, -1.0);
  EXPECT_EQ(model.check.weights, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 0.5}));
  std::ostringstream written;
  writeVoteModel(written, model);
  EXPECT_EQ(written.str().rfind("vistamorra-vote-model 2\n", 0), 0u);
  VoteModel back;
  ASSERT_TRUE(parseVoteModel(written.str(), "w.vote", back, why)) << why;
  EXPECT_EQ(back.check.weights, model.check.weights);
  // A model without a check stays a version 1 file, byte for byte.
  model.check = FaceCheck();
  std::ostringstream plain;
  writeVoteModel(plain, model);
  EXPECT_EQ(plain.str().rfind("vistamorra-vote-model 1\n", 0), 0u);
}

TEST(VoteModel, RefusesEveryMalformedFileNamingFileAndLine) {
  const std::string good = modelText();
  const std::string withCheck = replaced(modelText("2"), "end\n", kCheckLines);
  const Malformed cases[] = {
      {"misspelt keyword", replaced(good, "stump 1 1 20", "stmup 1 1 20"), 10, "\"stmup\" where \"stump\""},
      {"misspelt header", replaced(good, "min-neighbours 3", "min-neighbors 3"), 5, "where \"min-neighbours\""},
      {"a word short", replaced(good, " 0.125 0.5 0\n", " 0.125 0.5\n"), 10, "takes 13 value(s), not 12"},
      {"duplicate stage", replaced(good, "stage 2 -0.5 2", "stage 1 -0.5 2"), 9, "given twice or out of order"},
      {"a stage the model lacks", replaced(good, "stages 2", "stages 3"), 12, "\"end\" where \"stage\""},
      {"a stage skipped", replaced(good, "stage 2 -0.5 2", "stage 3 -0.5 2"), 9, "a stage is missing"},
      {"rectangle outside the window", replaced(good, "stump 2 2 4 4", "stump 2 18 4 4"), 11, "does not lie inside"},
      {"unknown version", modelText("3"), 1, "it reads versions 1 to 2"},
      {"a check in a version 1 file", replaced(good, "end\n", kCheckLines), 12, "\"check\" where \"end\""},
      {"version 2 without its check", modelText("2"), 12, "\"end\" where \"check\""},
      {"too few weights", replaced(withCheck, " 0.5\nend", "\nend"), 13, "names 8 weights and gives 7"},
      {"weights not the descriptor's", replaced(withCheck, "weights 8", "weights 9"), 13, "the check's descriptor has 8"},
      {"unknown check", replaced(withCheck, "gradients", "colours"), 12, "\"colours\" is not one"},
      {"check side no multiple of its cell", replaced(withCheck, "gradients 16 8", "gradients 17 8"), 12, "multiple"},
      {"check margin out of range", replaced(withCheck, " 1 0.25 -1", " 9 0.25 -1"), 12, "margin"},
      {"not a model", "<Vistamorra>\n" + good, 1, "not a vote model"},
      {"truncated", good.substr(0, good.find("stump 2 2")), 11, "the file ends"},
      {"no end", replaced(good, "end\n", ""), 12, "the file ends"},
      {"trailing garbage", good + "stage 3 0 0\n", 13, "after \"end\""},
      {"not finite", replaced(good, "0.125", "nan"), 10, "not a finite decimal"},
      {"out of range", replaced(good, "0.125", "1e999"), 10, "not a finite decimal"},
      {"polarity 2", replaced(good, "0.5 0\n", "0.5 2\n"), 10, "polarity"},
      {"negative neighbours", replaced(good, "min-neighbours 3", "min-neighbours -1"), 5, "from 0 to 1000"},
      {"unknown scan", replaced(good, "resampled-mirrored-pyramid", "sideways"), 4, "is not one this program knows"},
      {"an empty line", replaced(good, "stages 2\n", "stages 2\n\n"), 7, "an empty line"},
  };
  for (const Malformed& c : cases) {
    VoteModel model;
    model.minNeighbours = 77;
    std::string why;
    EXPECT_FALSE(parseVoteModel(c.text, "m.vote", model, why)) << c.what;
    EXPECT_EQ(why.rfind("m.vote:" + std::to_string(c.line) + ": ", 0), 0u) << c.what << ": " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(model.minNeighbours, 77) << c.what << ": a refused file is never half used";
  }
}

TEST(VoteModel, ReadsFilesWholeAndNamesTheOnesItCannotRead) {
  fixtures::TempFile file(modelText());
  VoteModel model;
  std::string why;
  EXPECT_TRUE(readVoteModel(file.path, model, why)) << why;
  EXPECT_FALSE(readVoteModel(file.path + ".missing", model, why));
  EXPECT_EQ(why.rfind(file.path + ".missing: cannot be read", 0), 0u) << why;
  EXPECT_FALSE(readVoteModel("/tmp", model, why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_EQ(voteModelPathFor("plugin/HaarDAB_MIT.xml"), "plugin/HaarDAB_MIT.vote");
}

}  // namespace
