// Copies written by --mark, --blur, --pixelate and --crop: never over a
// picture, never two pictures under one name.

#include <signal.h>

#include "vistamorra/finder/Anonymise.h"
#include "CliFixture.h"
#include "vistamorra/finder/Finder.h"

namespace clitest {
namespace {

// Loads the copy and looks for pure black at column 20, row 15, the top-left corner of the face in
// the test pictures, where a frame begins. A file that is missing or can't be read gives false, so
// this also serves as the check that a copy exists. The offset counts three bytes a pixel, so the
// copy must be 24-bit and reach at least that pixel.
bool framedAtTheFace(const fs::path& path) {
  Picture copy;
  if (copy.load(path.string()) != 0) return false;
  const std::vector<unsigned char> rows = pixelRows(copy);
  const size_t corner = 15 * static_cast<size_t>(copy.bytesPerRow()) + 20 * 3;
  return rows[corner] == 0 && rows[corner + 1] == 0 && rows[corner + 2] == 0;
}

// One command line and what it must leave behind. Paths in pictures and copies are relative to the
// test folder.
struct MarkCase {
  const char* name;
  std::vector<std::string> pictures;  // each with a face
  std::string arguments;              // after "VISTAMORRA --quiet --cascade ..."
  std::vector<std::string> copies;    // the framed copies that must be there
  int status;
  // Left empty, standard error is not checked.
  std::string message;  // part of standard error
  // One line for each picture searched plus one for each refused copy: two pictures with one
  // refusal give 3, and eight list lines with one refusal give 9.
  size_t records;       // lines on standard output (of the last run), a refused copy's among them
  int runs = 1;
  std::string input = "";  // standard input, for a list
};

// Each case starts from empty folders, remembers the bytes of every picture, runs the command, and
// then compares those bytes as well as the copies, so an overwritten picture shows even when the
// messages and status are right.
TEST_F(Cli, MarkedCopiesNeverReplaceAPictureNorEachOther) {
  // A sibling of the test folder, so its picture has no path below the current folder. Clearing
  // the test folder does not clear it, hence its own removal.
  const fs::path outside = folder.parent_path() / (folder.filename().string() + "-outside");
  const std::string outsidePicture = (outside / "y.png").string();
  const std::string kept = "is one of the pictures searched and is never written over";
  const std::string there = "exists and is not replaced (--overwrite replaces it)";
  // A copy keeps its picture's relative path below the mark folder: out/face.png marked into out
  // becomes out/out/face.png. The list cases make the copy of a/photo.png land on m/a/photo.png, a
  // picture named only further down, and expect the message about an existing file.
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
      {"mark folder inside the tree searched, twice", {"pics/x.png"}, "-r --overwrite --mark pics/marked pics",
       {"pics/marked/pics/x.png"}, 0, "", 1, 2},
      {"a file that was there before the run", {"face.png", "out/face.png"}, "--mark out face.png", {}, 1,
       "out/face.png: " + there, 2},
      {"the same run again", {"face.png"}, "--mark out face.png", {"out/face.png"}, 1, "out/face.png: " + there, 2, 2},
      {"a later line of the list, one job", {"a/photo.png", "m/a/photo.png"}, "--jobs 1 --mark m -",
       {"m/m/a/photo.png"}, 1, "m/a/photo.png: " + there, 3, 1, "a/photo.png\nm/a/photo.png\n"},
      {"a line seven further down, four jobs", {"a/photo.png", "m/a/photo.png", "p1.png", "p2.png", "p3.png",
       "p4.png", "p5.png", "p6.png"}, "--jobs 4 --mark m -", {"m/m/a/photo.png", "m/p6.png"}, 1,
       "m/a/photo.png: " + there, 9, 1, "a/photo.png\np1.png\np2.png\np3.png\np4.png\np5.png\np6.png\nm/a/photo.png\n"},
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
    // Taken after all pictures are written and before the first run, so no copy made by a run
    // counts as an original.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) originals.push_back({entry.path(), slurp(entry.path())});
    originals.push_back({outsidePicture, slurp(outsidePicture)});

    Outcome r;
    // Only the last run's outcome is kept. In the repeated --mark out case the first run writes
    // the copy and the second must refuse it; in the pics/marked case one record shows that the
    // first run's copy was not searched.
    for (int i = 0; i < c.runs; ++i) r = run("--quiet --cascade " + kCascade + " " + c.arguments, c.input);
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

// Only --overwrite lets a copy replace a file that is there, and never a
// picture of the run.
TEST_F(Cli, OverwriteReplacesFilesThatAreThereButNoPicture) {
  picture("face.png", true);
  // Plain text under a picture's name can't load, so the frame check below passes only if the file
  // was really replaced.
  std::ofstream(folder / "stale.txt") << "old";
  fs::create_directories(folder / "out");
  fs::copy_file(folder / "stale.txt", folder / "out/face.png");
  Outcome r = run("--quiet --overwrite --cascade " + kCascade + " --mark out face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(framedAtTheFace(folder / "out/face.png"));
  const std::string original = slurp(folder / "face.png");
  // With the current folder as mark folder the copy's path is the picture itself, which
  // --overwrite must not permit.
  r = run("--quiet --overwrite --cascade " + kCascade + " --mark . face.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(folder / "face.png"), original);
}

// Collects the bare names of both kinds of temporary file. The iterator throws if the folder does
// not exist, so callers make sure of that first.
std::vector<std::string> temporaryFilesBelow(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".vistamorra-tmp.") != std::string::npos || endsWith(name, ".tmp")) found.push_back(name);
  }
  return found;
}

// A signal that ends the run while a copy is being written takes the
// temporary files with it; and files named as temporaries are never
// searched.
TEST_F(Cli, TemporaryFilesGoOnASignalAndAreNeverSearched) {
  // Noise makes encoding slow enough to be caught in the middle of it.
  Picture noise;
  ASSERT_TRUE(noise.create(2500, 2500, 24));
  std::vector<unsigned char> rows = pixelRows(noise);
  unsigned state = 1;
  // Unsigned overflow wraps, which this generator relies on. The top eight bits are used because
  // the low ones repeat after short periods; from state 1 the first byte is 65. The fixed start
  // gives the same picture on every run.
  for (unsigned char& byte : rows) byte = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
  noise.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  ASSERT_EQ(noise.save((folder / "noise.png").string()), 0);

  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Without this, the second signal's round would start with the first round's output folder in
    // place.
    fs::remove_all(folder / "out");
    // The child becomes the program itself through execl, so the signal goes straight to it and
    // waitpid reports how it ended.
    const pid_t child = fork();
    if (child == 0) {
      ::chdir(folder.c_str());
      ::execl(VISTAMORRA_FIND, VISTAMORRA_FIND, "--quiet", "--jobs", "1", "--cascade", kCascade.c_str(), "--mark",
              "out", "noise.png", "noise.png", "noise.png", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit keeps the child from running the test program's exit
      // handlers or the remaining tests.
      _exit(127);
    }
    bool caught = false;
    // Polls every 5 ms for up to 6000 rounds, about 30 seconds, and stops at the first temporary
    // file seen.
    for (int wait = 0; wait < 6000 && !caught; ++wait) {
      if (fs::exists(folder / "out")) caught = !temporaryFilesBelow(folder / "out").empty();
      if (!caught) ::usleep(5000);
    }
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_TRUE(caught) << "no temporary file was seen";
    // The program must die of the signal itself; an ordinary exit, whatever its code, does not
    // pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(temporaryFilesBelow(folder / "out"), std::vector<std::string>{});
  }

  picture("pics/face.png", true);
  // Both hold a real face, so only their names can keep them out of the result.
  for (const char* name : {"face.png.vistamorra-tmp.123.4.png", "face.png.123.4.1a2b.tmp"})
    fs::copy_file(folder / "pics/face.png", folder / "pics" / name);
  const Outcome r = run("--quiet --cascade " + kCascade + " -r pics");
  EXPECT_EQ(r.out, kFaceRecord + "pics/face.png\n");
}

// Anonymised copies hold exactly what the finder library's anonymising makes
// of the picture (its own tests show that no detail survives), with no frame.
TEST_F(Cli, BlurAndPixelateWriteCopiesWithoutTheFace) {
  const std::string face = picture("face.png", true);
  Picture original;
  ASSERT_EQ(original.load(face), 0);
  for (const char* style : {"--blur", "--pixelate"}) {
    SCOPED_TRACE(style);
    // Without --overwrite, the copy left by the first style would make the second one be refused.
    fs::remove_all(folder / "safe");
    const Outcome r = run(std::string("--quiet --cascade ") + kCascade + " --mark safe " + style + " face.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFaceRecord + "face.png\n");
    Picture copy;
    ASSERT_EQ(copy.load((folder / "safe/face.png").string()), 0);
    // The library changes the picture in place, so each style starts from a fresh copy.
    Picture expected = original;
    const std::vector<Face> faces = {{20, 15, 20, 20, 0}};
    ASSERT_TRUE(std::string(style) == "--blur" ? blurFaces(expected, faces) : pixelateFaces(expected, faces));
    // PNG keeps pixels exactly, so a drawn frame or a differently placed face box would show as a
    // difference.
    EXPECT_EQ(pixelRows(copy), pixelRows(expected));
    // Guards against both sides agreeing merely because nothing was changed.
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
  // The status alone would not show that no file was left behind.
  EXPECT_FALSE(fs::exists(folder / "safe/one-bit.bmp"));
}

// The crop keeps the picture's folder below the crop folder, adds -face1 to the name and takes its
// extension from --format.
TEST_F(Cli, CropWritesEachFaceAsAPictureOfItsOwn) {
  const std::string face = picture("faces/face.png", true);
  const Outcome r = run("--quiet --cascade " + kCascade + " --crop crops --format bmp faces/face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  Picture crop, original;
  ASSERT_EQ(crop.load((folder / "crops/faces/face-face1.bmp").string()), 0) << r.err;
  ASSERT_EQ(original.load(face), 0);
  // The size is asserted before the comparison, whose pointers assume 20 rows of 20 pixels.
  ASSERT_EQ(crop.width(), 20);
  ASSERT_EQ(crop.height(), 20);
  const std::vector<unsigned char> a = pixelRows(crop), b = pixelRows(original);
  // Rows are compared one by one because the two pictures differ in bytes per row. Crop row 0 must
  // equal the 60 bytes from column 20 of row 15 in the original, and crop row 19 those of row 34.
  for (int row = 0; row < 20; ++row)
    EXPECT_TRUE(std::equal(&a[row * crop.bytesPerRow()], &a[row * crop.bytesPerRow()] + 60,
                           &b[(15 + row) * original.bytesPerRow() + 20 * 3]))
        << "row " << row;
  EXPECT_FALSE(fs::exists(folder / "crops/faces/face-face2.bmp"));
}

}  // namespace
}  // namespace clitest
