/*
 * Runs HaarDABDetector on small cascade files written to temporary paths: which windows the scan
 * visits, how accepted windows are merged into faces, and what happens when a file is missing or
 * malformed. A detector loads its file in the constructor, so errors are read from it afterwards,
 * and an AssertRecorder has to exist before it. Collecting gives the raw windows, while detect
 * also groups them and appends the faces to the caller's list. Scanning leaves state behind in the
 * cascade's rectangles, which the last test relies on.
 */
#include <gtest/gtest.h>

#include <map>

#include "Detector.h"
#include "KernelFixtures.h"

using namespace MOLBRIC;
using fixtures::AssertRecorder;
using fixtures::cascadeFile;
using fixtures::stage;
using fixtures::TempFile;
using fixtures::weak;

namespace {

// Subtracts the left half of the window from the right half. Polarity 0 makes it vote for a face
// when the value is not below 380, so a picture without contrast, where the halves cancel out,
// gets -1 and fails a stage threshold of 0 or 0.5.
const std::string kLeftRightEdge = weak({"1 1 10 20 -1", "11 1 10 20 1"}, 380, 1.0, 0);

std::unique_ptr<GreyImagerie> flatImage(int width, int height) {
  return fixtures::greyImage(width, height, std::vector<int>(width * height, 50));
}

// Returns the windows before any grouping, in scan order. The picture is flat, so with an empty
// body the result depends only on the sizes.
std::vector<Rectangle> acceptedWindows(const std::string& body, int width, int height,
                                       int windowWidth = 20, int windowHeight = 20) {
  TempFile file(cascadeFile(body, windowWidth, windowHeight));
  HaarDABDetector detector(file.path.c_str());
  EXPECT_TRUE(detector.hasCascade()) << detector.loadError();
  auto image = flatImage(width, height);
  std::vector<Rectangle> accepted;
  detector.collectAccepted(*image, accepted);
  return accepted;
}

TEST(HaarDABDetector, ScansScalesWithStepsFromTheNextScale) {
  // A cascade without stages accepts every window it is asked about.
  const auto accepted = acceptedWindows("", 100, 60);
  // The scale grows by 1.2 and the window is rounded to the nearest pixel: 20 x 1.44 = 28.8 gives
  // 29, and 20 x 2.0736 = 41.5 gives 41.
  const int widths[] = {20, 24, 29, 35, 41, 50};  // the 60-pixel window has no position
  // Each step is the following scale rounded: at width 24 the next scale is 1.44, giving 1, and at
  // width 29 it is 1.728, giving 2.
  const int steps[] = {1, 1, 2, 2, 2, 3};
  std::map<int, int> perWidth;
  for (const Rectangle& w : accepted) {
    ++perWidth[w.width];
    EXPECT_EQ(w.width, w.height);
  }
  ASSERT_EQ(perWidth.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // Positions start at 1 and x + width may not exceed the picture's width. Width 29 with step 2
    // gives (100 - 29 - 1) / 2 + 1 = 36 columns and (60 - 29 - 1) / 2 + 1 = 16 rows, so 576
    // windows.
    const int positionsX = (100 - widths[i] - 1) / steps[i] + 1;
    const int positionsY = (60 - widths[i] - 1) / steps[i] + 1;
    EXPECT_EQ(perWidth[widths[i]], positionsX * positionsY) << "width " << widths[i];
  }
  // Order: by scale, then x, then y; windows stay inside the image.
  for (size_t i = 1; i < accepted.size(); ++i) {
    const Rectangle& a = accepted[i - 1];
    const Rectangle& b = accepted[i];
    EXPECT_TRUE(a.width < b.width || (a.width == b.width && (a.x < b.x || (a.x == b.x && a.y < b.y))));
    EXPECT_LE(b.x + b.width, 100);
    EXPECT_LE(b.y + b.height, 60);
  }
}

// A side as long as the window leaves no position at all, and one pixel more in both directions
// leaves exactly one.
TEST(HaarDABDetector, ImageMustExceedTheBaseWindow) {
  EXPECT_TRUE(acceptedWindows("", 20, 20).empty());
  EXPECT_TRUE(acceptedWindows("", 19, 40).empty());
  const auto one = acceptedWindows("", 21, 21);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, 1);
  EXPECT_EQ(one[0].y, 1);
  EXPECT_EQ(one[0].offsetTopLeft, 0);
  // Row 20, column 20 in a table whose rows have 21 + 1 = 22 entries: 460.
  EXPECT_EQ(one[0].offsetBottomRight, 20 * 22 + 20);
  // An absurd base window loads (its sizes fit the format) and, fitting no
  // picture, is asked about nothing: no size arithmetic may overflow.
  const std::string hugeHalves = weak({"1 1 1000000000 2000000000 -1", "1000000001 1 1000000000 2000000000 1"}, 0, 1, 0);
  // The right half ends exactly at the window's edge, 1000000001 + 1000000000 - 1 = 2000000000, so
  // the file is valid. One scale further, 2400000000 would no longer fit a 32-bit int.
  EXPECT_TRUE(acceptedWindows(stage(hugeHalves, 0), 64, 48, 2000000000, 2000000000).empty());
}

struct GroupingCase {
  const char* name;
  std::vector<std::vector<int>> windows;  // x, y, width, height
  std::vector<std::vector<int>> faces;
};

// gtest looks this function up by the parameter's type to print a failing case. It has to stay in
// the same namespace as the struct.
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

class Grouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(Grouping, MergesWindowsThatOverlapOrTouch) {
  std::vector<Rectangle> accepted;
  for (const auto& w : GetParam().windows) accepted.emplace_back(w[0], w[1], w[2], w[3]);
  std::vector<Rectangle> faces;
  groupRectangles(accepted, faces);
  std::vector<std::vector<int>> got;
  for (const Rectangle& f : faces) got.push_back({f.x, f.y, f.width, f.height});
  EXPECT_EQ(got, GetParam().faces);
}

// Windows are one-based, so x 1 with width 20 ends at 20 and touches a window at 21, while one at
// 22 leaves a gap. Merging averages each field and drops the fraction: widths 24 and 29 give 26.
// In running_mean, x goes (1 + 11) / 2 = 6 and then (6 + 16) / 2 = 11, so the result depends on
// the order in which pairs are merged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grouping,
    ::testing::Values(
        GroupingCase{"touching", {{1, 1, 20, 20}, {21, 1, 20, 20}}, {{11, 1, 20, 20}}},
        GroupingCase{"apart", {{1, 1, 20, 20}, {22, 1, 20, 20}}, {{1, 1, 20, 20}, {22, 1, 20, 20}}},
        GroupingCase{"rounded_down", {{1, 1, 24, 24}, {2, 2, 29, 29}}, {{1, 1, 26, 26}}},
        // C touches only the box merged from A and B; the result is a running
        // mean of pairs (11), not the group's mean (9).
        GroupingCase{"running_mean", {{1, 1, 10, 10}, {11, 1, 10, 10}, {16, 1, 10, 10}},
                     {{11, 1, 10, 10}}},
        GroupingCase{"none", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(HaarDABDetector, FindsAContrastEdgeAndKeepsWhatTheListHeld) {
  // Dark left half, bright right half of a 20 x 20 block on a flat picture.
  const int size = 60;
  std::vector<int> pixels(size * size, 100);
  for (int y = 20; y < 40; ++y)
    for (int x = 20; x < 40; ++x) pixels[y * size + x] = x < 30 ? 10 : 250;
  auto image = fixtures::greyImage(size, size, pixels);

  TempFile file(cascadeFile(stage(kLeftRightEdge, 0.5), 20, 20, "Edge", "Test"));
  HaarDABDetector detector(file.path.c_str());
  ASSERT_TRUE(detector.hasCascade()) << detector.loadError();
  EXPECT_STREQ(detector.name(), "Edge_Test");

  // A face already in the list must neither be cleared nor merged with the new one, so detect has
  // to group its own windows apart from it.
  std::vector<Rectangle> faces(1, Rectangle(7, 7, 7, 7));
  detector.detect(image.get(), faces);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].x, 7);
  // Only windows on the block itself pass a threshold this high.
  const Rectangle& face = faces[1];
  // The block starts at index 20 of the zero-based pixel array, which is 21 in the detector's
  // one-based coordinates.
  EXPECT_EQ(std::vector<int>({face.x, face.y, face.width, face.height}),
            std::vector<int>({21, 21, 20, 20}));

  // A flat picture has no edge: nothing is appended.
  auto flat = flatImage(size, size);
  detector.detect(flat.get(), faces);
  EXPECT_EQ(faces.size(), 2u);
}

struct BadCascade {
  const char* name;
  std::string contents;
  // Text that cannot be read to its end words, bad numbers included, is reported with "ends"; the
  // other reasons come from checks on sizes and contents.
  const char* reason;  // a word the report must contain
};

void PrintTo(const BadCascade& c, std::ostream* os) { *os << c.name; }

class BadCascadeFile : public ::testing::TestWithParam<BadCascade> {};

// A failed load must leave an object that can still be used: no rectangles in the detector, none
// left in the global registry, and a detect call that adds nothing.
TEST_P(BadCascadeFile, LeavesNoCascadeAndSaysWhy) {
  TempFile file(GetParam().contents);
  HaarDABDetector detector(file.path.c_str());
  EXPECT_FALSE(detector.hasCascade());
  EXPECT_NE(detector.loadError().find(file.path), std::string::npos) << detector.loadError();
  EXPECT_NE(detector.loadError().find(GetParam().reason), std::string::npos) << detector.loadError();
  EXPECT_TRUE(detector.rectangles.empty());
  EXPECT_TRUE(rectangleRegistry.empty());

  auto image = flatImage(40, 40);
  std::vector<Rectangle> faces;
  detector.detect(image.get(), faces);
  EXPECT_TRUE(faces.empty());
}

// A valid left half for a 20 x 20 window, so that cases with a second rectangle fail because of
// that one or the polarity.
const std::string kGoodRect = "1 1 10 20 -1";

// A feature needs at least two rectangles, each inside the base window. In outside_right the last
// column is 12 + 10 - 1 = 21, one too many for a width of 20, and in outside_top y is 0 although
// rows start at 1. The huge rectangle would overflow an int if its x and width were simply added.
// The case no_feature shows a check beyond the tree reader's own, which accepts a weak element
// without a feature.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCascadeFile,
    ::testing::Values(
        BadCascade{"empty", "", "ends"},
        BadCascade{"truncated", cascadeFile(stage(kLeftRightEdge, 0)).substr(0, 150), "ends"},
        BadCascade{"no_closing_root", "<Vistamorra> a A b c B d e 20 f g 20 h <strongier> </strongier>", "ends"},
        BadCascade{"one_rectangle", cascadeFile(stage(weak({kGoodRect}, 0, 1, 1), 0)), "rectangle(s)"},
        BadCascade{"no_rectangles", cascadeFile(stage(weak({}, 0, 1, 1), 0)), "rectangle(s)"},
        BadCascade{"no_feature",
                   cascadeFile("<strongier> <weakier> <alpha> 1 </alpha> </weakier> </strongier>"),
                   "no feature"},
        BadCascade{"outside_right", cascadeFile(stage(weak({kGoodRect, "12 1 10 20 1"}, 0, 1, 1), 0)),
                   "inside"},
        BadCascade{"outside_top", cascadeFile(stage(weak({kGoodRect, "1 0 10 20 1"}, 0, 1, 1), 0)),
                   "inside"},
        BadCascade{"zero_width", cascadeFile(stage(weak({kGoodRect, "5 5 0 3 1"}, 0, 1, 1), 0)),
                   "inside"},
        BadCascade{"huge_rectangle",
                   cascadeFile(stage(weak({kGoodRect, "2147483647 1 2147483647 1 1"}, 0, 1, 1), 0)),
                   "inside"},
        BadCascade{"window_zero", cascadeFile("", 0, 20), "base window"},
        BadCascade{"window_negative", cascadeFile(stage(kLeftRightEdge, 0), 20, -3), "base window"},
        BadCascade{"nan_threshold", cascadeFile("<strongier> <threshold> nan </threshold> </strongier>"), "ends"},
        BadCascade{"infinite_alpha",
                   cascadeFile(stage("<weakier> <alpha> inf </alpha> </weakier>", 0)), "ends"},
        BadCascade{"overflowing_threshold", cascadeFile("<threshold> 1e999 </threshold>"), "ends"},
        BadCascade{"overflowing_int", cascadeFile(stage(weak({kGoodRect, "99999999999 1 1 1 1"}, 0, 1, 1), 0)), "ends"},
        BadCascade{"too_many_stages", cascadeFile([] {
                     std::string stages;
                     // Runs up to and including the bound, which makes one stage too many.
                     for (int s = 0; s <= kMaxCascadeStages; ++s) stages += "<strongier> </strongier> ";
                     return stages;
                   }()),
                   "more than 1000 stages"},
        BadCascade{"polarity_two", cascadeFile(stage(weak({kGoodRect, "11 1 10 20 1"}, 0, 1, 2), 0)),
                   "ends"}),
    [](const auto& info) { return info.param.name; });

TEST(HaarDABDetector, MissingFileIsReportedAndLeavesNoCascade) {
  AssertRecorder recorder;
  HaarDABDetector detector("/nonexistent/folder/cascade.xml");
  EXPECT_FALSE(detector.hasCascade());
  ASSERT_EQ(recorder.reports().size(), 1u);
  // The report carries the source text of the asserted condition, so rewording that condition in
  // the detector breaks this check even if the behaviour stays the same.
  EXPECT_EQ(recorder.reports()[0].expression, "!fin.fail()");
  EXPECT_EQ(recorder.reports()[0].source, "src/Detector.cpp");
  EXPECT_NE(detector.loadError().find("/nonexistent/folder/cascade.xml"), std::string::npos);
}

// A wrong root word is only reported; loading goes on. The header is read by position: the second
// and fifth words after the root form the name, the eighth and eleventh are the window's width and
// height, and the single letters are fillers.
TEST(HaarDABDetector, ForeignRootWordIsReportedThenReadAsUsual) {
  AssertRecorder recorder;
  TempFile file("<Cascade> a Near b c Miss d e 20 f g 20 h " + stage(kLeftRightEdge, 0) + "</Vistamorra>");
  HaarDABDetector detector(file.path.c_str());
  ASSERT_EQ(recorder.reports().size(), 1u);
  EXPECT_EQ(recorder.reports()[0].expression, "str.find(\"Vistamorra\")!=std::string::npos");
  EXPECT_TRUE(detector.hasCascade());
  EXPECT_STREQ(detector.name(), "Near_Miss");
}

// The root word is searched for the name, so text around it, such as a version, does no harm.
// Different numbers for width and height show that the two are not swapped.
TEST(HaarDABDetector, AnyRootWordContainingTheNameIsAccepted) {
  AssertRecorder recorder;
  TempFile file("xx<Vistamorra-1.1>yy a P b c Q d e 24 f g 20 h </Vistamorra>");
  HaarDABDetector detector(file.path.c_str());
  EXPECT_TRUE(recorder.reports().empty());
  EXPECT_TRUE(detector.hasCascade());
  EXPECT_EQ(detector.getWindowWidth(), 24);
  EXPECT_EQ(detector.getWindowHeight(), 20);
}

TEST(HaarDABDetector, SecondFeatureOfAWeakElementReplacesTheFirst) {
  const std::string body =
      "<strongier> <weakier> <feature> <rectangle> 1 1 2 2 -1 </rectangle> <rectangle> 3 3 2 2 1 "
      "</rectangle> </feature> <feature> <rectangle> 1 1 10 20 -1 </rectangle> <rectangle> 11 1 10 "
      "20 1 </rectangle> </feature> </weakier> </strongier>";
  TempFile file(cascadeFile(body));
  HaarDABDetector detector(file.path.c_str());
  ASSERT_TRUE(detector.hasCascade()) << detector.loadError();
  const UprightHaarFeature& kept = *detector.cascade->strongiers[0]->weakiers[0]->feature;
  EXPECT_EQ(kept.rectangles[0]->width, 10);
  // The rectangles of the replaced feature must also leave the detector's list. Otherwise it would
  // hold four entries, two of them belonging to a feature the cascade no longer uses, and a
  // rescale would go through those as well.
  ASSERT_EQ(detector.rectangles.size(), 2u);
  EXPECT_EQ(detector.rectangles[0], kept.rectangles[0]);
  EXPECT_EQ(detector.rectangles[1], kept.rectangles[1]);
}

TEST(HaarDABDetector, GivesUpOnACascadeThatAcceptsEverything) {
  // No stages: every window is accepted, far more than grouping can take.
  TempFile file(cascadeFile(""));
  HaarDABDetector detector(file.path.c_str());
  // At the first scale alone there are 280 x 280 = 78400 windows. Detection then gives up, leaves
  // the caller's list as it was and explains itself in detectError.
  auto image = flatImage(300, 300);
  std::vector<Rectangle> faces(1, Rectangle(1, 1, 5, 5));
  detector.detect(image.get(), faces);
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_NE(detector.detectError().find("accepted"), std::string::npos);

  // The scales give 400 + 256 + 36 + 9 = 701 windows, which merge into one face. The same detector
  // is used again to show that a successful run clears the earlier error.
  auto small = flatImage(40, 40);
  detector.detect(small.get(), faces);
  EXPECT_EQ(faces.size(), 2u);  // a few hundred windows still group
  EXPECT_EQ(detector.detectError(), "");
}

TEST(HaarDABDetector, DetectRescalesTheCascadesRectangles) {
  TempFile file(cascadeFile(stage(kLeftRightEdge, 0)));
  HaarDABDetector detector(file.path.c_str());
  auto image = flatImage(45, 45);  // scales 1 to 1.728 (maxScale 2)
  std::vector<Rectangle> faces;
  detector.detect(image.get(), faces);
  // (11, 1, 10, 20) at 1.728: x' 17, y' 0, w' 17, h' 34.
  const Rectangle& right = *detector.rectangles[1];
  EXPECT_EQ(right.offsetTopLeft, 17);
  // Table rows have 45 + 1 = 46 entries, so the corner lies 34 rows down and 17 + 17 columns
  // across, at 1598.
  EXPECT_EQ(right.offsetBottomRight, 34 * 46 + 17 + 17);
  EXPECT_EQ(right.area, 17.0 * 34.0);
}

}  // namespace
