#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FaceSearch.h"
#include "VoteModel.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/finder/PictureFilters.h"
#include "PictureTestSupport.h"

namespace fs = std::filesystem;

namespace {

bool contains(const Face& face, int x, int y) {
  return face.x <= x && x < face.x + face.width && face.y <= y && y < face.y + face.height;
}

// A real photo from disk through the shipped first finder and back to disk.
TEST(EndToEnd, PhotoIsLoadedSearchedMarkedAndSaved) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  ASSERT_TRUE(finder.canRun()) << finder.loadError();

  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0) << photo.errorString();
  ASSERT_EQ(photo.bitsPerPixel(), 24);
  std::vector<Face> faces;
  ASSERT_TRUE(finder.detect(photo, faces)) << finder.lastError();
  ASSERT_GE(faces.size(), 1u);
  const Face face = faces[0];
  ASSERT_EQ(finder.find(photo), static_cast<int>(faces.size()));
  EXPECT_TRUE(contains(face, 82, 64)) << face.x << "," << face.y << " " << face.width << "x" << face.height;

  const fs::path saved = fs::temp_directory_path() / ("vistamorra-e2e-" + std::to_string(getpid()) + ".png");
  ASSERT_EQ(photo.save(saved.string()), 0) << photo.errorString();
  Picture reloaded;
  ASSERT_EQ(reloaded.load(saved.string()), 0);
  fs::remove(saved);
  std::vector<unsigned char> rows(reloaded.getBitmapBits(0, nullptr));
  reloaded.getBitmapBits(static_cast<long>(rows.size()), rows.data());
  const long corner = face.y * reloaded.bytesPerRow() + face.x * 3;
  EXPECT_EQ(rows[corner] + rows[corner + 1] + rows[corner + 2], 0) << "the frame's corner is black";
}

std::vector<std::vector<int>> boxes(const std::vector<Face>& faces) {
  std::vector<std::vector<int>> out;
  for (const Face& f : faces) out.push_back({f.x, f.y, f.width, f.height, f.score});
  return out;
}

// One loaded finder and its vote model serve several threads at once: each
// thread's search gives the faces that one search alone gives, under both
// groupings, and the finder is the same afterwards.
TEST(EndToEnd, ThreadsSharingOneLoadedFinderFindWhatOneFinds) {
  HaarDABFinder loaded(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  std::string why;
  ASSERT_TRUE(loaded.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  const HaarDABFinder& finder = loaded;
  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0) << photo.errorString();
  DetectOptions vote, touching;
  vote.grouping = MOLBRIC::GroupingRule::Neighbours;
  vote.threads = touching.threads = 1;
  std::vector<Face> voteAlone, touchingAlone;
  ASSERT_TRUE(finder.search(photo, voteAlone, vote, why)) << why;
  ASSERT_TRUE(finder.search(photo, touchingAlone, touching, why)) << why;
  ASSERT_FALSE(voteAlone.empty());

  constexpr int kThreads = 2, kRounds = 3;
  std::vector<std::vector<std::vector<Face>>> found(kThreads, std::vector<std::vector<Face>>(2 * kRounds));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string reason;
      for (int r = 0; r < kRounds; ++r) {
        finder.search(photo, found[t][2 * r], vote, reason);
        finder.search(photo, found[t][2 * r + 1], touching, reason);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(boxes(found[t][2 * r]), boxes(voteAlone)) << t << " " << r;
      EXPECT_EQ(boxes(found[t][2 * r + 1]), boxes(touchingAlone)) << t << " " << r;
    }
}

// The vote model's face check has the last word on every face the vote
// finds, upright and at a tilt: a check no face passes leaves none, the
// shipped one keeps the photo's face, and a search that turns the check off
// finds what the vote found.
TEST(EndToEnd, TheFaceCheckJudgesEveryFaceTheVoteFinds) {
  MOLBRIC::VoteModel model;
  std::string why;
  ASSERT_TRUE(MOLBRIC::readVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", model, why)) << why;
  ASSERT_TRUE(model.check.on()) << "finder 0's model ships with its check";
  model.check.threshold = 1e9;
  const std::string strict = (std::filesystem::temp_directory_path() / "vistamorra-strict-check.vote").string();
  {
    std::ofstream out(strict);
    MOLBRIC::writeVoteModel(out, model);
  }
  HaarDABFinder shipped(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml"), refusing(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  ASSERT_TRUE(shipped.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  ASSERT_TRUE(refusing.loadVoteModel(strict, why)) << why;
  std::filesystem::remove(strict);
  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0) << photo.errorString();
  for (double tilt : {0.0, 45.0}) {
    DetectOptions options;
    options.grouping = MOLBRIC::GroupingRule::Neighbours;
    options.tilt = tiltRange(tilt);
    std::vector<Face> kept, refused, unchecked;
    ASSERT_TRUE(shipped.search(photo, kept, options, why)) << why;
    ASSERT_TRUE(refusing.search(photo, refused, options, why)) << why;
    options.faceCheck = false;
    ASSERT_TRUE(refusing.search(photo, unchecked, options, why)) << why;
    EXPECT_EQ(kept.size(), 1u) << tilt;
    EXPECT_TRUE(refused.empty()) << tilt;
    EXPECT_EQ(boxes(unchecked), boxes(kept)) << tilt;
  }
}

// The same photo stored turned a quarter anticlockwise, with the orientation
// tag a camera writes for it: searched upright, the face is where it is in
// the upright photo.
TEST(EndToEnd, ATurnedPhotoIsSearchedUprightAsItsOrientationTagSays) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  ASSERT_TRUE(finder.canRun()) << finder.loadError();
  QImage upright(VISTAMORRA_FIXTURES "/face-160.jpg");
  ASSERT_FALSE(upright.isNull());
  QByteArray stored;
  QBuffer buffer(&stored);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(upright.transformed(QTransform().rotate(-90)).save(&buffer, "JPEG", 95));
  const fs::path path = fs::temp_directory_path() / ("vistamorra-turned-" + std::to_string(getpid()) + ".jpg");
  writeFileBytes(path.string(), withExifOrientation(stored, 6));

  Picture photo;
  ASSERT_EQ(photo.load(path.string()), 0) << photo.errorString();
  fs::remove(path);
  EXPECT_EQ(photo.width(), upright.width());
  EXPECT_EQ(photo.height(), upright.height());
  std::vector<Face> faces;
  ASSERT_TRUE(finder.detect(photo, faces)) << finder.lastError();
  ASSERT_GE(faces.size(), 1u);
  EXPECT_TRUE(contains(faces[0], 82, 64)) << faces[0].x << "," << faces[0].y << " " << faces[0].width;
}

TEST(EndToEnd, AFailedPgmSaveSaysWhyInTheSystemsWords) {
  Picture picture;
  ASSERT_TRUE(picture.create(4, 3, 24));
  std::string why;
  EXPECT_EQ(writePgm(picture, "/nonexistent-folder/grey.pgm", &why), -1);
  EXPECT_EQ(why, "cannot be written: No such file or directory");
  EXPECT_EQ(writePgm(Picture(), "/tmp/never-written.pgm", &why), -1);
  EXPECT_EQ(why, "cannot be written: there is no picture");
  EXPECT_FALSE(fs::exists("/tmp/never-written.pgm"));
}

}  // namespace

namespace {

// The photo turned counter-clockwise by `angle` degrees on a canvas that
// holds it, as a picture file would give it, and where the turn puts a point.
struct TurnedPhoto {
  Picture picture;
  QTransform turn;
};

TurnedPhoto turnedPhoto(const char* path, double angle) {
  QImage photo(path);
  QTransform turn;
  turn.rotate(-angle);  // Qt turns clockwise as seen for a positive angle
  const QImage turned = photo.convertToFormat(QImage::Format_RGB888).transformed(turn, Qt::SmoothTransformation);
  const fs::path file = fs::temp_directory_path() /
                        ("vistamorra-turned-" + std::to_string(getpid()) + "-" + std::to_string(angle) + ".png");
  EXPECT_TRUE(turned.save(QString::fromStdString(file.string())));
  TurnedPhoto out{Picture(), QImage::trueMatrix(turn, photo.width(), photo.height())};
  EXPECT_EQ(out.picture.load(file.string()), 0);
  fs::remove(file);
  return out;
}

Picture pictureOf(const QImage& image, const std::string& name) {
  const fs::path file = fs::temp_directory_path() / ("vistamorra-" + name + "-" + std::to_string(getpid()) + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
  Picture picture;
  EXPECT_EQ(picture.load(file.string()), 0);
  fs::remove(file);
  return picture;
}

// The portrait's face (about (55, 32) to (109, 96)) as a close-up that it
// fills from edge to edge, scaled to `side` pixels.
QImage closeUp(int side) {
  const QImage photo(VISTAMORRA_FIXTURES "/face-160.jpg");
  return photo.copy(50, 32, 64, 64).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The portrait shrunk so its face is `faceWidth` pixels wide, in the middle
// of a flat grey picture of 120 x 120.
QImage smallFace(int faceWidth) {
  const QImage photo = QImage(VISTAMORRA_FIXTURES "/face-160.jpg").convertToFormat(QImage::Format_RGB888);
  const int side = static_cast<int>(std::lround(160.0 * faceWidth / 54.0));
  const QImage shrunk = photo.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage canvas(120, 120, QImage::Format_RGB888);
  canvas.fill(QColor(128, 128, 128));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) canvas.setPixel(30 + x, 30 + y, shrunk.pixel(x, y));
  return canvas;
}

}  // namespace

// A face that fills its picture needs windows that cross the picture's
// edge, a face of 20 pixels the fine levels at every position (what
// --min-face 20 asks for): each is missed without its reach and found with
// it, its box inside the picture, at the default tilt as well.
TEST(EndToEnd, ReachFindsFacesFillingThePictureAndFacesOfTwentyPixels) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  std::string why;
  ASSERT_TRUE(finder.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  const MOLBRIC::ScanReach margin = commandLineReach();
  MOLBRIC::ScanReach dense;
  dense.denseUpTo = 30;
  struct Case {
    const char* name;
    QImage image;
    MOLBRIC::ScanReach reach;
    QPoint face;  // the face's centre
    bool missedWithout;
  };
  // On its flat grey the face of 20 pixels is found without the dense levels
  // too, since a level dominated by one grey is equalised with a cap.
  const Case cases[] = {
      {"a 100-pixel close-up", closeUp(100), margin, {50, 50}, true},
      {"a 176-pixel close-up", closeUp(176), margin, {88, 88}, true},
      {"a face of 20 pixels", smallFace(20), dense, {60, 60}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = pictureOf(c.image, "reach");
    DetectOptions options;
    options.grouping = MOLBRIC::GroupingRule::Neighbours;
    options.threads = 1;
    auto facesAtTheFace = [&](const MOLBRIC::ScanReach& reach) {
      options.reach = reach;
      std::vector<Face> faces;
      EXPECT_TRUE(finder.search(picture, faces, options, why)) << why;
      int found = 0;
      for (const Face& face : faces) {
        EXPECT_GE(face.x, 0);
        EXPECT_GE(face.y, 0);
        EXPECT_LE(face.x + face.width, picture.width());
        EXPECT_LE(face.y + face.height, picture.height());
        found += contains(face, c.face.x(), c.face.y());
      }
      return found;
    };
    if (c.missedWithout) {
      EXPECT_EQ(facesAtTheFace(MOLBRIC::ScanReach()), 0) << "found without the reach: the case shows nothing";
    }
    EXPECT_EQ(facesAtTheFace(c.reach), 1);
    // The command line's default also searches at a tilt, where a face is
    // judged again on the picture around it: a close-up has none.
    options.tilt = tiltRange(kDefaultMaxTilt);
    EXPECT_EQ(facesAtTheFace(c.reach), 1) << "at the default tilt";
    options.tilt = tiltRange(0);
  }
}

// The portrait's face cut tight, as a faded print (contrast 0.35, its
// blacks lifted), on a flat light grey picture about three times its size:
// a cell of a face gallery. The grey takes most of every level.
QImage fadedTileOnGrey() {
  const QImage photo = QImage(VISTAMORRA_FIXTURES "/face-160.jpg").convertToFormat(QImage::Format_RGB888);
  const QImage tile = photo.copy(45, 22, 74, 84).scaled(62, 70, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage canvas(200, 200, QImage::Format_RGB888);
  canvas.fill(QColor(200, 200, 200));
  for (int y = 0; y < tile.height(); ++y)
    for (int x = 0; x < tile.width(); ++x) {
      const int v = static_cast<int>(std::lround(255.0 * (0.62 + 0.35 * (qGray(tile.pixel(x, y)) / 255.0 - 0.5))));
      canvas.setPixel(40 + x, 60 + y, qRgb(v, v, v));
    }
  return canvas;
}

// A faded face on a flat margin is found by the command line's search: the
// margin's one grey value does not take the grey scale from the face.
TEST(EndToEnd, FadedFaceOnAFlatMarginIsFound) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  std::string why;
  ASSERT_TRUE(finder.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  const Picture picture = pictureOf(fadedTileOnGrey(), "faded");
  DetectOptions options;
  options.grouping = MOLBRIC::GroupingRule::Neighbours;
  options.threads = 1;
  options.reach = commandLineReach();
  std::vector<Face> faces;
  ASSERT_TRUE(finder.search(picture, faces, options, why)) << why;
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_TRUE(contains(faces[0], 71, 95)) << faces[0].x << "," << faces[0].y << " " << faces[0].width;
}

// The portrait turned by each angle the default search covers, on its
// scanned angles and between two of them: the face is found where the turn
// took it, once, at its angle within one step.
// The turned search shares its scans and the faces' second looks out over
// the threads: a picture of faces at three angles, each with room around it
// for the look, gives the same faces on one thread as on three.
TEST(EndToEnd, TurnedSearchFindsTheSameFacesOnAnyNumberOfThreads) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  std::string why;
  ASSERT_TRUE(finder.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  QImage canvas(720, 360, QImage::Format_RGB888);
  canvas.fill(QColor(118, 112, 104));
  QPainter painter(&canvas);
  const QImage face = QImage(VISTAMORRA_FIXTURES "/face-160.jpg").scaled(110, 110, Qt::KeepAspectRatio,
                                                                        Qt::SmoothTransformation);
  const double angles[] = {0.0, 30.0, -22.5};
  for (int k = 0; k < 3; ++k) {
    QTransform turn;
    turn.rotate(-angles[k]);
    const QImage turned = face.transformed(turn, Qt::SmoothTransformation);
    painter.drawImage(QPointF(120 + 240 * k - turned.width() / 2.0, 180 - turned.height() / 2.0), turned);
  }
  painter.end();
  const fs::path file = fs::temp_directory_path() / ("vistamorra-three-angles-" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(canvas.save(QString::fromStdString(file.string())));
  Picture picture;
  ASSERT_EQ(picture.load(file.string()), 0);
  fs::remove(file);

  DetectOptions options;
  options.grouping = MOLBRIC::GroupingRule::Neighbours;
  options.tilt = tiltRange(kDefaultMaxTilt);
  auto facesOn = [&](int threads) {
    options.threads = threads;
    std::vector<Face> faces;
    EXPECT_TRUE(finder.search(picture, faces, options, why)) << why;
    std::vector<std::tuple<int, int, int, int, double, int>> found;
    for (const Face& f : faces) found.emplace_back(f.x, f.y, f.width, f.height, f.angle, f.score);
    return found;
  };
  const auto one = facesOn(1);
  EXPECT_GE(one.size(), 2u);
  EXPECT_EQ(facesOn(3), one);
}

TEST(EndToEnd, TurnedFaceIsFoundAtItsAngle) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  std::string why;
  ASSERT_TRUE(finder.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  DetectOptions options;
  options.grouping = MOLBRIC::GroupingRule::Neighbours;
  options.threads = 1;
  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0);
  std::vector<Face> upright;
  ASSERT_TRUE(finder.search(photo, upright, options, why)) << why;
  ASSERT_EQ(upright.size(), 1u);
  const QPointF centre(upright[0].x + upright[0].width / 2.0, upright[0].y + upright[0].height / 2.0);

  options.tilt = tiltRange(kDefaultMaxTilt);
  const double step = options.tilt.step();
  for (double angle : {-45.0, -37.5, -30.0, -15.0, -11.25, 7.5, 15.0, 22.5, 30.0, 45.0}) {
    SCOPED_TRACE(testing::Message() << "turned by " << angle);
    const TurnedPhoto turned = turnedPhoto(VISTAMORRA_FIXTURES "/face-160.jpg", angle);
    // Qt's pixel centres lie at whole numbers.
    const QPointF moved = turned.turn.map(centre - QPointF(0.5, 0.5)) + QPointF(0.5, 0.5);
    std::vector<Face> faces;
    ASSERT_TRUE(finder.search(turned.picture, faces, options, why)) << why;
    int atTheFace = 0;
    for (const Face& face : faces) {
      const double off = std::hypot(face.centreX - moved.x(), face.centreY - moved.y());
      if (off > upright[0].width / 4.0) continue;
      ++atTheFace;
      EXPECT_NEAR(face.angle, angle, step);
      const std::array<FacePoint, 4> corners = faceCorners(face);
      // The box holds the turned square.
      for (const FacePoint& p : corners) {
        EXPECT_GE(p.x, face.x - 1e-6);
        EXPECT_LE(p.x, face.x + face.width + 1e-6);
        EXPECT_GE(p.y, face.y - 1e-6);
        EXPECT_LE(p.y, face.y + face.height + 1e-6);
      }
    }
    EXPECT_EQ(atTheFace, 1) << faces.size() << " faces in all";
  }
}

// Upright only, the search is the vote's upright search, face for face.
TEST(EndToEnd, TiltZeroIsExactlyTheUprightVote) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  std::string why;
  ASSERT_TRUE(finder.loadVoteModel(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.vote", why)) << why;
  const TurnedPhoto turned = turnedPhoto(VISTAMORRA_FIXTURES "/face-160.jpg", 10);
  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0);
  for (const Picture* picture : {static_cast<const Picture*>(&photo), &turned.picture}) {
    DetectOptions options;
    options.grouping = MOLBRIC::GroupingRule::Neighbours;
    options.minNeighbours = 0;  // every group, so that any difference shows
    options.tilt = tiltRange(0);
    std::vector<Face> faces;
    ASSERT_TRUE(finder.search(*picture, faces, options, why)) << why;

    std::unique_ptr<MOLBRIC::GreyImagerie> grey(makeGreyImagerie(*picture));
    const ResolvedScan scan = resolveScan(options, finder.voteModel());
    std::vector<MOLBRIC::Detection> upright;
    ASSERT_TRUE(MOLBRIC::searchFaces(*finder.voteStages(), *grey, scan.request, scan.grouping, upright, why));
    ASSERT_EQ(faces.size(), upright.size());
    ASSERT_FALSE(faces.empty());
    for (size_t k = 0; k < faces.size(); ++k) {
      EXPECT_EQ(boxes({faces[k]}), boxes({pictureFace(upright[k])}));
      EXPECT_EQ(faces[k].angle, 0.0);
      EXPECT_EQ(faceCorners(faces[k])[2].x, faces[k].x + faces[k].width);
    }
  }
}
