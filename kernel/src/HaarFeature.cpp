/*
 * Reads a feature's weighted rectangles from tagged text, writes them back, scales them to table
 * offsets and frees them. The feature owns its rectangles, while rectangleRegistry holds plain
 * pointers to the same objects. load() fills the registry but the destructor takes nothing out, so
 * unregisterRectangles() has to run before a feature is destroyed if the registry is used
 * afterwards.
 */
#include "HaarFeature.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

#include "Assert.h"
#include "TagReader.h"

namespace MOLBRIC {

std::vector<Rectangle*> rectangleRegistry;

Rectangle::Rectangle() : Rectangle(0, 0, 0, 0) {}

Rectangle::Rectangle(int x, int y, int width, int height)
    : link(this),
      x(x),
      y(y),
      width(width),
      height(height),
      area(static_cast<double>(static_cast<long long>(width) * height)),
      offsetTopLeft(0),
      offsetTopRight(0),
      offsetBottomLeft(0),
      offsetBottomRight(0) {}

// The link is not copied: a window that links to itself is the root of its group, and a copied
// link would still point at the other object, for instance into a vector's old storage after it
// grows.
Rectangle::Rectangle(const Rectangle& other)
    : link(this),
      x(other.x),
      y(other.y),
      width(other.width),
      height(other.height),
      area(other.area),
      offsetTopLeft(other.offsetTopLeft),
      offsetTopRight(other.offsetTopRight),
      offsetBottomLeft(other.offsetBottomLeft),
      offsetBottomRight(other.offsetBottomRight) {}

Rectangle& Rectangle::operator=(const Rectangle& other) {
  link = this;
  x = other.x;
  y = other.y;
  width = other.width;
  height = other.height;
  area = other.area;
  offsetTopLeft = other.offsetTopLeft;
  offsetTopRight = other.offsetTopRight;
  offsetBottomLeft = other.offsetBottomLeft;
  offsetBottomRight = other.offsetBottomRight;
  return *this;
}

// S is the row length of the table the offsets index. Taking 1 off the 1-based x and y gives the
// corner just outside the rectangle, as integral sums need. With x=3, y=2, width=4, height=2,
// s=1.5 and S=101, left is 3, top 1, w 6 and h 3, so the offsets are 104, 110, 407 and 413 and the
// area 18. The unscaled fields stay untouched, so repeated calls do not pile up rounding.
void Rectangle::rescale(double& s, int& S) {
  // Each value is truncated on its own, so the scaled rectangles of one
  // feature need not keep their proportions; compute() corrects by area.
  const int left = static_cast<int>((x - 1) * s);
  const int top = static_cast<int>((y - 1) * s);
  const int w = static_cast<int>(width * s);
  const int h = static_cast<int>(height * s);
  offsetTopLeft = top * S + left;
  offsetTopRight = top * S + left + w;
  offsetBottomLeft = (top + h) * S + left;
  offsetBottomRight = (top + h) * S + left + w;
  area = static_cast<double>(w * h);
}

UprightHaarFeature::UprightHaarFeature() : weights(nullptr), rectangles(nullptr), count(0) {}

UprightHaarFeature::~UprightHaarFeature() {
  if (rectangles) {
    for (int i = 0; i < count; ++i) delete rectangles[i];
    delete[] rectangles;
    delete[] weights;
  }
}

void UprightHaarFeature::unregisterRectangles() {
  if (!rectangles) return;
  auto mine = [this](Rectangle* r) { return std::find(rectangles, rectangles + count, r) != rectangles + count; };
  rectangleRegistry.erase(std::remove_if(rectangleRegistry.begin(), rectangleRegistry.end(), mine),
                          rectangleRegistry.end());
}

int UprightHaarFeature::save(std::ostream& out, int indent) {
  for (int i = 0; i < count; ++i) {
    const Rectangle& r = *rectangles[i];
    writeIndent(out, indent);
    out << "<rectangle> " << r.x << " " << r.y << " " << r.width << " " << r.height << " "
        << weights[i] << " </rectangle>\n";
  }
  return 0;
}

// The number of rectangles is known only at </feature>, so they gather in vectors first. The
// members are set only then, and a failed read leaves them unchanged and returns null.
HaarFeature* UprightHaarFeature::load(std::istream& in) {
  std::vector<Rectangle*> read;
  std::vector<double> readWeights;
  auto releaseRead = [&] {
    // Rectangles of a feature that failed to read leave the registry with it.
    for (Rectangle* r : read) {
      rectangleRegistry.erase(std::remove(rectangleRegistry.begin(), rectangleRegistry.end(), r),
                              rectangleRegistry.end());
      delete r;
    }
  };
  std::string word;
  while (in >> word) {
    if (contains(word, "<rectangle>")) {
      int x = 0, y = 0, w = 0, h = 0;
      double weight = 0;
      in >> x >> y >> w >> h >> weight;
      if (!in) break;
      Rectangle* r = new Rectangle(x, y, w, h);
      read.push_back(r);
      readWeights.push_back(weight);
      rectangleRegistry.push_back(r);
      skipWord(in);
    } else if (contains(word, "</feature>")) {
      count = static_cast<int>(read.size());
      // A feature without rectangles still gets non-null arrays of length 0, which the destructor
      // frees as usual.
      rectangles = new Rectangle*[count];
      weights = new double[count];
      std::copy(read.begin(), read.end(), rectangles);
      std::copy(readWeights.begin(), readWeights.end(), weights);
      return this;
    }
    if (endOfInput(in)) break;
  }
  releaseRead();
  return nullptr;
}

}  // namespace MOLBRIC
