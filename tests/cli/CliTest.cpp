#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Finder.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = VISTAMORRA_FIXTURES;
const std::string kCascade = kFixtures + "/tiny-cascade.xml";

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

// Pictures the test cascade finds one face in (a dark-left, bright-right
// block at picture pixel (20, 15)) or none.
Picture edgePicture(int bpp, bool withEdge) {
  Picture picture;
  EXPECT_TRUE(picture.create(60, 50, bpp));
  std::vector<unsigned char> rows(picture.getBitmapBits(0, nullptr));
  const long rowSize = picture.bytesPerRow();
  const int bytes = bpp / 8;
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 60; ++c) {
      unsigned char grey = 100;
      if (withEdge && r >= 15 && r < 35 && c >= 20 && c < 40) grey = c < 30 ? 10 : 250;
      std::fill_n(&rows[r * rowSize + c * bytes], bytes, grey);
    }
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  return picture;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("vistamorra-cli-" + std::to_string(getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string picture(const std::string& name, bool withEdge, int bpp = 24) {
    const std::string path = (folder / name).string();
    EXPECT_EQ(edgePicture(bpp, withEdge).save(path), 0) << path;
    return path;
  }

  Outcome run(const std::string& arguments, const std::string& input = "") {
    std::ofstream(folder / "stdin.txt") << input;
    const std::string command = "cd '" + folder.string() + "' && '" + VISTAMORRA_FIND + "' " + arguments +
                                " < stdin.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(folder / "stdout.txt"), slurp(folder / "stderr.txt")};
  }

  fs::path folder;
};

TEST_F(Cli, PrintsOneLinePerPictureWithTheBoxes) {
  const std::string face = picture("face.png", true);
  const std::string flat = picture("flat.bmp", false);
  const Outcome r = run("--cascade " + kCascade + " " + face + " " + flat);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, face + ": 1 faces 20,15,20,20\n" + flat + ": 0 faces\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, JsonCarriesSizeFinderTimeAndFaces) {
  const std::string face = picture("face.png", true);
  const Outcome r = run("--json --cascade " + kCascade + " face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prefix = "{\"path\":\"face.png\",\"width\":60,\"height\":50,\"finder\":\"Edge_Cascade\",\"ms\":";
  ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  EXPECT_NE(r.out.find(",\"faces\":[{\"x\":20,\"y\":15,\"width\":20,\"height\":20}]}\n"), std::string::npos) << r.out;
}

TEST_F(Cli, EveryFinderSearchesEveryPictureInTurn) {
  const std::string face = picture("face.png", true);
  const Outcome r = run("--cascade " + kCascade + " --cascade " + kFixtures + "/tiny-monolithic.xml face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "face.png [Edge_Cascade]: 1 faces 20,15,20,20\nface.png [Edge_Single]: 1 faces 20,15,20,20\n");
}

TEST_F(Cli, MarkedPicturesMatchWhatTheFinderDraws) {
  const std::string face = picture("face.png", true);
  const Outcome r = run("--cascade " + kCascade + " --mark marked face.png --mark marked");
  ASSERT_EQ(r.status, 0) << r.err;
  Picture expected;
  ASSERT_EQ(expected.load(face), 0);
  HaarDABFinder finder(kCascade.c_str());
  ASSERT_EQ(finder.find(expected), 1);
  Picture marked;
  ASSERT_EQ(marked.load((folder / "marked/face.png").string()), 0) << marked.errorString();
  std::vector<unsigned char> a(expected.getBitmapBits(0, nullptr)), b(marked.getBitmapBits(0, nullptr));
  expected.getBitmapBits(static_cast<long>(a.size()), a.data());
  marked.getBitmapBits(static_cast<long>(b.size()), b.data());
  EXPECT_EQ(a, b);

  const Outcome pgm = run("--cascade " + kCascade + " --mark marked --format pgm face.png");
  ASSERT_EQ(pgm.status, 0) << pgm.err;
  const std::string bytes = slurp(folder / "marked/face.pgm");
  ASSERT_EQ(bytes.size(), std::string("P5\n60 50\n255\n").size() + 60 * 50);
  EXPECT_EQ(bytes[13 + 15 * 60 + 20], 0);  // the frame's top-left corner
}

TEST_F(Cli, KeepsInputOrderWithSeveralJobsAndReadsPathsFromStandardInput) {
  std::string list, expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    picture(name, i % 3 == 0);
    list += name + "\n";
    expected += name + (i % 3 == 0 ? ": 1 faces 20,15,20,20\n" : ": 0 faces\n");
  }
  const Outcome r = run("--jobs 3 --cascade " + kCascade + " -", list);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST_F(Cli, BadPicturesAreReportedAndTheRestStillSearched) {
  picture("face.png", true);
  std::ofstream(folder / "broken.png") << "not a picture at all";
  const Outcome r = run("--json --cascade " + kCascade + " missing.jpg broken.png face.png");
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_EQ(got[0].rfind("{\"path\":\"missing.jpg\",\"error\":", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("{\"path\":\"broken.png\",\"error\":", 0), 0u) << got[1];
  EXPECT_NE(got[2].find("\"faces\":[{"), std::string::npos);
  EXPECT_NE(r.err.find("missing.jpg"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.png"), std::string::npos) << r.err;
}

TEST_F(Cli, FailuresGiveAMessageAndStatusOne) {
  const std::string face = picture("face.png", true);
  struct Case {
    std::string arguments;
    std::string message;  // part of the message on standard error
  } cases[] = {
      {"--cascade nowhere.xml face.png", "nowhere.xml: cannot be opened"},
      {"--cascade " + kCascade + " --max-pixels 100 face.png", "more than --max-pixels 100"},
      {"--cascade " + kCascade + " --mark /proc/forbidden face.png", "/proc/forbidden"},
      {"--cascade " + kCascade + " --mark out --format xyz face.png", "out/face.xyz"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
  }
  std::ofstream(folder / "broken.xml") << "<Vistamorra> a b c d e f g 20 h i 20 j <strongier>";
  const Outcome broken = run("--cascade broken.xml face.png");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("broken.xml: the file ends"), std::string::npos) << broken.err;
}

TEST_F(Cli, UsageErrorsExitTwoAndHelpExitsZero) {
  for (const char* arguments : {"", "--finder 7 x.png", "--jobs 0 x.png", "--bogus x.png", "--format png x.png"}) {
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_NE(r.err.find("usage: vistamorra-find"), std::string::npos) << arguments;
  }
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-pixels N"), std::string::npos);
}

TEST_F(Cli, StandardFindersComeFromThePluginFolder) {
  fs::create_directories(folder / "plugin");
  fs::copy_file(kCascade, folder / "plugin/HaarDAB_Cascade_MIT.xml");
  fs::copy_file(kFixtures + "/tiny-monolithic.xml", folder / "plugin/HaarDAB_MIT.xml");
  picture("face.png", true);
  const Outcome list = run("--list-finders");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "0 Edge_Cascade\n1 Edge_Single\n");
  const Outcome second = run("--finder 1 face.png");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "face.png: 1 faces 20,15,20,20\n");
}

TEST_F(Cli, FiltersRunBeforeTheSearch) {
  // A grey picture equalised through its colour table keeps its face.
  picture("grey.bmp", true, 8);
  const Outcome r = run("--grey --histogramize --cascade " + kCascade + " grey.bmp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "grey.bmp: 1 faces 20,15,20,20\n");
}

}  // namespace
