/*
 * Builds a small cascade in memory and checks the text that writeCascade and writeCascadeFile make
 * of it. One test sends the model through a temporary file and back through the reader, one pins
 * word positions and layout, and one checks that unusable notices and names are refused. All three
 * start from smallModel, so its own names and notices must stay acceptable to the writer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "vistamorra/training/CascadeModel.h"

namespace {

// The window is 20 by 24, not square, so that swapped width and height would show.
training::CascadeModel smallModel() {
  training::CascadeModel model;
  model.firstName = "Small";
  model.secondName = "Model";
  model.windowWidth = 20;
  model.windowHeight = 24;
  // A quotient such as 0.1 / 3.0 has no short decimal form, so it survives the trip only if the
  // writer prints enough digits, up to 17 significant ones for a double.
  training::Stump a{{1, 1, 4, 2, -1.0}, {1, 1, 2, 2, 2.0}, 0.1 / 3.0, 0.7310585786300049, true};
  training::Stump b{{3, 5, 9, 3, -1.0}, {6, 5, 3, 3, 3.0}, -12.345678901234567, 1e-7, false};
  model.stages = {training::Stage{{a, b}, -0.123456789012345678}, training::Stage{{b}, 2.0 / 7.0}};
  model.noticeLines = {"Provenance: made by a test (C) nobody; 100 % free", "second line"};
  return model;
}

}  // namespace

TEST(CascadeFileWriterTest, WrittenModelReadsBackThroughTheDetectorBitForBit) {
  const training::CascadeModel model = smallModel();
  const std::string file = testing::TempDir() + "/writer_roundtrip.xml";
  std::string why;
  ASSERT_TRUE(training::writeCascadeFile(model, file, why)) << why;
  training::CascadeModel back;
  ASSERT_TRUE(training::readCascadeFile(file, back, why)) << why;
  EXPECT_EQ(back.firstName, "Small");
  EXPECT_EQ(back.secondName, "Model");
  EXPECT_EQ(back.windowWidth, 20);
  EXPECT_EQ(back.windowHeight, 24);
  ASSERT_EQ(back.stages.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(back.stages[s].threshold, model.stages[s].threshold);
    ASSERT_EQ(back.stages[s].stumps.size(), model.stages[s].stumps.size());
    for (size_t w = 0; w < model.stages[s].stumps.size(); ++w) {
      const training::Stump& x = model.stages[s].stumps[w];
      const training::Stump& y = back.stages[s].stumps[w];
      EXPECT_EQ(y.threshold, x.threshold);
      EXPECT_EQ(y.alpha, x.alpha);
      EXPECT_EQ(y.polarity, x.polarity);
      EXPECT_EQ(y.r1.x, x.r1.x);
      EXPECT_EQ(y.r1.height, x.r1.height);
      EXPECT_EQ(y.r0.weight, x.r0.weight);
      EXPECT_EQ(y.r1.weight, x.r1.weight);
    }
  }
  std::remove(file.c_str());
}

TEST(CascadeFileWriterTest, HeaderIsTwelveWordsAndTheBodyIsTheKernelsLayout) {
  std::ostringstream out;
  ASSERT_EQ(training::writeCascade(smallModel(), out), "");
  std::istringstream in(out.str());
  std::string word;
  std::vector<std::string> words;
  while (in >> word) words.push_back(word);
  // Header values are found by position alone: the four lie three words apart, at 2, 5, 8 and 11,
  // so one extra word in the header shifts those after it.
  ASSERT_GT(words.size(), 14u);
  EXPECT_EQ(words[0], "<Vistamorra>");
  EXPECT_EQ(words[2], "Small");
  EXPECT_EQ(words[5], "Model");
  EXPECT_EQ(words[8], "20");
  EXPECT_EQ(words[11], "24");
  EXPECT_EQ(words.back(), "</Vistamorra>");
  EXPECT_NE(out.str().find("\t\t\t<rectangle> 1 1 4 2 -1 </rectangle>\n"), std::string::npos);
  EXPECT_NE(out.str().find("</strongier>\n<threshold> 0 </threshold>\n</Vistamorra>"), std::string::npos);
}

TEST(CascadeFileWriterTest, RefusesNoticeWordsAndNamesThatTheReaderWouldTakeForTags) {
  for (const char* bad : {"a <threshold> b", "x</Vistamorra>", "<strongier>", "see <rectangle>",
                          "Vistamorra"}) {
    training::CascadeModel model = smallModel();
    model.noticeLines = {bad};
    std::ostringstream out;
    EXPECT_NE(training::writeCascade(model, out), "") << bad;
  }
  // A name must be a single non-empty word: two words or none would move the later header values
  // off their positions.
  for (const char* badName : {"two words", "", "<name>"}) {
    training::CascadeModel model = smallModel();
    model.firstName = badName;
    std::ostringstream out;
    EXPECT_NE(training::writeCascade(model, out), "") << badName;
  }
}
