// Any bytes as a cascade file: reading must refuse or accept without a crash,
// a leak or a read outside a table, and an accepted cascade must scan safely.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Assert.h"
#include "Detector.h"
#include "Imagerie.h"

namespace {

void quiet(const char*, const char*, int) {}

const std::string& scratchFile() {
  static const std::string path = "/tmp/vistamorra-fuzz-cascade-" + std::to_string(getpid()) + ".xml";
  return path;
}

MOLBRIC::GreyImagerie& picture() {
  static MOLBRIC::GreyImagerie* image = [] {
    const int w = 32, h = 24;
    std::vector<unsigned char> raster((w + 1) * (h + 1), 0);
    for (int y = 1; y <= h; ++y)
      for (int x = 1; x <= w; ++x) raster[y * (w + 1) + x] = static_cast<unsigned char>((x * 7 + y * 13) ^ (x * y));
    return new MOLBRIC::GreyImagerie(w, h, raster.data());
  }();
  return *image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MOLBRIC::setAssertHandler(quiet);
  FILE* file = std::fopen(scratchFile().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  MOLBRIC::HaarDABDetector detector(scratchFile().c_str());
  if (detector.hasCascade()) {
    std::vector<MOLBRIC::Rectangle> accepted, faces;
    if (detector.stages().collect(picture(), MOLBRIC::ScanRequest::desktop(1), accepted,
                                  MOLBRIC::kMaxGroupedWindows))
      MOLBRIC::groupRectangles(accepted, faces);
    for (const MOLBRIC::Rectangle& f : faces)
      if (f.x < 1 || f.y < 1 || f.x + f.width > 32 || f.y + f.height > 24) __builtin_trap();
  }
  return 0;
}
