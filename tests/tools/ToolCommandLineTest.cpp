// What every tool does with its command line: help on standard output,
// inputs held to vistamorra-find's rules, one line of ours on bad input.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one run left behind: the exit code, or -1 when the shell did not exit normally, and the
// full text of both output streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives a test an empty place to write in. The process id in the folder name keeps test processes
// running side by side apart; tests within one process use the same name in turn, which works
// because TearDown removes the folder.
class ToolCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("vistamorra-tools-" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Memory is capped, so a tool that reads what it should refuse fails fast.
  Outcome run(const std::string& tool, const std::string& arguments) {
    // The && chain keeps the tool from starting if the folder or the memory limit could not be
    // set. Relative names such as out.xml land in the folder. ulimit -v counts in KiB, so the cap
    // is nearly 4 GB, and timeout ends a hanging tool after 60 seconds with status 124. The
    // arguments are left unquoted so that the shell splits them into words.
    const std::string command = "cd '" + folder.string() + "' && ulimit -v 4000000 && timeout 60 '" +
                                std::string(VISTAMORRA_TOOLS_DIR) + "/" + tool + "' " + arguments +
                                " > out.txt 2> err.txt";
    // system returns a wait status, not the exit code; on Linux an exit code of 1 arrives as 256,
    // and WEXITSTATUS turns it back into 1.
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(folder / "out.txt"), slurp(folder / "err.txt")};
  }

  fs::path folder;
};

// Counts newline characters, so a last line without one is left out: "a\nb" counts as 1.
size_t lineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

struct Tool {
  const char* name;
  std::vector<const char*> options;  // each must be described in --help
  std::string devZeroArguments;      // a command line that gives it /dev/zero to read
};

TEST_F(ToolCommandLine, HelpOnStandardOutputAndDevZeroRefusedInOneLine) {
  const Tool tools[] = {
      {"vistamorra-detect", {}, "/dev/zero picture.png"},
      {"vistamorra-import", {"--first", "--second"}, "/dev/zero out.xml"},
      {"vistamorra-train",
       {"--out", "--root", "--faces", "--lfw", "--negatives", "--resume", "--single-stage", "--stages", "--hit",
        "--false-alarm", "--max-weak", "--rounds", "--augment", "--negatives-per-stage", "--window", "--max-features",
        "--threads", "--seed", "--minutes", "--first", "--second", "--notice", "--min-part", "--position-step",
        "--recalibrate", "--face-side", "--detector-positives"},
       "--out o.xml --faces /dev/zero --negatives /dev/zero"},
      {"vistamorra-eval",
       {"--faces", "--negatives", "--root", "--draw", "--group", "--min-neighbours", "--stage-offset"},
       "cascade.xml --faces /dev/zero"},
      {"vistamorra-calibrate",
       {"--faces", "--negatives", "--root", "--offsets", "--cost", "--last", "--first", "--second", "--provenance",
        "--group", "--min-neighbours", "--keep", "--vote-stages", "--append-stages"},
       "/dev/zero out.xml --faces list.txt --negatives list.txt"},
      {"vistamorra-distill",
       {"--faces", "--negatives", "--root", "--lfw", "--augment", "--step", "--per-depth", "--accepted",
        "--held-every", "--stumps-per-dropped", "--windows-per-stage", "--max-features", "--threads", "--seed",
        "--first", "--second", "--single-stage", "--single-only", "--max-weak", "--hit", "--negatives-per-round",
        "--rounds", "--mined", "--positives", "--measure"},
       "/dev/zero out.xml --faces list.txt --negatives list.txt"},
      {"vistamorra-face-check",
       {"--boxes", "--keep-faces", "--jitter", "--regularisation", "--side", "--cell", "--margin", "--threads"},
       "/dev/zero out.vote --boxes list.txt"},
  };
  std::ofstream(folder / "cascade.xml") << "<Vistamorra> not a cascade";
  std::ofstream(folder / "list.txt") << "";
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    for (const char* help : {"--help", "-h"}) {
      const Outcome r = run(tool.name, help);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind(std::string("usage: ") + tool.name, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
      for (const char* option : tool.options) EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    const Outcome zero = run(tool.name, tool.devZeroArguments);
    EXPECT_EQ(zero.status, 1) << zero.err;
    EXPECT_EQ(lineCount(zero.err), 1u) << zero.err;
    EXPECT_NE(zero.err.find("/dev/zero: cannot be read: not a regular file"), std::string::npos) << zero.err;
  }
}

TEST_F(ToolCommandLine, ABadCascadeGetsOneLineWithoutTheKernelsCheck) {
  std::ofstream(folder / "cascade.xml") << "garbage";
  std::ofstream(folder / "list.txt") << "";
  for (const char* tool : {"vistamorra-detect", "vistamorra-eval"}) {
    SCOPED_TRACE(tool);
    const Outcome r = run(tool, std::string("cascade.xml ") +
                                    (std::string(tool) == "vistamorra-detect" ? "cascade.xml" : "--faces list.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("cascade.xml: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ssert"), std::string::npos) << r.err;
  }
}

#ifdef VISTAMORRA_HAVE_OPENCV
// Photos of different folders often share a file name (portraits named 1.jpg,
// 2.jpg, ... in every web template): what is made from each must keep its
// own picture and its own boxes, never one photo's crop under the other's.
TEST_F(ToolCommandLine, KindsMadeFromPhotosOfOneFileNameKeepEachPhotosPicture) {
  const fs::path portrait = fs::path(VISTAMORRA_FIXTURES) / "face-160.jpg";
  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  fs::copy_file(portrait, folder / "a" / "1.jpg");
  fs::copy_file(portrait, folder / "b" / "1.jpg");
  fs::copy_file(portrait, folder / "c.jpg");
  std::ofstream(folder / "faces.txt") << "a/1.jpg 1 40 40 80 80\nb/1.jpg 1 30 30 90 90\nc.jpg 1 40 40 80 80\n";
  const Outcome r = run("vistamorra-dev-kinds", "--kind faded --faces faces.txt --root . --out made");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("made/a-1-faded.png 1 40 40 80 80"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("made/b-1-faded.png 1 30 30 90 90"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("made/c-faded.png 1 40 40 80 80"), std::string::npos) << r.out;

  // Folders of one name as well: the second photo is refused, not written over the first.
  fs::create_directories(folder / "x" / "a");
  fs::copy_file(portrait, folder / "x" / "a" / "1.jpg");
  std::ofstream(folder / "same.txt") << "a/1.jpg 1 40 40 80 80\nx/a/1.jpg 1 30 30 90 90\n";
  const Outcome twice = run("vistamorra-dev-kinds", "--kind faded --faces same.txt --root . --out again");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("made twice"), std::string::npos) << twice.err;
}

// A picture listed by its absolute path is written under --out as well,
// where the labeller looks for it, not beside the picture itself.
TEST_F(ToolCommandLine, PlainPixelsOfAnAbsolutelyListedPictureGoUnderTheOutFolder) {
  const fs::path portrait = folder / "pictures" / "face.jpg";
  fs::create_directories(portrait.parent_path());
  fs::copy_file(fs::path(VISTAMORRA_FIXTURES) / "face-160.jpg", portrait);
  std::ofstream(folder / "list.txt") << portrait.string() << "\nface.jpg\n";
  const Outcome r = run("vistamorra-picture-rgb", "--pictures list.txt --root pictures --out rgb");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(folder / "rgb" / portrait.relative_path().concat(".ppm")));
  EXPECT_TRUE(fs::is_regular_file(folder / "rgb" / "face.jpg.ppm"));
  EXPECT_FALSE(fs::exists(portrait.string() + ".ppm"));
}
#endif

}  // namespace
