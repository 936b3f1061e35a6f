/*
 * Loads cascade text into a HaarCascadier tree, then either inspects the tree's fields or saves it
 * again and compares the result with one fixed layout. Reading is lenient about spacing, item
 * order and stray words, but it fails on bad numbers and missing end words, while writing has a
 * single form. The bounds on stages and weak classifiers are tested last, through the fault text
 * that a load leaves behind outside the tree.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Classifiable.h"
#include "Detector.h"
#include "KernelFixtures.h"

using namespace MOLBRIC;

namespace {

// Exactly what save produces: the cascade's own threshold comes last and the closing root word is
// absent, so a test that loads this text has to append that word itself.
const char* const kWrittenCascade =
    "<strongier>\n"
    "\t<weakier>\n"
    "\t\t<feature>\n"
    "\t\t\t<rectangle> 1 1 4 2 -1 </rectangle>\n"
    "\t\t\t<rectangle> 1 1 2 2 2 </rectangle>\n"
    "\t\t</feature>\n"
    "\t\t<threshold> 0.5 </threshold>\n"
    "\t\t<alpha> 0.8 </alpha>\n"
    "\t\t<polarity> 1 </polarity>\n"
    "\t</weakier>\n"
    "\t<threshold> 0.25 </threshold>\n"
    "</strongier>\n"
    "<threshold> 0 </threshold>\n";

// A null result means that load refused the text; the partly read tree is then destroyed with the
// pointer. The flag is set before loading so that the weak classifiers release their features when
// the tree goes.
std::unique_ptr<HaarCascadier> readCascade(const std::string& body) {
  weakierOwnsFeature = 1;
  auto cascade = std::make_unique<HaarCascadier>();
  std::istringstream in(body);
  if (cascade->load(in) == nullptr) return nullptr;
  return cascade;
}

std::string written(HaarCascadier& cascade) {
  // EXPECT is needed here because gtest's fatal ASSERT macros only compile in functions that
  // return void.
  std::ostringstream out;
  EXPECT_EQ(cascade.save(out, 0), 0);
  return out.str();
}

TEST(CascadeFile, WriterProducesTheTaggedLayout) {
  auto cascade = readCascade(std::string(kWrittenCascade) + "</Vistamorra>");
  ASSERT_TRUE(cascade);
  EXPECT_EQ(written(*cascade), kWrittenCascade);
}

TEST(CascadeFile, ReadsBackTheSameTree) {
  auto cascade = readCascade(std::string(kWrittenCascade) + "</Vistamorra>");
  ASSERT_TRUE(cascade);
  ASSERT_EQ(cascade->count, 1);
  const HaarStrongier& stage = *cascade->strongiers[0];
  EXPECT_EQ(stage.threshold, 0.25);
  ASSERT_EQ(stage.count, 1);
  const HaarWeakier& weak = *stage.weakiers[0];
  EXPECT_EQ(weak.threshold, 0.5);
  EXPECT_EQ(weak.alpha, 0.8);
  EXPECT_TRUE(weak.polarity);
  ASSERT_EQ(weak.feature->count, 2);
  // The first four numbers of the element are x, y, width and height, giving the area 4 x 2 = 8.
  // The fifth is the weight, which is looked up in the feature under the same index as its
  // rectangle.
  const Rectangle& r = *weak.feature->rectangles[0];
  EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}), std::vector<int>({1, 1, 4, 2}));
  EXPECT_EQ(r.area, 8.0);
  EXPECT_EQ(r.link, &r);
  EXPECT_EQ(weak.feature->weights[0], -1.0);
  EXPECT_EQ(weak.feature->weights[1], 2.0);
}

// Each variant must save to the same canonical text, which compares all values and the nesting at
// once and shows that nothing of the input's own layout survives in the tree.
TEST(CascadeFile, LayoutWordsAndItemOrderCarryNoMeaning) {
  const std::string variants[] = {
      // every line break and tab a single space
      "<strongier> <weakier> <feature> <rectangle> 1 1 4 2 -1 </rectangle> <rectangle> 1 1 2 2 2 "
      "</rectangle> </feature> <threshold> 0.5 </threshold> <alpha> 0.8 </alpha> <polarity> 1 "
      "</polarity> </weakier> <threshold> 0.25 </threshold> </strongier> <threshold> 0 </threshold> "
      "</Vistamorra>",
      // thresholds first, items shuffled, closing tags glued to numbers, comments between
      "<threshold> 0</threshold> a comment <strongier> <threshold> 0.25</threshold> <weakier> "
      "<polarity> 1</polarity> <alpha> 0.8</alpha> <feature> <rectangle> 1 1 4 2 -1</rectangle> "
      "note <rectangle> 1 1 2 2 2</rectangle> </feature> <threshold> 0.5</threshold> </weakier> "
      "</strongier> </Vistamorra>",
      // a value given twice keeps the last one
      "<strongier> <weakier> <threshold> 9 </threshold> <feature> <rectangle> 1 1 4 2 -1 "
      "</rectangle> <rectangle> 1 1 2 2 2 </rectangle> </feature> <threshold> 0.5 </threshold> "
      "<alpha> 0.8 </alpha> <polarity> 0 </polarity> <polarity> 1 </polarity> </weakier> "
      "<threshold> 0.25 </threshold> </strongier> <threshold> 7 </threshold> <threshold> 0 "
      "</threshold> </Vistamorra>",
  };
  for (const std::string& text : variants) {
    auto cascade = readCascade(text);
    ASSERT_TRUE(cascade) << text;
    EXPECT_EQ(written(*cascade), kWrittenCascade) << text;
  }
}

TEST(CascadeFile, EmptyElementsReadWithNoChildren) {
  auto cascade = readCascade("<strongier> </strongier> </Vistamorra>");
  ASSERT_TRUE(cascade);
  ASSERT_EQ(cascade->count, 1);
  EXPECT_EQ(cascade->strongiers[0]->count, 0);
  // The end word alone is a valid cascade with no stages, which differs from the null of a failed
  // read.
  auto none = readCascade("</Vistamorra>");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0);
}

// The weak element here has no feature, alpha or threshold, and load accepts that. The "0" case
// proves it, so the two refusals can only come from the polarity value.
TEST(CascadeFile, PolarityIsZeroOrOneOnly) {
  const std::string head = "<strongier> <weakier> <polarity> ";
  const std::string tail = " </polarity> </weakier> </strongier> </Vistamorra>";
  auto off = readCascade(head + "0" + tail);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->strongiers[0]->weakiers[0]->polarity);
  EXPECT_FALSE(readCascade(head + "2" + tail));
  EXPECT_FALSE(readCascade(head + "true" + tail));
}

TEST(CascadeFile, ReadingFailsWithoutItsEndWords) {
  const std::string failing[] = {
      "<strongier> </strongier>",                      // no closing root word
      "<strongier> <weakier> </strongier> </Vistamorra>",  // weak element never closed... until EOF
      "<threshold> abc </threshold> </Vistamorra>",     // not a number
      "<strongier> <threshold> 0.5",                    // value at the very end
      "<strongier> <weakier> <feature> <rectangle> 1 1 2 </rectangle> </feature>",
  };
  // In the unclosed cases the reader takes later closing words of outer elements as stray words
  // and runs on to the end of the input, which is what makes the load fail.
  for (const std::string& text : failing) EXPECT_FALSE(readCascade(text)) << text;
}

// Extracting the last word of a stream sets its end-of-file flag although the word was read. The
// loader must therefore look at the word before it treats the end of input as a failure.
TEST(CascadeFile, ClosingRootWordWithoutLineFeedEndsTheCascade) {
  EXPECT_TRUE(readCascade("<threshold> 0 </threshold> </Vistamorra>"));
  EXPECT_TRUE(readCascade("</Vistamorra>"));
}

// Default formatting keeps six significant digits, so 0.123456789 comes back as 0.123457 and
// saving is not lossless. The cascade threshold stands between the stages in the input but is
// still written after them.
TEST(CascadeFile, WriterUsesTheStreamsDefaultNumberFormat) {
  auto cascade = readCascade(
      "<strongier> <threshold> 2.0 </threshold> </strongier> <threshold> -1.0 </threshold> "
      "<strongier> <threshold> 0.123456789 </threshold> </strongier> </Vistamorra>");
  ASSERT_TRUE(cascade);
  EXPECT_EQ(written(*cascade),
            "<strongier>\n\t<threshold> 2 </threshold>\n</strongier>\n"
            "<strongier>\n\t<threshold> 0.123457 </threshold>\n</strongier>\n"
            "<threshold> -1 </threshold>\n");
}

// Reading stops at the bounds, which leave room for any real cascade: the
// largest have some 50 stages and a few thousand weak classifiers.
TEST(CascadeFile, MoreStagesOrWeakClassifiersThanAnyRealCascadeAreRefused) {
  const std::string oneWeak = "<weakier> <alpha> 1 </alpha> </weakier> ";
  auto stages = [](int count, const std::string& inside) {
    std::string text;
    for (int s = 0; s < count; ++s) text += "<strongier> " + inside + "</strongier> ";
    return text + "</Vistamorra>";
  };
  std::string quarter;
  // Four stages of a quarter each reach the bound exactly, which shows that weak classifiers are
  // counted over the whole cascade and not per stage. The extra case adds a fifth stage holding
  // one more, far below the bound on stages.
  for (int w = 0; w < kMaxCascadeWeakiers / 4; ++w) quarter += oneWeak;
  struct Case {
    const char* name;
    std::string text;
    std::string fault;  // empty: read
  };
  const Case cases[] = {
      {"the most stages", stages(kMaxCascadeStages, ""), ""},
      {"one stage more", stages(kMaxCascadeStages + 1, ""), "more than 1000 stages"},
      {"the most weak classifiers", stages(4, quarter), ""},
      {"one weak classifier more", stages(4, quarter).insert(0, "<strongier> " + oneWeak + "</strongier> "),
       "more than 100000 weak classifiers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cascade = readCascade(c.text);
    EXPECT_EQ(cascade != nullptr, c.fault.empty());
    // An empty fault is found in any string, so this line proves nothing for the accepted cases
    // and the exact comparison below is needed. It also shows that a successful read clears the
    // fault left by the refused case before it.
    EXPECT_NE(cascadeSizeFault().find(c.fault), std::string::npos) << cascadeSizeFault();
    if (c.fault.empty()) {
      EXPECT_EQ(cascadeSizeFault(), "");
    }
  }
}

}  // namespace
