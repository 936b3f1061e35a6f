/*
 * Tests the face finder from pixel bytes to results: grey conversion, frame drawing, detection
 * with its options, and the shared list of finders. Small pictures are built in memory, and pixels
 * are read and written as one whole byte buffer, so a test can compare everything before and after
 * a call. Detection runs on small fixture cascades and on a drawn block whose position is known,
 * which lets the tests expect exact coordinates and scores. Tests that need other files write them
 * to the temporary directory or beside the program and remove them afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vistamorra/finder/Finder.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = VISTAMORRA_FIXTURES;

Picture makePicture(int width, int height, int bpp) {
  Picture picture;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(picture.create(width, height, bpp));
  return picture;
}

std::vector<unsigned char> rows(const Picture& picture) {
  // With a count of 0 and no buffer the call returns the size in bytes, which sizes the vector for
  // the real read below.
  std::vector<unsigned char> bytes(picture.getBitmapBits(0, nullptr));
  picture.getBitmapBits(static_cast<long>(bytes.size()), bytes.data());
  return bytes;
}

// Reads the whole buffer, patches one pixel and writes everything back, so the other pixels keep
// their values. The pixel's size is taken from the length of bytes, which must therefore match the
// picture's depth.
void setPixel(Picture& picture, int column, int row, const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> all = rows(picture);
  const long rowSize = picture.bytesPerRow();
  // Rows are bytesPerRow() apart, which need not equal width times pixel size.
  std::copy(bytes.begin(), bytes.end(), all.begin() + row * rowSize + column * bytes.size());
  picture.setBitmapBits(static_cast<long>(all.size()), all.data());
}

struct GreyCase {
  const char* name;
  int bpp;
  std::vector<unsigned char> pixel;
  int grey;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class GreyValue : public ::testing::TestWithParam<GreyCase> {};

// One pixel is set in a picture that is otherwise black, and its grey must be the sum of all its
// bytes divided by their number, rounded down. The fourth byte counts too: (10 + 20 + 30 + 255) /
// 4 = 78.
TEST_P(GreyValue, IsTheMeanOfThePixelsBytes) {
  const GreyCase& c = GetParam();
  Picture picture = makePicture(3, 2, c.bpp);
  setPixel(picture, 1, 1, c.pixel);
  std::vector<unsigned char> raster;
  ASSERT_TRUE(makeGreyRaster(picture, raster));
  // The raster has one extra row on top and one extra column on the left, so a 3 by 2 picture
  // needs 4 by 3 cells.
  ASSERT_EQ(raster.size(), 4u * 3u);
  // The border shifts everything by one: picture pixel (1, 1) sits at row 2, column 2 of a raster
  // 4 cells wide.
  EXPECT_EQ(raster[2 * 4 + 2], c.grey);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(raster[i], 0) << "top border";
  for (int j = 0; j < 3; ++j) EXPECT_EQ(raster[j * 4], 0) << "left border";
}

INSTANTIATE_TEST_SUITE_P(Depths, GreyValue,
                         ::testing::Values(GreyCase{"bgr24", 24, {10, 20, 31}, 20},
                                           GreyCase{"bgra32", 32, {10, 20, 30, 255}, 78},
                                           GreyCase{"packed16", 16, {31, 124}, 77}),
                         [](const auto& info) { return info.param.name; });

TEST(GreyValue, EightBitsGoThroughTheColourTable) {
  Picture picture = makePicture(2, 1, 8);
  // Only the third byte is set, so the mean over three colour bytes is 255 / 3 = 85; the fourth
  // byte of the entry is not counted.
  PaletteEntry red{0, 0, 255, 0};
  picture.setColorTable(7, 1, &red);
  setPixel(picture, 0, 0, {7});
  setPixel(picture, 1, 0, {200});  // grey ramp entry 200
  std::vector<unsigned char> raster;
  ASSERT_TRUE(makeGreyRaster(picture, raster));
  EXPECT_EQ(raster[3 + 1], 85);
  EXPECT_EQ(raster[3 + 2], 200);
}

// Rows read in bands on several threads give the raster one thread gives,
// with more rows than bands and with fewer.
TEST(GreyValue, RowsReadOnSeveralThreadsGiveTheSameRaster) {
  for (const int bpp : {8, 24, 32}) {
    for (const int height : {3, 29}) {
      Picture picture = makePicture(37, height, bpp);
      std::vector<unsigned char> bytes(rows(picture).size());
      // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
      // is 36. A band read from the wrong row would then show up as a difference.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + i / 7);
      picture.setBitmapBits(static_cast<long>(bytes.size()), bytes.data());
      std::vector<unsigned char> one, many;
      ASSERT_TRUE(makeGreyRaster(picture, one, 1));
      ASSERT_TRUE(makeGreyRaster(picture, many, 3));
      EXPECT_EQ(many, one) << bpp << " bits, " << height << " rows";
    }
  }
}

TEST(Frames, RunAlongTheTopLeftEdgesAndJustOutsideTheOthers) {
  Picture picture = makePicture(5, 4, 24);
  std::vector<unsigned char> white(rows(picture).size(), 255);
  picture.setBitmapBits(static_cast<long>(white.size()), white.data());
  // The face is x 0, y 0, width 3, height 2, score 1. Its right edge is drawn at x = 0 + 3 and its
  // bottom edge at y = 0 + 2, one pixel outside the face.
  drawDetections(picture, std::vector<Face>{{0, 0, 3, 2, 1}});

  const std::vector<std::pair<int, int>> framed = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 2},
                                                   {2, 2}, {0, 1}, {3, 0}, {3, 1}};
  const std::vector<unsigned char> after = rows(picture);
  const long rowSize = picture.bytesPerRow();
  int black = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) {
      const unsigned char* p = &after[r * rowSize + c * 3];
      const bool isFramed = std::find(framed.begin(), framed.end(), std::make_pair(c, r)) != framed.end();
      EXPECT_EQ(p[0] == 0 && p[1] == 0 && p[2] == 0, isFramed) << c << "," << r;
      if (p[0] == 0) ++black;
    }
  EXPECT_EQ(black, 9);  // the far corner (3, 2) is left alone
}

// Detector results are 1-based: grey pixel (2, 2) is picture pixel (1, 1).
TEST(Frames, TakeColourTableEntryZeroAtEightBits) {
  Picture picture = makePicture(4, 4, 8);
  std::vector<unsigned char> bytes(rows(picture).size(), 9);
  picture.setBitmapBits(static_cast<long>(bytes.size()), bytes.data());
  // After the shift to (1, 1) a face of one pixel has its top and left edges on that pixel, its
  // right edge at (2, 1) and its bottom edge at (1, 2). The corner (2, 2) stays 9.
  drawDetections(picture, {MOLBRIC::Rectangle(2, 2, 1, 1)});
  const std::vector<unsigned char> after = rows(picture);
  const long rowSize = picture.bytesPerRow();
  EXPECT_EQ(after[1 * rowSize + 1], 0);
  EXPECT_EQ(after[1 * rowSize + 2], 0);
  EXPECT_EQ(after[2 * rowSize + 2], 9);
}

// A flat picture with a dark-left, bright-right block that the test cascades find.
Picture pictureWithEdge(int bpp) {
  Picture picture = makePicture(60, 50, bpp);
  const int bytes = bpp / 8;
  std::vector<unsigned char> all = rows(picture);
  const long rowSize = picture.bytesPerRow();
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 60; ++c) {
      unsigned char grey = 100;
      if (r >= 15 && r < 35 && c >= 20 && c < 40) grey = c < 30 ? 10 : 250;
      std::fill_n(&all[r * rowSize + c * bytes], bytes, grey);
    }
  picture.setBitmapBits(static_cast<long>(all.size()), all.data());
  return picture;
}

TEST(HaarDABFinder, DetectsInPicturePixelsWithoutDrawingAndFindFramesTheSame) {
  HaarDABFinder finder((kFixtures + "/tiny-cascade.xml").c_str());
  ASSERT_TRUE(finder.canRun()) << finder.loadError();
  EXPECT_STREQ(finder.name(), "Edge_Cascade");
  for (int bpp : {8, 24, 32}) {
    Picture picture = pictureWithEdge(bpp);
    const std::vector<unsigned char> before = rows(picture);
    std::vector<Face> faces;
    ASSERT_TRUE(finder.detect(picture, faces)) << finder.lastError();
    ASSERT_EQ(faces.size(), 1u) << bpp;
    EXPECT_EQ(std::vector<int>({faces[0].x, faces[0].y, faces[0].width, faces[0].height}),
              std::vector<int>({20, 15, 20, 20}));
    // detect() only reports; find() below detects again, draws the frames into the picture and
    // returns their number.
    EXPECT_EQ(rows(picture), before) << "detection draws nothing";

    ASSERT_EQ(finder.find(picture), 1) << bpp;
    // The frame's top-left pixel (20, 15) is black; the far corner keeps its value.
    const std::vector<unsigned char> after = rows(picture);
    const long rowSize = picture.bytesPerRow();
    const int bytes = bpp / 8;
    EXPECT_EQ(after[15 * rowSize + 20 * bytes], 0);
    EXPECT_EQ(after[35 * rowSize + 40 * bytes], 100);
  }
}

// The test cascade's stage as a vote model file: its threshold moved by
// offset, with minNeighbours.
std::string voteModelFile(double offset, int minNeighbours) {
  MOLBRIC::VoteModel model;
  model.windowWidth = model.windowHeight = 20;
  model.minNeighbours = minNeighbours;
  MOLBRIC::ModelStump edge;
  // Two halves, each 10 wide and 20 high, fill the 20 by 20 window. With weights -1 and 1 the
  // feature is the right half minus the left, which is large on a dark-left, bright-right edge.
  const int boxes[2][4] = {{1, 1, 10, 20}, {11, 1, 10, 20}};
  std::copy(&boxes[0][0], &boxes[0][0] + 8, &edge.rectangles[0][0]);
  edge.weights[0] = -1;
  edge.weights[1] = 1;
  edge.threshold = 380;
  edge.alpha = 1;
  edge.polarity = false;
  // The only stump adds at most its alpha of 1, so a stage at 0.5 can be passed, while an offset
  // of 0.6 puts it at 1.1, out of reach.
  model.stages.push_back({0.5 + offset, {edge}});
  // Process id, offset and vote are all in the name, so the two models of one test and parallel
  // runs don't overwrite each other. The caller removes the file.
  const fs::path path = fs::temp_directory_path() / ("vistamorra-vote-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(offset) + "-" + std::to_string(minNeighbours) +
                                                     ".vote");
  std::ofstream out(path);
  MOLBRIC::writeVoteModel(out, model);
  return path.string();
}

TEST(HaarDABFinder, OptionsChooseTheGroupingItsVoteAndTheFaceSizesTried) {
  using MOLBRIC::GroupingRule;
  const std::string plain = kFixtures + "/tiny-cascade.xml";
  const std::string votesThree = voteModelFile(0, 3);
  const std::string raisesStages = voteModelFile(0.6, 0);
  // A minNeighbours of -1 leaves the vote to the loaded model, and a width of 0 sets no limit on
  // that side.
  auto options = [](GroupingRule rule, int minNeighbours, int minWidth = 0, int maxWidth = 0) {
    DetectOptions o;
    o.grouping = rule;
    o.minNeighbours = minNeighbours;
    o.windowWidths = {minWidth, maxWidth};
    return o;
  };
  auto offset = [](DetectOptions o, double stageOffset) {
    o.stageOffset = stageOffset;
    return o;
  };
  struct Case {
    const char* name;
    std::string voteModel;  // empty: none
    DetectOptions options;
    size_t faces;
  };
  // The desktop's scan accepts three windows of the edge, all at (20, 15),
  // 20 wide: one face of score 3. The vote's scan accepts two there and, in
  // the mirror image, two on either side where the background meets the
  // dark and the bright half: three faces of score 2, at x 10, 20 and 30.
  const Case cases[] = {
      {"touching", "", DetectOptions(), 1},
      {"vote of more than one", "", options(GroupingRule::Neighbours, 1), 3},
      {"vote of more than two", "", options(GroupingRule::Neighbours, 2), 0},
      {"the model's vote of three", votesThree, options(GroupingRule::Neighbours, -1), 0},
      {"the caller's vote over the model's", votesThree, options(GroupingRule::Neighbours, 1), 3},
      {"the model's thresholds under the vote", raisesStages, options(GroupingRule::Neighbours, -1), 0},
      {"the cascade's thresholds when touching", raisesStages, DetectOptions(), 1},
      {"the caller's stage offset moves the model's", raisesStages, offset(options(GroupingRule::Neighbours, -1), -0.6), 3},
      {"the caller's stage offset when touching", "", offset(DetectOptions(), 0.6), 0},
      {"faces of 21 pixels and more", "", options(GroupingRule::Touching, -1, 21), 0},
      {"faces of at most 20 pixels", "", options(GroupingRule::Touching, -1, 0, 20), 1},
      {"the vote's faces of 21 pixels and more", "", options(GroupingRule::Neighbours, 1, 21), 0},
  };
  const Picture picture = pictureWithEdge(24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new finder for each case, so a vote model loaded by one case can't affect the next.
    HaarDABFinder finder(plain.c_str());
    ASSERT_TRUE(finder.canRun()) << finder.loadError();
    std::string why;
    if (!c.voteModel.empty()) {
      ASSERT_TRUE(finder.loadVoteModel(c.voteModel, why)) << why;
    }
    std::vector<Face> faces;
    ASSERT_TRUE(finder.detect(picture, faces, c.options)) << finder.lastError();
    ASSERT_EQ(faces.size(), c.faces);
    const bool vote = c.options.grouping == GroupingRule::Neighbours;
    for (size_t k = 0; k < faces.size(); ++k) {
      // The faces must also come in this order, from left to right: k = 0, 1, 2 gives x = 10, 20,
      // 30.
      const int x = vote ? 10 + 10 * static_cast<int>(k) : 20;
      EXPECT_EQ(std::vector<int>({faces[k].x, faces[k].y, faces[k].width, faces[k].height, faces[k].score}),
                std::vector<int>({x, 15, 20, 20, vote ? 2 : 3}));
    }
  }
  fs::remove(votesThree);
  fs::remove(raisesStages);
}

TEST(HaarDABFinder, CannotRunBelowEightBitsOrWithoutAPicture) {
  HaarDABFinder finder((kFixtures + "/tiny-cascade.xml").c_str());
  for (int bpp : {1, 4}) {
    Picture picture = makePicture(40, 40, bpp);
    const std::vector<unsigned char> before = rows(picture);
    // -1 means the search could not run, as opposed to 0 for a search that found no face.
    EXPECT_EQ(finder.find(picture), -1);
    EXPECT_EQ(rows(picture), before);
    EXPECT_NE(finder.lastError().find(std::to_string(bpp) + " bits per pixel"), std::string::npos);
    // Starts with a stale entry, to show that a failed detect() empties the list rather than
    // leaving old faces in it.
    std::vector<Face> faces{Face{}};
    EXPECT_FALSE(finder.detect(picture, faces));
    EXPECT_TRUE(faces.empty());
    EXPECT_NE(finder.lastError().find(std::to_string(bpp) + " bits per pixel"), std::string::npos);
  }
  Picture empty;
  EXPECT_EQ(finder.find(empty), -1);
  std::vector<Face> faces;
  EXPECT_FALSE(finder.detect(empty, faces));
  EXPECT_FALSE(finder.lastError().empty());
}

TEST(HaarDABFinder, FindsNothingOnAFlatPictureOrWithoutACascade) {
  HaarDABFinder good((kFixtures + "/tiny-cascade.xml").c_str());
  HaarDABFinder broken("/nonexistent/cascade.xml");
  EXPECT_FALSE(broken.canRun());
  EXPECT_NE(broken.loadError().find("/nonexistent/cascade.xml"), std::string::npos);
  Picture flat = makePicture(50, 50, 24);
  const std::vector<unsigned char> before = rows(flat);
  EXPECT_EQ(good.find(flat), 0);
  EXPECT_EQ(rows(flat), before);
  Picture edge = pictureWithEdge(24);
  const std::vector<unsigned char> edgeBefore = rows(edge);
  // Without a cascade the result is 0 faces, not -1, even on a picture where the good cascade
  // finds one; the reason is kept in loadError().
  EXPECT_EQ(broken.find(edge), 0);
  EXPECT_EQ(rows(edge), edgeBefore);
}

TEST(GreyImage, RefusesPicturesTooLargeForMemory) {
  EXPECT_TRUE(greyImageFits(1024, 1024));
  EXPECT_TRUE(greyImageFits(7000, 7000));
  EXPECT_FALSE(greyImageFits(8000, 8000));
  // The product is 2^31, one more than a 32-bit int can hold, so the check must not multiply in
  // int.
  EXPECT_FALSE(greyImageFits(1 << 30, 2));
  EXPECT_FALSE(greyImageFits(0, 10));
}

// Runs a test body in a fresh working directory holding plugin/ cascades.
class FinderListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change of directory, since TearDown must leave the folder before deleting
    // it.
    saved = fs::current_path();
    folder = fs::temp_directory_path() / ("vistamorra-finders-" + std::to_string(getpid()));
    fs::create_directories(folder / "plugin");
    fs::copy_file(kFixtures + "/tiny-cascade.xml", folder / "plugin/HaarDAB_Cascade_MIT.xml");
    fs::copy_file(kFixtures + "/tiny-monolithic.xml", folder / "plugin/HaarDAB_MIT.xml");
    fs::current_path(folder);
  }
  void TearDown() override {
    fs::current_path(saved);
    fs::remove_all(folder);
  }
  fs::path saved, folder;
};

// The list is shared: a second call returns the same pointer. destroyFinderList() empties it but
// leaves the list object itself to be deleted by the caller, after which finderList() must build a
// fresh one that works.
TEST_F(FinderListTest, HoldsTheTwoFindersInMenuOrderUntilDestroyed) {
  FinderList* list = finderList();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_STREQ((*list)[0]->name(), "Edge_Cascade");
  EXPECT_STREQ((*list)[1]->name(), "Edge_Single");
  EXPECT_EQ(finderList(), list);

  destroyFinderList(list);
  EXPECT_TRUE(list->empty());
  delete list;
  FinderList* again = finderList();
  EXPECT_EQ(again->size(), 2u);
  Picture picture = pictureWithEdge(24);
  EXPECT_EQ((*again)[1]->find(picture), 1);
  destroyFinderList(again);
  delete again;
}

TEST_F(FinderListTest, CascadesAreFoundBesideTheProgramWhenNotInTheWorkingDirectory) {
  fs::remove_all(folder / "plugin");
  // With no file in either place the path comes back unchanged. This needs the program's own
  // directory to have no such cascade yet, which is why the test removes the folder at its end.
  EXPECT_EQ(resolveCascadePath("./plugin/HaarDAB_MIT.xml"), "./plugin/HaarDAB_MIT.xml");
  // The Linux link to the running executable gives the program's directory, whatever the working
  // directory is.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "plugin";
  fs::create_directories(beside);
  fs::copy_file(kFixtures + "/tiny-monolithic.xml", beside / "HaarDAB_MIT.xml",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(resolveCascadePath("./plugin/HaarDAB_MIT.xml"), (beside / "HaarDAB_MIT.xml").string());
  fs::remove_all(beside);
}

}  // namespace
