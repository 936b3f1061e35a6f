// Running a finder from its menu item, and the two filters.

#include <QRegularExpression>
#include <QScrollBar>

#include "vistamorra/finder/Anonymise.h"
#include "MainFrame.h"
#include "vistamorra/finder/PictureFilters.h"
#include "Resource.h"
#include "ShellFixture.h"
#include "VistamorraApp.h"
#include "VistamorraView.h"

namespace {

// The first group admits a minus sign because a finder that cannot run reports -1 in place of a
// count. The line feed is part of the report's text.
const QRegularExpression kReport(QStringLiteral("^(-?\\d+) Face Found in (\\d+) ms\\n$"));

// True when all bytes of a pixel are 0; an empty vector also counts as black.
bool isBlack(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// Sizes the vector from the picture first, so getColorTable() has room for the whole table.
std::vector<PaletteEntry> colourTable(const Picture& picture) {
  std::vector<PaletteEntry> table(picture.colorTableSize());
  picture.getColorTable(0, static_cast<int>(table.size()), table.data());
  return table;
}

}  // namespace

TEST_F(ShellTest, FinderMarksTheFaceAndReportsCountAndTime) {
  start();
  // With a 4 x 4 window, a 5 x 5 picture has room for exactly one window, at
  // its top-left corner, and a finder that accepts every window frames it.
  view().picture() = makePicture(5, 5, 24, 255);
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST));

  const QRegularExpressionMatch report = kReport.match(statusText());
  ASSERT_TRUE(report.hasMatch()) << statusText().toStdString();
  EXPECT_EQ(report.captured(1), "1");
  // A generous limit that checks the time is plausible without depending on the speed of the
  // machine.
  EXPECT_LT(report.captured(2).toInt(), 5000);
  EXPECT_EQ(takeMessages(), QStringList{statusText()}) << "the same text in a message box";

  int framed = 0;
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 5; ++column) {
      // The frame of the 4 x 4 window at 0,0 has its right and bottom lines at offset 4, so it
      // spans five pixels. Pixel 4,4, where those two lines would meet, stays unmarked.
      const bool onFrame = row == 0 || column == 0 || (row == 4 && column < 4) ||
                           (column == 4 && row < 4);
      EXPECT_EQ(isBlack(pixelBytes(view().picture(), column, row)), onFrame)
          << column << "," << row;
      framed += onFrame;
    }
  }
  // Five in the top row, four more in the left column, three more in the bottom row and three more
  // in the right column make 15.
  EXPECT_EQ(framed, 15);
  // The screen shows the marks at once.
  const QImage shown = grabView();
  EXPECT_EQ(shown.pixel(0, 2), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(2, 2), qRgb(255, 255, 255));
}

TEST_F(ShellTest, FinderThatFindsNothingOrCannotRunSaysSoTheSameWay) {
  start();
  view().picture() = makePicture(9, 9, 24, 180);
  // The second finder rejects every window, so the report has the same form with a count of 0 and
  // no frame is drawn.
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST + 1));
  EXPECT_TRUE(statusText().startsWith("0 Face Found in ")) << statusText().toStdString();
  EXPECT_EQ(pixelRows(view().picture()), pixelRows(makePicture(9, 9, 24, 180)));

  // Below 8 bits a pixel there is no grey image to search.
  view().picture() = makePicture(9, 9, 4);
  // execute() tells that the command ran, not that the finder succeeded. The failure shows up in
  // the report as -1.
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST));
  const QRegularExpressionMatch report = kReport.match(statusText());
  ASSERT_TRUE(report.hasMatch()) << statusText().toStdString();
  EXPECT_EQ(report.captured(1), "-1");
  // One message box from each of the two runs, since neither was taken in between.
  EXPECT_EQ(takeMessages().size(), 2);
}

TEST_F(ShellTest, PixelateFacesWorksOnTheFacesOfTheLastRunOnly) {
  // The first finder is to find dark-to-bright edges and the second to find nothing, so one
  // picture gives both a run with a face and a run without.
  useCascades(kFindDarkLeftBrightRight, kRejectEveryWindow);
  start();
  EXPECT_FALSE(isEnabled(ID_PIXELATE_FACES)) << "no picture";
  const Picture original = pictureWithEdgeAt(120, 90, 50, 30);
  // save() returns a number that is negative on failure, hence the comparison with 0.
  ASSERT_TRUE(original.save(pathOf("edge.bmp").toStdString()) >= 0);
  openThroughDialog(pathOf("edge.bmp"));
  EXPECT_FALSE(isEnabled(ID_PIXELATE_FACES)) << "no finder has run";
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST + 1));
  EXPECT_FALSE(isEnabled(ID_PIXELATE_FACES)) << "the last run found nothing";

  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST));
  ASSERT_TRUE(statusText().startsWith("1 Face Found")) << statusText().toStdString();
  ASSERT_TRUE(isEnabled(ID_PIXELATE_FACES));
  // The command line's pixelation of the same faces, on the framed picture.
  std::vector<Face> faces;
  auto* finder = dynamic_cast<HaarDABFinder*>(view().finders()[0]);
  ASSERT_NE(finder, nullptr);
  // Detection is repeated on the original because the view's picture already carries the black
  // frame, which could change what the cascade finds.
  ASSERT_TRUE(finder->detect(original, faces));
  ASSERT_EQ(faces.size(), 1u);
  // Copied before the command runs, so the expected picture starts from the same framed pixels as
  // the view's.
  Picture expected = view().picture();
  ASSERT_TRUE(pixelateFaces(expected, faces));
  // Makes sure pixelation changes something here; otherwise the comparison after the command would
  // pass even if the command did nothing.
  ASSERT_NE(pixelRows(expected), pixelRows(view().picture()));

  EXPECT_TRUE(frame().commands().execute(ID_PIXELATE_FACES));
  EXPECT_EQ(pixelRows(view().picture()), pixelRows(expected));
  // The pixelated area is larger than the face itself. Its position depends on the picture size
  // passed in, 120 x 90.
  const Face grown = grownFaceBox(faces[0], 120, 90);
  const QImage shown = grabView();
  EXPECT_EQ(shown.pixel(grown.x, grown.y), shown.pixel(grown.x + 1, grown.y + 1))
      << "the screen shows one colour a block";
  EXPECT_EQ(pixelBytes(view().picture(), 0, 0), std::vector<uint8_t>({100, 100, 100}))
      << "outside the grown box nothing changes";

  // Saved, the copy holds the pixelated faces.
  dialogs->answerNextSave(FileDialogChoice{pathOf("shared.bmp"), 1});
  EXPECT_TRUE(frame().commands().execute(ID_FILE_SAVE));
  Picture saved;
  // Loading the copy again checks what reached the disk, not the picture still in memory.
  ASSERT_GE(saved.load(pathOf("shared.bmp").toStdString()), 0);
  EXPECT_EQ(pixelRows(saved), pixelRows(expected));

  // Another picture: the faces were found in the one before.
  openThroughDialog(pathOf("edge.bmp"));
  // Reopening the same file is enough to forget the faces: they belong to the loaded picture, not
  // to its name.
  EXPECT_FALSE(isEnabled(ID_PIXELATE_FACES));
  EXPECT_TRUE(view().lastFaces().empty());
}

// One position of the edge, and whether running the finder from scroll position 0,0 has to move
// the view to show the face.
struct FaceOutOfViewCase {
  const char* name;
  int x, y;            // where the face is in a 1000 x 1000 picture
  bool scrollsToIt;
};

void PrintTo(const FaceOutOfViewCase& c, std::ostream* os) { *os << c.name; }

class FaceOutOfView : public ShellTest, public ::testing::WithParamInterface<FaceOutOfViewCase> {};

TEST_P(FaceOutOfView, TheFirstFaceIsShownWhenNoFaceShows) {
  const FaceOutOfViewCase c = GetParam();
  useCascades(kFindDarkLeftBrightRight, kRejectEveryWindow);
  start();
  ASSERT_TRUE(pictureWithEdgeAt(1000, 1000, c.x, c.y).save(pathOf("big.bmp").toStdString()) >= 0);
  openThroughDialog(pathOf("big.bmp"));
  // With a viewport under 900 pixels each way, an edge at 950 or 960 starts out of view. On a
  // larger viewport the scrolling cases would prove nothing.
  ASSERT_LT(view().viewport()->width(), 900) << "the test needs a picture larger than the view";
  ASSERT_LT(view().viewport()->height(), 900);
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST));
  ASSERT_FALSE(view().lastFaces().empty()) << statusText().toStdString();
  const Face& face = view().lastFaces().front();

  // The scroll values are the picture coordinates of the viewport's top-left pixel, so taking them
  // away from a picture position gives the screen position.
  const QPoint position(view().horizontalScrollBar()->value(), view().verticalScrollBar()->value());
  if (!c.scrollsToIt) {
    EXPECT_EQ(position, QPoint(0, 0)) << "a face in view: the view stays";
    return;
  }
  // The whole face has to be inside the visible part, not merely its corner.
  const QRect shown(position, view().viewport()->size());
  EXPECT_TRUE(shown.contains(QRect(face.x, face.y, face.width, face.height)))
      << "face at " << face.x << "," << face.y << ", view at " << position.x() << ","
      << position.y();
  // The screen shows the framed face: its top-left pixel is black.
  EXPECT_EQ(grabView().pixel(face.x - position.x(), face.y - position.y()), qRgb(0, 0, 0));
}

// The far_right place is near the top, so the view needs to move sideways for it, while
// bottom_right needs both directions. The names become part of the test names and may hold
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Places, FaceOutOfView,
                         ::testing::Values(FaceOutOfViewCase{"in_view", 40, 40, false},
                                           FaceOutOfViewCase{"bottom_right", 960, 950, true},
                                           FaceOutOfViewCase{"far_right", 950, 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, FinderNumbersBeyondTheListAreNotTheViews) {
  start();
  view().picture() = makePicture(5, 5, 24, 1);
  // The tests run with two finders, at ID_FINDER_FIRST and the number after it, so + 2 is the
  // first number past the list. No action exists for it and no target takes it, and the status bar
  // keeps its first text.
  EXPECT_EQ(frame().commands().find(ID_FINDER_FIRST + 2), nullptr);
  EXPECT_FALSE(frame().commands().dispatch(ID_FINDER_FIRST + 2));
  EXPECT_EQ(statusText(), "Ready");
}

TEST_F(ShellTest, LargePictureScrollsAndIsNeverCoveredByBlack) {
  start();
  // Dark grey, with a green top-left and a red bottom-right corner.
  QImage scene(1500, 1200, QImage::Format_RGB32);
  scene.fill(qRgb(0x40, 0x40, 0x40));
  // Marks a 10 x 10 square in each of two opposite corners, so that both ends of the scrolling
  // range can be recognised.
  for (int d = 0; d < 10; ++d) {
    for (int e = 0; e < 10; ++e) {
      scene.setPixel(d, e, qRgb(0, 255, 0));
      scene.setPixel(1499 - d, 1199 - e, qRgb(255, 0, 0));
    }
  }
  ASSERT_TRUE(scene.save(pathOf("big.png")));
  openThroughDialog(pathOf("big.png"));
  EXPECT_EQ(takeMessages().size(), 1) << "too large for the finders, shown all the same";

  QScrollBar* horizontal = view().horizontalScrollBar();
  QScrollBar* vertical = view().verticalScrollBar();
  // The range ends where the last column of the picture reaches the viewport's right edge: a
  // viewport 600 wide would give 1500 - 600 = 900.
  EXPECT_EQ(horizontal->maximum(), 1500 - view().viewport()->width());
  EXPECT_EQ(vertical->maximum(), 1200 - view().viewport()->height());

  QImage shown = grabView();
  const QPoint lastPixel(shown.width() - 1, shown.height() - 1);
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 255, 0));
  // The far corner of the viewport shows the picture's grey; black there would mean that part of
  // the picture was covered.
  EXPECT_EQ(shown.pixel(lastPixel), qRgb(0x40, 0x40, 0x40));

  horizontal->setValue(horizontal->maximum());
  vertical->setValue(vertical->maximum());
  shown = grabView();
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0x40, 0x40, 0x40));
  // With both bars at their maximum the viewport's last pixel is the picture's 1499,1199, which is
  // red.
  EXPECT_EQ(shown.pixel(lastPixel), qRgb(255, 0, 0));
}

TEST_F(ShellTest, EmptyViewIsBlackAllOver) {
  start();
  const QImage shown = grabView();
  // Stops before pixel() is asked of an image that has none.
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(0, 0, 0));
}

// Average on pixels: every byte of a pixel takes the truncated mean.
struct AverageCase {
  const char* name;
  int bitsPerPixel;
  // The bytes of one pixel as stored, blue first at 24 and 32 bits.
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

void PrintTo(const AverageCase& c, std::ostream* os) { *os << c.name; }

class GraylizeAverage : public ::testing::TestWithParam<AverageCase> {};

TEST_P(GraylizeAverage, GivesEveryByteOfAPixelTheirMean) {
  const AverageCase c = GetParam();
  // All other pixels are 0, and 2,1 is the last pixel of its row, so a loop that stops one short
  // is noticed.
  Picture picture = makePicture(3, 2, c.bitsPerPixel, 0);
  setPixelBytes(picture, 2, 1, c.before);
  graylizeAverage(picture);
  EXPECT_EQ(pixelBytes(picture, 2, 1), c.after);
  // Once the bytes are equal their mean is the same value, so a second run must leave the whole
  // picture as it is.
  const std::vector<uint8_t> once = pixelRows(picture);
  graylizeAverage(picture);
  EXPECT_EQ(pixelRows(picture), once) << "a second run changes nothing";
}

// The sums show the rule: 60 / 3 = 20 and 1 / 3 = 0. At 32 bits the fourth byte counts and is
// overwritten too, 315 / 4 = 78. At 16 bits the two bytes are averaged as bytes, not as colour
// fields: 155 / 2 = 77.
INSTANTIATE_TEST_SUITE_P(
    Depths, GraylizeAverage,
    ::testing::Values(AverageCase{"bgr24", 24, {10, 20, 30}, {20, 20, 20}},
                      AverageCase{"bgr24_rounds_down", 24, {0, 0, 1}, {0, 0, 0}},
                      AverageCase{"bgra32", 32, {10, 20, 30, 255}, {78, 78, 78, 78}},
                      AverageCase{"packed16", 16, {31, 124}, {77, 77}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraylizeAverageTable, GreysTheColourTableAndKeepsIndicesAndReservedBytes) {
  Picture picture = makePicture(4, 2, 8, 3);
  PaletteEntry entries[2] = {{0, 0, 255, 7}, {10, 20, 31, 9}};
  // Sets two entries from index 3 on, so the checks below read entries 3 and 4.
  picture.setColorTable(3, 2, entries);
  const std::vector<uint8_t> indices = pixelRows(picture);
  graylizeAverage(picture);
  // The mean takes in blue, green and red alone: 255 / 3 = 85 and 61 / 3 = 20. The reserved bytes
  // 7 and 9 neither count nor change.
  const std::vector<PaletteEntry> table = colourTable(picture);
  EXPECT_EQ(std::vector<int>({table[3].blue, table[3].green, table[3].red, table[3].reserved}),
            std::vector<int>({85, 85, 85, 7}));
  EXPECT_EQ(std::vector<int>({table[4].blue, table[4].green, table[4].red, table[4].reserved}),
            std::vector<int>({20, 20, 20, 9}));
  EXPECT_EQ(pixelRows(picture), indices);

  Picture packed = makePicture(4, 2, 4, 0x12);
  const std::vector<PaletteEntry> before = colourTable(packed);
  PaletteEntry colour{0, 0, 255, 0};
  packed.setColorTable(1, 1, &colour);
  graylizeAverage(packed);
  // Averaging would have turned this entry's red into 85.
  EXPECT_EQ(colourTable(packed)[1].red, 255) << "below 8 bits nothing changes";
}

TEST_F(ShellTest, AverageFromTheMenuGreysTheScreen) {
  start();
  writePictureFile(pathOf("colour.png"), 6, 4, qRgb(30, 20, 10));  // blue 10, green 20, red 30
  openThroughDialog(pathOf("colour.png"));
  ASSERT_TRUE(isEnabled(ID_GRAYLIZE_AVERAGE));
  EXPECT_TRUE(frame().commands().execute(ID_GRAYLIZE_AVERAGE));
  // Pixel 5,3 is the last one of the 6 x 4 picture, and (10 + 20 + 30) / 3 = 20.
  EXPECT_EQ(grabView().pixel(5, 3), qRgb(20, 20, 20));
}

TEST_F(ShellTest, FiltersWithoutPictureChangeNothing) {
  start();
  // Calls the handlers directly, not through execute(), which refuses a greyed command, so that
  // their own behaviour without a picture is what gets tested.
  view().OnGraylizeAverage();
  view().OnHistogramize();
  EXPECT_FALSE(view().picture().hasBitmap());
  EXPECT_EQ(grabView().pixel(0, 0), qRgb(0, 0, 0));
}

// Histogramize rewrites the colour table of an 8-bit picture from the
// histogram of its pixels' greys.
class Histogramize : public ShellTest {
 protected:
  // A picture whose pixels use colour-table entries 0, 1, 2 ...; entry i of
  // the table is grey i.
  std::vector<PaletteEntry> equalise(const std::vector<uint8_t>& pixelIndices) {
    // One row, one pixel for each index given, so the histogram holds exactly the levels passed
    // in.
    Picture picture = makePicture(static_cast<int>(pixelIndices.size()), 1, 8);
    PaletteEntry table[256];
    for (int i = 0; i < 256; ++i) {
      // The reserved byte differs from entry to entry, 0x5A for entry 0 and 0x17 for entry 77, so
      // a byte that is cleared or moved to another entry is noticed.
      table[i] = {uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i ^ 0x5A)};
    }
    picture.setColorTable(0, 256, table);
    std::vector<uint8_t> rows = pixelRows(picture);
    // Overwrites the front of the row data; bytes beyond the pixels, if the row has them, keep
    // their values. The vector must be at least as long as the indices.
    std::copy(pixelIndices.begin(), pixelIndices.end(), rows.begin());
    picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
    view().picture() = picture;
    EXPECT_TRUE(frame().commands().execute(ID_HISTOGRAMIZE));
    EXPECT_EQ(pixelRows(view().picture()), rows) << "pixel bytes never change";
    const std::vector<PaletteEntry> result = colourTable(view().picture());
    // Whatever the histogram, the new table must be grey throughout and keep its reserved bytes;
    // the callers then check the levels themselves.
    for (int i = 0; i < 256; ++i) {
      EXPECT_TRUE(result[i].blue == result[i].green && result[i].green == result[i].red) << i;
      EXPECT_EQ(result[i].reserved, uint8_t(i ^ 0x5A)) << i;
    }
    return result;
  }
};

TEST_F(Histogramize, OneGreyLevelSplitsTheTableAtThatLevel) {
  start();
  // An entry's new grey follows the share of pixels at or below its level. None lie below 77,
  // giving 0, and all three are reached at 77, giving 255.
  const std::vector<PaletteEntry> table = equalise({77, 77, 77});
  EXPECT_EQ(table[0].red, 0);
  EXPECT_EQ(table[76].red, 0);
  EXPECT_EQ(table[77].red, 255);
  EXPECT_EQ(table[255].red, 255);
}

TEST_F(Histogramize, TwoLevelsMapToTheMiddleAndTheTop) {
  start();
  const std::vector<PaletteEntry> table = equalise({10, 200});
  EXPECT_EQ(table[9].red, 0);
  // Half the pixels are at or below level 10. Half of 255 is 127.5, which becomes 128, and the
  // value holds until level 200 brings in the other half.
  EXPECT_EQ(table[10].red, 128);
  EXPECT_EQ(table[199].red, 128);
  EXPECT_EQ(table[200].red, 255);
}

TEST_F(ShellTest, HistogramizeLeavesTrueColourPicturesAlone) {
  start();
  view().picture() = makePicture(3, 3, 24, 99);
  // The command still counts as executed; at 24 bits it simply leaves the pixels unchanged.
  EXPECT_TRUE(frame().commands().execute(ID_HISTOGRAMIZE));
  EXPECT_EQ(pixelRows(view().picture()), pixelRows(makePicture(3, 3, 24, 99)));
}
