#ifndef MOLBRIC_SCANGEOMETRY_H
#define MOLBRIC_SCANGEOMETRY_H

// Where the scan puts its windows: the ladder of scales with each scale's
// window size, step, area, ratio and corner offsets, and a window's standard
// deviation. Both scans, the evaluation tools and the training samples take
// them from here, so a window means the same thing everywhere.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HaarFeature.h"
#include "Imagerie.h"

namespace MOLBRIC {

// Each scale of the scan is the one before it times this.
constexpr double kScaleFactor = 1.2;

// One rung of the ladder, for an image whose tables have row stride `stride`.
struct ScanScale {
  double scale;
  int windowWidth;
  int windowHeight;
  // Between window positions, in both directions. It comes from the next
  // scale, not from this one.
  int step;
  double area;   // windowWidth x windowHeight
  double ratio;  // windowWidth over the base window's width
  int stride;

  // The window's corners in the tables: top-left, top-right, bottom-left and
  // bottom-right, for the window whose top-left pixel is (x, y), 1-based.
  int topLeftAt(int x, int y) const { return (y - 1) * stride + (x - 1); }
  int topRightOf(int topLeft) const { return topLeft + windowWidth; }
  int bottomLeftOf(int topLeft) const { return topLeft + windowHeight * stride; }
  int bottomRightOf(int topLeft) const { return bottomLeftOf(topLeft) + windowWidth; }

  // The window at (x, y) as the record the classifiers read: linked to
  // itself, with its area and its four corner offsets.
  Rectangle windowAt(int x, int y) const;

  // How many positions fit across and down an image of that size. The last
  // column and the last row of the image are never covered.
  int columns(int imageWidth) const { return positions(imageWidth - windowWidth); }
  int rows(int imageHeight) const { return positions(imageHeight - windowHeight); }

 private:
  int positions(int last) const { return last < 1 ? 0 : (last - 1) / step + 1; }
};

// The window widths a scan may try, in pixels; 0 leaves that end open.
// Scales whose window is narrower than minWidth or wider than maxWidth are
// left out; every other scale keeps its windows exactly.
struct WindowWidthLimits {
  int minWidth = 0;
  int maxWidth = 0;
  bool admits(int width) const { return width >= minWidth && (maxWidth <= 0 || width <= maxWidth); }
};

// The scales 1, 1.2, 1.44, ... of a base window while the scale stays within
// the smaller of imageWidth / baseWidth and imageHeight / baseHeight (whole
// divisions), smallest first. Empty when the base window is below 1 x 1.
std::vector<ScanScale> scaleLadder(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                   const WindowWidthLimits& limits = WindowWidthLimits());

// The standard deviation of grey values with this sum and sum of squares
// over `area` pixels; 1.0 when the variance is not positive.
inline double deviationFromSums(uint64_t sum, uint64_t squares, double area) {
  const double mean = static_cast<double>(sum) / area;
  const double variance = static_cast<double>(squares) / area - mean * mean;
  return variance > 0 ? std::sqrt(variance) : 1.0;
}

// The standard deviation of the window of this scale whose top-left corner
// sits at topLeft in the image's tables. Sums stay exact in 64 bits.
inline double windowDeviation(const GreyImagerie& image, const ScanScale& at, int topLeft) {
  const int topRight = at.topRightOf(topLeft), bottomLeft = at.bottomLeftOf(topLeft);
  const int bottomRight = at.bottomRightOf(topLeft);
  const uint64_t* I = image.integral;
  const uint64_t* Q = image.squareIntegral;
  return deviationFromSums(I[bottomRight] - I[topRight] - I[bottomLeft] + I[topLeft],
                           Q[bottomRight] - Q[topRight] - Q[bottomLeft] + Q[topLeft], at.area);
}

// A picture shrunk by `factor`, to whole pixels (rounded down).
struct ShrunkSize {
  double factor;
  int width;
  int height;
};

// The factors 1, 1.2, 1.44, ... of a picture shrunk step by step, while the
// shrunk picture is still at least minWidth x minHeight pixels. Both the
// vote's scan and the training tools' harvest walk this one ladder.
std::vector<ShrunkSize> shrinkLadder(int imageWidth, int imageHeight, int minWidth, int minHeight);

// Where a grid of samples lies on a picture: the centre of the sampled
// rectangle (picture coordinates, pixel edges at whole numbers), the picture
// pixels its width spans, its turn in radians and whether it is mirrored left
// to right (before the turn).
struct SamplePlacement {
  double centreX = 0.0;
  double centreY = 0.0;
  double side = 0.0;
  double angle = 0.0;
  bool mirror = false;
};

// Grey values to sample, 0-based: pixel (x, y) is pixels[y * stride + x].
template <class Pixel>
struct GreyPlane {
  const Pixel* pixels;
  int width;
  int height;
  size_t stride;
};

// The grey values of a grey image (its equalised values, without the tables'
// zero border).
inline GreyPlane<uint32_t> greyPlane(const GreyImagerie& image) {
  const size_t stride = static_cast<size_t>(image.width) + 1;
  return {image.data + stride + 1, image.width, image.height, stride};
}

// The resampling rule of the training tools' windows and of
// resampledRaster; the vote's scan takes the same samples and weights,
// summed in single precision (VoteResample.h). The placed rectangle is cut into width x height
// result pixels of side / width picture pixels each; every result pixel is
// the mean of a grid of g x g bilinear samples spread evenly over it, with
// g = that size rounded up, from 1 to 6, so a shrunk picture is smoothed
// rather than thinned out. Sample points outside the picture take the
// nearest edge pixel. The result goes to out[j * outStride + i].
void sampleGrid(const GreyPlane<uint8_t>& picture, const SamplePlacement& at, int width, int height,
                unsigned char* out, size_t outStride);
void sampleGrid(const GreyPlane<uint32_t>& picture, const SamplePlacement& at, int width, int height,
                unsigned char* out, size_t outStride);

// One picture size of the neighbour vote's scan: the grey picture resampled
// to 1/factor of its size (whole pixels, rounded down) and scanned with the
// base window alone.
struct PyramidLevel {
  double factor;
  int width;
  int height;
  ScanScale base;  // the base window on the resampled picture, with its step
  // Where the resampled picture's top-left corner lies in the picture's
  // coordinates: 0 but for a level of a picture widened by a margin.
  double originX = 0.0;
  double originY = 0.0;

  // A window found on the resampled picture, or on its mirror image, as the
  // window of the picture it stands for (1-based, like the scan's windows).
  Rectangle toPicture(const Rectangle& window, bool mirrored) const;
};

// The whole picture of imageWidth x imageHeight placed on a picture shrunk
// to width x height by `factor`: centred, its width spanning width x factor
// picture pixels.
SamplePlacement wholePicture(int imageWidth, int imageHeight, const ShrunkSize& size);

// The levels of shrinkLadder while the resampled picture still holds one
// window position, keeping those whose window in the picture (the base width
// times the factor, rounded) the limits admit. The step is 2 while the
// factor is at most 2 and 1 beyond.
std::vector<PyramidLevel> pyramidLevels(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                        const WindowWidthLimits& limits = WindowWidthLimits());

// Levels of the picture enlarged by 1.2, 1.44, ... (factors 1/1.2, 1/1.44,
// ...) while the base window in the picture (rounded) stays at least
// minWindow wide, kept where the limits admit that width; scanned at step 2.
// Empty when minWindow is not below the base width.
std::vector<PyramidLevel> enlargedLevels(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                         int minWindow, const WindowWidthLimits& limits = WindowWidthLimits());

// The image's equalised grey values resampled to the level's size by
// sampleGrid, as the (width + 1) x (height + 1) raster that GreyImagerie
// takes. The sample points are symmetric about the picture's centre, so the
// mirror image of a picture gives the mirror image of its raster to within
// the rounding of the sums.
std::vector<unsigned char> resampledRaster(GreyImagerie& image, const PyramidLevel& level);
// The same into a raster the caller keeps, so that its memory is reused.
void resampleRaster(GreyImagerie& image, const PyramidLevel& level, std::vector<unsigned char>& raster);

// Turns a raster of that layout into its mirror image, left to right.
void mirrorRaster(std::vector<unsigned char>& raster, int width, int height);

}  // namespace MOLBRIC

#endif
