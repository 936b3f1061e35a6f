/*
 * Gives each test a fresh temporary folder, writes synthetic pictures into it and runs shell
 * command lines there. picture() saves what edgePicture() builds and returns the path, which a
 * test can put into the arguments of run(). That goes through shell(), which hands back the exit
 * status and both output streams as text.
 */
#ifndef VISTAMORRA_TESTS_CLIFIXTURE_H
#define VISTAMORRA_TESTS_CLIFIXTURE_H

// Runs the real vistamorra-find in a folder of its own, on pictures that the
// test cascades find one face in (a dark-left, bright-right block at picture
// pixel (20, 15), 20 x 20) or none.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vistamorra/picture/Picture.h"

namespace clitest {

namespace fs = std::filesystem;

inline const std::string kFixtures = VISTAMORRA_FIXTURES;
inline const std::string kCascade = kFixtures + "/tiny-cascade.xml";
inline const std::string kFaceRecord = "1 face\t20,15,20,20\tEdge_Cascade\t";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first call, without a buffer, only asks for the size in bytes; the second fills a buffer of
// that size.
inline std::vector<unsigned char> pixelRows(const Picture& picture) {
  std::vector<unsigned char> bytes(static_cast<size_t>(picture.getBitmapBits(0, nullptr)));
  picture.getBitmapBits(static_cast<long>(bytes.size()), bytes.data());
  return bytes;
}

// The block covers rows 15 to 34, with grey 10 in columns 20 to 29 and 250 in columns 30 to 39, on
// a ground of 100. It is whole only in a picture at least 40 wide and 35 high.
inline Picture edgePicture(int bpp, bool withEdge, int width = 60, int height = 50) {
  Picture picture;
  EXPECT_TRUE(picture.create(width, height, bpp));
  // Rows are addressed by bytesPerRow(), not by width times pixel size, so any padding at a row's
  // end keeps the bytes read here.
  std::vector<unsigned char> rows = pixelRows(picture);
  const long rowSize = picture.bytesPerRow();
  const int bytes = bpp / 8;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      unsigned char grey = 100;
      if (withEdge && r >= 15 && r < 35 && c >= 20 && c < 40) grey = c < 30 ? 10 : 250;
      std::fill_n(&rows[r * rowSize + c * bytes], bytes, grey);
    }
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  return picture;
}

// The length is compared first, as the unsigned subtraction would wrap for a text shorter than the
// ending.
inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A separator at the end adds no empty part, but one in the middle does: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no parts.
inline std::vector<std::string> split(const std::string& text, char separator = '\n') {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and test name keep tests that run at the same time out of each other's
    // folders.
    folder = fs::temp_directory_path() / ("vistamorra-cli-" + std::to_string(getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string picture(const std::string& name, bool withEdge, int bpp = 24) {
    const fs::path path = folder / name;
    fs::create_directories(path.parent_path());
    EXPECT_EQ(edgePicture(bpp, withEdge).save(path.string()), 0) << path;
    return path.string();
  }

  // Runs a shell command line in the test folder, VISTAMORRA standing for the
  // program; standard input is input unless the command line redirects it.
  Outcome shell(const std::string& commandLine, const std::string& input = "") {
    // The temporary stream closes at the end of this statement, so the input is complete on disk
    // before the command starts.
    std::ofstream(folder / "stdin.txt", std::ios::binary) << input;
    std::string command = commandLine;
    for (size_t at; (at = command.find("VISTAMORRA")) != std::string::npos;)
      command.replace(at, 10, std::string("timeout 60 '") + VISTAMORRA_FIND + "'");
    // The braces make the redirections cover the whole command line, even several commands; the
    // file names are resolved after the cd, inside the test folder.
    const std::string full = "cd '" + folder.string() + "' && { " + command +
                             " ; } < stdin.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(full.c_str());
    // system() returns a wait status, not an exit code, so it is decoded here; -1 stands for a
    // shell that did not exit normally.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(folder / "stdout.txt"), slurp(folder / "stderr.txt")};
  }

  Outcome run(const std::string& arguments, const std::string& input = "") {
    return shell("VISTAMORRA " + arguments, input);
  }

  fs::path folder;
};

}  // namespace clitest

#endif
