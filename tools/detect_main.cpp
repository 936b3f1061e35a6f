// Runs one cascade file on one binary PGM picture and prints the faces.
// Usage: vistamorra-detect CASCADE PICTURE.pgm

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Detector.h"
#include "Imagerie.h"

namespace {

struct GreyRaster {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> bytes;  // (width + 1) x (height + 1), zero border
};

bool readPgm(const char* path, GreyRaster& out, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot be opened";
    return false;
  }
  std::string magic;
  int maxGrey = 0;
  in >> magic >> out.width >> out.height >> maxGrey;
  if (!in || magic != "P5" || out.width < 1 || out.height < 1 || maxGrey < 1 || maxGrey > 255 ||
      static_cast<long long>(out.width) * out.height > (1LL << 28)) {
    why = "is not an 8-bit binary PGM picture of a sane size";
    return false;
  }
  in.get();  // the single white-space byte before the raster
  const int stride = out.width + 1;
  out.bytes.assign(static_cast<size_t>(stride) * (out.height + 1), 0);
  for (int y = 1; y <= out.height; ++y) {
    in.read(reinterpret_cast<char*>(&out.bytes[static_cast<size_t>(y) * stride + 1]), out.width);
  }
  if (!in) {
    why = "is truncated";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CASCADE PICTURE.pgm\n", argv[0]);
    return 2;
  }
  MOLBRIC::HaarDABDetector detector(argv[1]);
  if (!detector.hasCascade()) {
    std::fprintf(stderr, "%s\n", detector.loadError().c_str());
    return 1;
  }
  GreyRaster raster;
  std::string why;
  if (!readPgm(argv[2], raster, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], why.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  MOLBRIC::GreyImagerie image(raster.width, raster.height, raster.bytes.data());
  std::vector<MOLBRIC::Rectangle> faces;
  detector.detect(&image, faces);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("%s: %zu faces in %lld ms with %s\n", argv[2], faces.size(),
              static_cast<long long>(ms), detector.name());
  for (const MOLBRIC::Rectangle& f : faces)
    std::printf("  x %d y %d width %d height %d\n", f.x - 1, f.y - 1, f.width, f.height);
  return 0;
}
