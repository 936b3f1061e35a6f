#ifndef VISTAMORRA_TESTS_KERNEL_FIXTURES_H
#define VISTAMORRA_TESTS_KERNEL_FIXTURES_H

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Assert.h"
#include "HaarFeature.h"
#include "Imagerie.h"

namespace fixtures {

// Grey image from row-major pixel values, with the zero border the finder gives.
inline std::unique_ptr<MOLBRIC::GreyImagerie> greyImage(int width, int height,
                                                        const std::vector<int>& pixels) {
  std::vector<unsigned char> raster((width + 1) * (height + 1), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      raster[(y + 1) * (width + 1) + x + 1] = static_cast<unsigned char>(pixels[y * width + x]);
  return std::make_unique<MOLBRIC::GreyImagerie>(width, height, raster.data());
}

// Windows as comparable rows: position, size and two of the corner offsets.
inline std::vector<std::vector<int>> boxes(const std::vector<MOLBRIC::Rectangle>& rectangles) {
  std::vector<std::vector<int>> out;
  for (const MOLBRIC::Rectangle& r : rectangles)
    out.push_back({r.x, r.y, r.width, r.height, r.offsetTopLeft, r.offsetBottomRight});
  return out;
}

// Records failed assertions instead of printing them, for one test's life.
class AssertRecorder {
 public:
  struct Report {
    std::string expression;
    std::string source;
    int line;
  };
  AssertRecorder() { previous = MOLBRIC::setAssertHandler(&record); reports().clear(); }
  ~AssertRecorder() { MOLBRIC::setAssertHandler(previous); }
  static std::vector<Report>& reports() {
    static std::vector<Report> all;
    return all;
  }

 private:
  static void record(const char* expression, const char* source, int line) {
    reports().push_back({expression, source, line});
  }
  MOLBRIC::AssertHandler previous;
};

// A file in the temporary folder that lives as long as the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents, const std::string& suffix = ".xml") {
    char name[] = "/tmp/vistamorra-test-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    std::remove(name);
    path = std::string(name) + suffix;
    std::ofstream(path, std::ios::binary) << contents;
  }
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string path;
};

// A whole cascade file: root word, header, body, closing root word.
inline std::string cascadeFile(const std::string& body, int windowWidth = 20, int windowHeight = 20,
                               const std::string& prefix = "A", const std::string& suffix = "B") {
  return "<Vistamorra>\n<name> " + prefix + " </name> <kind> " + suffix + " </kind>\n<width> " +
         std::to_string(windowWidth) + " </width> <height> " + std::to_string(windowHeight) +
         " </height>\n" + body + "\n</Vistamorra>\n";
}

// One weak classifier element over the given feature rectangles ("x y w h weight" each).
inline std::string weak(const std::vector<std::string>& rectangles, double threshold, double alpha,
                        int polarity) {
  std::string text = "<weakier> <feature> ";
  for (const std::string& r : rectangles) text += "<rectangle> " + r + " </rectangle> ";
  text += "</feature> <threshold> " + std::to_string(threshold) + " </threshold> <alpha> " +
          std::to_string(alpha) + " </alpha> <polarity> " + std::to_string(polarity) +
          " </polarity> </weakier> ";
  return text;
}

inline std::string stage(const std::string& weaks, double threshold) {
  return "<strongier> " + weaks + "<threshold> " + std::to_string(threshold) +
         " </threshold> </strongier> ";
}

}  // namespace fixtures

#endif
