/*
 * Prepares training windows: gets grey pixels from an image or a numpy file, cuts windows out of
 * them, varies them at random and builds the integral image and deviation a cascade is evaluated
 * on. The functions fit together as a chain: squareAroundFace gives a Placement, jitterPlacement
 * varies it, cutWindow samples it into bytes, jitterPhotometry changes those bytes in place and
 * makeSample sums them up. The random steps draw from the caller's generator, so adding or moving
 * a draw changes what follows for the same seed.
 */
#include "vistamorra/training/Samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Imagerie.h"
#include "ScanGeometry.h"

namespace training {

GreyPicture equalisedPixels(MOLBRIC::GreyImagerie& image) {
  GreyPicture picture;
  picture.width = image.getWidth();
  picture.height = image.getHeight();
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  // getPixel counts from 1, the stored pixels from 0.
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      picture.pixels[static_cast<size_t>(y) * picture.width + x] =
          static_cast<uint8_t>(image.getPixel(x + 1, y + 1));
  return picture;
}

WindowSample makeSample(const std::vector<uint8_t>& pixels, int width, int height) {
  WindowSample sample;
  // One extra row and column of zeros at the top and left, the layout that compileFeature's corner
  // indices assume, so the first pixels need no special case. Pixels 1 2 over 3 4 give sums 1 3
  // over 4 10.
  const int stride = width + 1;
  sample.integral.assign(static_cast<size_t>(stride) * (height + 1), 0);
  uint64_t sum = 0;
  uint64_t squares = 0;
  for (int y = 1; y <= height; ++y) {
    for (int x = 1; x <= width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y - 1) * width + (x - 1)];
      sample.integral[y * stride + x] = p + sample.integral[y * stride + x - 1] +
                                        sample.integral[(y - 1) * stride + x] -
                                        sample.integral[(y - 1) * stride + x - 1];
      sum += p;
      squares += static_cast<uint64_t>(p) * p;
    }
  }
  // The detector's own deviation, so a sample's value is the same double.
  sample.sd = MOLBRIC::deviationFromSums(sum, squares, static_cast<double>(width * height));
  return sample;
}

std::vector<uint8_t> cutWindow(const GreyPicture& picture, const Placement& placement, int width,
                               int height) {
  std::vector<uint8_t> window(static_cast<size_t>(width) * height);
  const MOLBRIC::GreyPlane<uint8_t> plane{picture.pixels.data(), picture.width, picture.height,
                                          static_cast<size_t>(picture.width)};
  MOLBRIC::sampleGrid(plane, placement, width, height, window.data(), static_cast<size_t>(width));
  return window;
}

// Applies gamma, sometimes a blur, then noise, all in doubles so that rounding to bytes happens
// once, at the end.
void jitterPhotometry(std::vector<uint8_t>& window, int width, int height, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double gamma = std::exp((unit(random) - 0.5) * 0.6);  // about 0.74 to 1.35
  std::vector<double> values(window.size());
  for (size_t k = 0; k < window.size(); ++k) values[k] = 255.0 * std::pow(window[k] / 255.0, gamma);
  if (unit(random) < 0.3) {
    // A separate buffer, so that no pixel averages neighbours already blurred. Neighbours outside
    // the window are left out of both total and n: a corner averages 4 values, not 9.
    std::vector<double> blurred(values.size());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        double total = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
            total += values[static_cast<size_t>(yy) * width + xx];
            ++n;
          }
        blurred[static_cast<size_t>(y) * width + x] = total / n;
      }
    values.swap(blurred);
  }
  // The strength, below 6 grey levels, is drawn once for the whole window; each pixel then gets
  // its own noise.
  std::normal_distribution<double> noise(0.0, unit(random) * 6.0);
  for (size_t k = 0; k < window.size(); ++k)
    window[k] = static_cast<uint8_t>(std::clamp(values[k] + noise(random) + 0.5, 0.0, 255.0));
}

// The shorter edge sets the size: a 40 x 60 box at (100, 50) with side 1.2 gives centre (120, 80)
// and side 48.
Placement squareAroundFace(int x, int y, int w, int h, double side) {
  Placement p;
  p.centreX = x + w / 2.0;
  p.centreY = y + h / 2.0;
  p.side = std::min(w, h) * side;
  return p;
}

// Size and shift are both measured from face.side: 50 gives a side of 45 to 55 and a move of up to
// 5 each way. The angle, within 10 degrees but stored in radians, and mirror replace what face
// held.
Placement jitterPlacement(const Placement& face, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Placement p = face;
  p.side = face.side * (1.0 + 0.1 * unit(random));
  p.centreX += 0.1 * face.side * unit(random);
  p.centreY += 0.1 * face.side * unit(random);
  p.angle = unit(random) * 10.0 * M_PI / 180.0;
  p.mirror = unit(random) > 0;
  return p;
}

// Appends at most count faces, fewer if the file holds fewer. Faces read before a truncation stay
// in the list.
bool readNpyFaces(const std::string& path, int count, std::vector<GreyPicture>& faces, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  if (!in.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0) {
    why = path + ": not a numpy file";
    return false;
  }
  // The byte after the magic is the major version. Version 1 stores the header length in two
  // bytes, later ones in four, lowest byte first.
  size_t headerLength = 0;
  if (magic[6] == 1) {
    unsigned char b[2];
    in.read(reinterpret_cast<char*>(b), 2);
    headerLength = b[0] | (b[1] << 8);
  } else {
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    headerLength = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<size_t>(b[3]) << 24);
  }
  std::string header(headerLength, ' ');
  in.read(header.data(), static_cast<std::streamsize>(headerLength));
  if (header.find("'<f8'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos) {
    why = path + ": expected little-endian float64 in C order";
    return false;
  }
  int n = 0, rows = 0, cols = 0;
  const size_t shape = header.find("'shape': (");
  if (shape == std::string::npos ||
      std::sscanf(header.c_str() + shape, "'shape': (%d, %d, %d)", &n, &rows, &cols) != 3) {
    why = path + ": expected a three-dimensional shape";
    return false;
  }
  count = std::min(count, n);
  std::vector<double> values(static_cast<size_t>(rows) * cols);
  for (int k = 0; k < count; ++k) {
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 8))) {
      why = path + ": truncated";
      return false;
    }
    // Values from 0 to 1 are spread over 0 to 255 with rounding, so 0.5 becomes 128.
    GreyPicture face;
    face.width = cols;
    face.height = rows;
    face.pixels.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      face.pixels[i] = static_cast<uint8_t>(std::clamp(values[i] * 255.0 + 0.5, 0.0, 255.0));
    faces.push_back(std::move(face));
  }
  return true;
}

// Equalises the histogram in place. counters holds the counts first and is then overwritten with
// the new grey levels, each count being read before its slot is replaced. Pixels 10 10 20 30
// become 128 128 191 255.
void equaliseLikeKernel(GreyPicture& picture) {
  double counters[256] = {0};
  for (uint8_t p : picture.pixels) counters[p] += 1;
  const int n = picture.width * picture.height;
  double c = 0;
  for (int i = 0; i < 256; ++i) {
    c += counters[i];
    counters[i] = static_cast<int>((c / n) * 255.0 + 0.5);
  }
  for (uint8_t& p : picture.pixels) p = static_cast<uint8_t>(counters[p]);
}

}  // namespace training
