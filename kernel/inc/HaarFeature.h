#ifndef MOLBRIC_HAARFEATURE_H
#define MOLBRIC_HAARFEATURE_H

#include <iosfwd>
#include <vector>

#include "Assert.h"
#include "Imagerie.h"

namespace MOLBRIC {

// One record serves feature rectangles, scan windows and detection results.
// A copy always links to itself, so every element of a copied list starts as
// its own root for grouping.
struct Rectangle {
  Rectangle* link;
  int x;
  int y;
  int width;
  int height;
  double area;
  int offsetTopLeft;
  int offsetTopRight;
  int offsetBottomLeft;
  int offsetBottomRight;

  Rectangle();
  Rectangle(int x, int y, int width, int height);
  Rectangle(const Rectangle& other);
  Rectangle& operator=(const Rectangle& other);

  // Fixes the four corner offsets (relative to a window's top-left index in a
  // table of row stride S) and the scaled area for scale s.
  void rescale(double& s, int& S);
};

// Every rectangle the feature reader creates, in reading order. Owns nothing.
extern std::vector<Rectangle*> rectangleRegistry;

class HaarFeature {
 public:
  virtual double evaluate(GreyImagerie&, Rectangle&, double&, double&) { MOLBRIC_ASSERT(false); return 0.0; }
  virtual int save(std::ostream&, int) { MOLBRIC_ASSERT(false); return 0; }
  virtual HaarFeature* load(std::istream&) { MOLBRIC_ASSERT(false); return nullptr; }
  virtual ~HaarFeature() = default;
};

class UprightHaarFeature : public HaarFeature {
 public:
  UprightHaarFeature();
  ~UprightHaarFeature() override;
  UprightHaarFeature(const UprightHaarFeature&) = delete;
  UprightHaarFeature& operator=(const UprightHaarFeature&) = delete;

  int save(std::ostream& out, int indent) override;
  HaarFeature* load(std::istream& in) override;

  // The value: the second rectangle's sum weighted by the ratio of the two
  // scaled areas plus the first's sum times its weight, normalised by
  // ratio squared and the window's standard deviation.
  double compute(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) {
    const uint64_t* I = image.integral;
    const int b = window.offsetTopLeft;
    const Rectangle& r0 = *rectangles[0];
    const Rectangle& r1 = *rectangles[1];
    const double q = r0.area / r1.area;
    const double t1 = static_cast<double>(sum(I, b, r1)) * q;
    const double t0 = static_cast<double>(sum(I, b, r0)) * weights[0];
    const double n = t1 + t0;
    const double d = (ratio * sd) * ratio;
    return n / d;
  }

  // Removes this feature's rectangles from rectangleRegistry, for a feature
  // that is destroyed while its cascade is still being read.
  void unregisterRectangles();

  double* weights;
  Rectangle** rectangles;
  int count;

 private:
  static uint64_t sum(const uint64_t* I, int b, const Rectangle& r) {
    return I[b + r.offsetBottomRight] - I[b + r.offsetBottomLeft] - I[b + r.offsetTopRight] +
           I[b + r.offsetTopLeft];
  }
};

}  // namespace MOLBRIC

#endif
