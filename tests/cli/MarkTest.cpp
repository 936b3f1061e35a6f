// Copies written by --mark, --blur, --pixelate and --crop: never over a
// picture, never two pictures under one name.

#include "Anonymise.h"
#include "CliFixture.h"
#include "Finder.h"

namespace clitest {
namespace {

bool framedAtTheFace(const fs::path& path) {
  Picture copy;
  if (copy.load(path.string()) != 0) return false;
  const std::vector<unsigned char> rows = pixelRows(copy);
  const size_t corner = 15 * static_cast<size_t>(copy.bytesPerRow()) + 20 * 3;
  return rows[corner] == 0 && rows[corner + 1] == 0 && rows[corner + 2] == 0;
}

struct MarkCase {
  const char* name;
  std::vector<std::string> pictures;  // each with a face
  std::string arguments;              // after "VISTAMORRA --quiet --cascade ..."
  std::vector<std::string> copies;    // the framed copies that must be there
  int status;
  std::string message;  // part of standard error
  size_t records;       // lines on standard output (of the last run), a refused copy's among them
  int runs = 1;
};

TEST_F(Cli, MarkedCopiesNeverReplaceAPictureNorEachOther) {
  const fs::path outside = folder.parent_path() / (folder.filename().string() + "-outside");
  const std::string outsidePicture = (outside / "y.png").string();
  const std::string kept = "is one of the pictures searched and is never written over";
  const MarkCase cases[] = {
      {"mark folder is the pictures' folder", {"face.png"}, "--mark . face.png", {}, 1, "face.png: " + kept, 2},
      {"the same, named absolutely", {"face.png"}, "--mark '" + folder.string() + "' '" + (folder / "face.png").string() + "'",
       {}, 1, kept, 2},
      {"a copy that would land on a later picture", {"face.png", "out/face.png"}, "--mark out face.png out/face.png",
       {"out/out/face.png"}, 1, "out/face.png: " + kept, 3},
      {"one name in two folders", {"a/photo.png", "b/photo.png"}, "--mark out a/photo.png b/photo.png",
       {"out/a/photo.png", "out/b/photo.png"}, 0, "", 2},
      {"two names alike under --format", {"x.png", "x.bmp"}, "--mark out --format png x.png x.bmp",
       {"out/x.png", "out/x-2.png"}, 0, "", 2},
      {"the same picture twice", {"face.png"}, "--mark out face.png ./face.png", {"out/face.png"}, 0, "", 2},
      {"a picture outside the current folder", {}, "--mark out '" + outsidePicture + "'",
       {"out/" + fs::path(outsidePicture).relative_path().string()}, 0, "", 1},
      {"mark folder inside the tree searched, twice", {"pics/x.png"}, "-r --mark pics/marked pics",
       {"pics/marked/pics/x.png"}, 0, "", 1, 2},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::create_directories(folder);
    std::vector<std::pair<fs::path, std::string>> originals;
    for (const std::string& p : c.pictures) picture(p, true);
    fs::create_directories(outside);
    ASSERT_EQ(edgePicture(24, true).save(outsidePicture), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) originals.push_back({entry.path(), slurp(entry.path())});
    originals.push_back({outsidePicture, slurp(outsidePicture)});

    Outcome r;
    for (int i = 0; i < c.runs; ++i) r = run("--quiet --cascade " + kCascade + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    for (const auto& [path, bytes] : originals) EXPECT_EQ(slurp(path), bytes) << path << " changed";
    for (const std::string& copy : c.copies) EXPECT_TRUE(framedAtTheFace(folder / copy)) << copy;
    EXPECT_EQ(split(r.out).size(), c.records) << r.out;
  }
  fs::remove_all(outside);
}

// Anonymised copies hold exactly what the finder library's anonymising makes
// of the picture (its own tests show that no detail survives), with no frame.
TEST_F(Cli, BlurAndPixelateWriteCopiesWithoutTheFace) {
  const std::string face = picture("face.png", true);
  Picture original;
  ASSERT_EQ(original.load(face), 0);
  for (const char* style : {"--blur", "--pixelate"}) {
    SCOPED_TRACE(style);
    fs::remove_all(folder / "safe");
    const Outcome r = run(std::string("--quiet --cascade ") + kCascade + " --mark safe " + style + " face.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFaceRecord + "face.png\n");
    Picture copy;
    ASSERT_EQ(copy.load((folder / "safe/face.png").string()), 0);
    Picture expected = original;
    const std::vector<Face> faces = {{20, 15, 20, 20, 0}};
    ASSERT_TRUE(std::string(style) == "--blur" ? blurFaces(expected, faces) : pixelateFaces(expected, faces));
    EXPECT_EQ(pixelRows(copy), pixelRows(expected));
    EXPECT_NE(pixelRows(copy), pixelRows(original));
  }
}

// A finder that gives up might have missed a face: no anonymised copy then.
TEST_F(Cli, NoAnonymisedCopyWhenAFinderCouldNotSearch) {
  Picture twoColours;
  ASSERT_TRUE(twoColours.create(60, 50, 1));
  ASSERT_EQ(twoColours.save((folder / "one-bit.bmp").string()), 0);
  const Outcome r = run("--quiet --cascade " + kCascade + " --mark safe --pixelate one-bit.bmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(folder / "safe/one-bit.bmp"));
}

TEST_F(Cli, CropWritesEachFaceAsAPictureOfItsOwn) {
  const std::string face = picture("faces/face.png", true);
  const Outcome r = run("--quiet --cascade " + kCascade + " --crop crops --format bmp faces/face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  Picture crop, original;
  ASSERT_EQ(crop.load((folder / "crops/faces/face-face1.bmp").string()), 0) << r.err;
  ASSERT_EQ(original.load(face), 0);
  ASSERT_EQ(crop.width(), 20);
  ASSERT_EQ(crop.height(), 20);
  const std::vector<unsigned char> a = pixelRows(crop), b = pixelRows(original);
  for (int row = 0; row < 20; ++row)
    EXPECT_TRUE(std::equal(&a[row * crop.bytesPerRow()], &a[row * crop.bytesPerRow()] + 60,
                           &b[(15 + row) * original.bytesPerRow() + 20 * 3]))
        << "row " << row;
  EXPECT_FALSE(fs::exists(folder / "crops/faces/face-face2.bmp"));
}

}  // namespace
}  // namespace clitest
