// Runs one cascade file on one picture and prints the faces.
// Usage: vistamorra-detect CASCADE PICTURE

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Finder.h"
#include "Picture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CASCADE PICTURE\n", argv[0]);
    return 2;
  }
  HaarDABFinder finder(argv[1]);
  if (!finder.canRun()) {
    std::fprintf(stderr, "%s\n", finder.loadError().c_str());
    return 1;
  }
  Picture picture;
  if (picture.load(argv[2]) < 0) {
    std::fprintf(stderr, "%s\n", picture.errorString().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<Face> faces;
  if (!finder.detect(picture, faces)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], finder.lastError().c_str());
    return 1;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("%s: %zu faces in %lld ms with %s\n", argv[2], faces.size(),
              static_cast<long long>(ms), finder.name());
  for (const Face& f : faces) std::printf("  x %d y %d width %d height %d\n", f.x, f.y, f.width, f.height);
  return 0;
}
