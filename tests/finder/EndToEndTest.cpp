#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTransform>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
