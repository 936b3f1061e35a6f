// Any bytes as a picture file of one format: loading must fail cleanly or give
// a picture whose rows and colour table hold together, which the finder's grey
// conversion, the frames and a save can then use.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"

#ifndef PICTURE_EXTENSION
#error "PICTURE_EXTENSION names the format, e.g. png"
#endif

namespace {

std::string scratch(const char* role, const char* extension) {
  return "/tmp/vistamorra-fuzz-" + std::string(role) + "-" + std::to_string(getpid()) + "." + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = scratch("in", PICTURE_EXTENSION);
  static const std::string output = scratch("out", PICTURE_EXTENSION);
  FILE* file = std::fopen(input.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  Picture picture;
  if (picture.load(input) < 0) {
    if (picture.hasBitmap()) __builtin_trap();  // a failed load leaves nothing behind
    return 0;
  }
  const long total = picture.getBitmapBits(0, nullptr);
  if (total != picture.bytesPerRow() * picture.height()) __builtin_trap();
  // Large but valid pictures are fine; keep each run quick.
  if (static_cast<long long>(picture.width()) * picture.height() > 512 * 512) return 0;

  std::vector<unsigned char> raster;
  makeGreyRaster(picture, raster);
  drawDetections(picture, {MOLBRIC::Rectangle(1, 1, picture.width() - 1, picture.height() - 1)});
  picture.save(output);
  return 0;
}
