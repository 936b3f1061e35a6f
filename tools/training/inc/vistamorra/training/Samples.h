#ifndef VISTAMORRA_TRAINING_SAMPLES_H
#define VISTAMORRA_TRAINING_SAMPLES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ScanGeometry.h"

namespace training {

// An 8-bit grey picture, row-major, 0-based.
struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The equalised grey values of a kernel grey image: what its integral
// tables sum, so windows cut from it are what the detector sees.
GreyPicture equalisedPixels(MOLBRIC::GreyImagerie& image);

// A training window as the detector sees one at scale 1: the integral table
// of its grey values in the kernel's geometry ((W + 1) x (H + 1), zero
// border) and the window's standard deviation, computed as the detector does.
struct WindowSample {
  std::vector<uint32_t> integral;
  double sd = 1.0;
};

WindowSample makeSample(const std::vector<uint8_t>& pixels, int width, int height);

// Where to cut a window from a picture: centre, side of the square in
// picture pixels, rotation in radians, mirror. Windows are cut by the
// kernel's one resampling rule, so a training window is what the vote's scan
// sees at that place.
using Placement = MOLBRIC::SamplePlacement;

// The placed square resampled to width x height by the kernel's sampleGrid
// (each window pixel the mean of a grid of bilinear samples, a box filter
// like the detector's scaled rectangle sums). Points outside the picture take
// the nearest edge pixel.
std::vector<uint8_t> cutWindow(const GreyPicture& picture, const Placement& placement, int width,
                               int height);

// Photometric changes of a positive window: gamma, a 3 x 3 blur, noise.
void jitterPhotometry(std::vector<uint8_t>& window, int width, int height, std::mt19937& random);

// A square around a face box from the data lists (which are taller than a
// Haar window), centred on the box: `side` times the box's width. OpenCV's
// cascades frame a face loosely (about 1.25 times these boxes' width).
Placement squareAroundFace(int x, int y, int w, int h, double side);

// Random scale (up to 10 %), shift (up to 10 %), rotation (up to 10 degrees)
// and mirror of a face placement.
Placement jitterPlacement(const Placement& face, std::mt19937& random);

// Tight face crops from a numpy .npy file of float64 (count, rows, cols) in
// [0, 1]; returns the first `count` as grey pictures.
bool readNpyFaces(const std::string& path, int count, std::vector<GreyPicture>& faces, std::string& why);

// Histogram equalisation with the kernel's formula, for a picture that is
// already a face crop (it has no whole picture around it).
void equaliseLikeKernel(GreyPicture& picture);

}  // namespace training

#endif
