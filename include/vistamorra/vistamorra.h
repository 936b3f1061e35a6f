// Vistamorra: finds human faces in pictures with boosted cascades of
// Haar-like features.
//
//   vistamorra::Finder finder;                        // the first shipped finder
//   for (const vistamorra::Face& face : finder.detectFile("group.jpg"))
//     std::printf("%d %d %d %d\n", face.x, face.y, face.width, face.height);
//
// Every failure throws vistamorra::Error with the reason. A Finder may be
// used from several threads at once.
#ifndef VISTAMORRA_VISTAMORRA_H
#define VISTAMORRA_VISTAMORRA_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(VISTAMORRA_BUILDING_LIBRARY)
#define VISTAMORRA_EXPORT __attribute__((visibility("default")))
#else
#define VISTAMORRA_EXPORT
#endif

namespace vistamorra {

// A file or pixel buffer that cannot be searched, a finder that cannot be
// read, options out of range: what() says why, naming the file.
class VISTAMORRA_EXPORT Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what);
  ~Error() override;
};

// The order of the bytes of one pixel. Colour pixels become grey as the
// programs make them: the truncated mean of all their bytes (with BGRA and
// RGBA the fourth byte included, as in a 32-bit picture file).
enum class Channels { Grey, BGR, RGB, BGRA, RGBA };

// A picture in memory that the caller owns: rows top first, stride bytes
// apart (at least width x channelCount).
struct Image {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  Channels channels = Channels::Grey;
};

enum class Grouping {
  // As vistamorra-find: the neighbour vote where the finder carries its
  // calibration (or minNeighbours is given), else touching.
  Default,
  // Accepted windows of similar place and size vote; a group with more than
  // minNeighbours windows is a face.
  Neighbours,
  // Accepted windows that overlap or touch merge into one face.
  Touching,
};

struct Options {
  Grouping grouping = Grouping::Default;
  // The vote only; negative: the finder's own calibration.
  int minNeighbours = -1;
  // Smallest and largest face width in pixels; 0 leaves that end open.
  int minSize = 0;
  int maxSize = 0;
  // Threads of one scan; 0: one per processor. The faces never depend on it.
  int threads = 0;
};

// A face: top-left corner (0-based pixels) and size, and its score (how many
// accepted scan windows were grouped into it).
struct Face {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int score = 0;
};

// A point of a picture in pixels, with pixel edges at whole numbers and
// (0, 0) at the picture's top-left corner.
struct Corner {
  double x = 0.0;
  double y = 0.0;
};

// A face found by a search at a tilt: `box` the upright box of whole pixels
// holding its turned square (as detect() gives a face, score included),
// `angle` its tilt in degrees, counter-clockwise as the picture is seen (0
// for an upright face), and `corners` its turned square's corners: top-left,
// top-right, bottom-right and bottom-left as the face stands upright.
struct TurnedFace {
  Face box;
  double angle = 0.0;
  Corner corners[4];
};

// The largest tilt detectTurned searches unless told, in degrees: the
// command line's default (the picture scanned at 0, +-22.5 and +-45).
constexpr int kDefaultTilt = 45;

class VISTAMORRA_EXPORT Finder {
 public:
  // The first shipped finder, as vistamorra-find uses by default.
  Finder();
  // A shipped finder by its number (see shippedFinders()).
  explicit Finder(int index);
  // A cascade file by its path, else a shipped finder by its name. A
  // moved-from Finder may only be assigned to or destroyed.
  explicit Finder(const std::string& nameOrPath);
  ~Finder();
  Finder(Finder&&) noexcept;
  Finder& operator=(Finder&&) noexcept;

  // The finder's name, as vistamorra-find --list-finders prints it.
  const std::string& name() const;
  // The cascade file it was read from.
  const std::string& path() const;

  // Faces in picture pixels: with the vote sorted by y, x, height, width;
  // with touching in scan order.
  std::vector<Face> detect(const Image& image, const Options& options = {}) const;
  // A picture file (JPEG, PNG, GIF, TIFF, BMP, PNM, ...).
  std::vector<Face> detectFile(const std::string& path, const Options& options = {}) const;

  // detect() that also searches faces tilted by up to maxTilt degrees
  // either way (0 to 90; 0: upright only, detect()'s faces at angle 0), as
  // vistamorra-find --tilt does, under the neighbour vote: with the touching
  // grouping asked for, a maxTilt above 0 throws; a finder that groups by
  // touching by default searches upright. At 0, detect()'s faces in its
  // order; else sorted by the turned square's centre, y then x.
  std::vector<TurnedFace> detectTurned(const Image& image, const Options& options = {},
                                       int maxTilt = kDefaultTilt) const;
  std::vector<TurnedFace> detectTurnedFile(const std::string& path, const Options& options = {},
                                           int maxTilt = kDefaultTilt) const;

  // The names of the shipped finders, by number.
  static std::vector<std::string> shippedFinders();

 private:
  struct State;
  std::unique_ptr<State> state;
};

// The library's version, "MAJOR.MINOR".
VISTAMORRA_EXPORT const char* version();

// Whether a picture of this size fits in memory to be searched; detect()
// throws for one that does not, before it copies anything.
VISTAMORRA_EXPORT bool searchable(int width, int height);

// Bytes per pixel: 1, 3 or 4.
VISTAMORRA_EXPORT int channelCount(Channels channels);

}  // namespace vistamorra

#endif
