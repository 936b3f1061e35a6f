#ifndef MOLBRIC_FACECHECK_H
#define MOLBRIC_FACECHECK_H

// The vote's last word on a face it found: a linear judge of the face's
// square described by its gradients, not by Haar features. The stages see
// rectangle sums, so blinds, planks and machine panels whose bands of light
// and dark line up like eyes and a mouth fool them; the directions of the
// edges under the square (histograms of gradient orientation in cells, each
// 2 x 2 block of cells scaled to unit length) tell those from a face at
// little cost, since it runs once per face found, not per window.
//
// The square is cut at the face's centre and angle, `margin` times its
// width, resampled to side x side grey values by sampleGrid (the
// picture's grey values before equalisation); its gradients (central
// differences) vote by magnitude into `bins` unsigned orientations, split
// between the two nearest, in cells of `cell` pixels; each block is scaled
// to unit length, clipped at 0.2 and scaled again. The score is the sum of
// weights times the descriptor plus bias; a face scoring below threshold is
// dropped.

#include <cstdint>
#include <vector>

#include "ScanGeometry.h"

namespace MOLBRIC {

struct FaceCheck {
  int side = 32;
  int cell = 8;
  int bins = 9;
  double margin = 1.0;
  double threshold = 0.0;
  double bias = 0.0;
  std::vector<double> weights;  // empty: no check

  bool on() const { return !weights.empty(); }
  // The descriptor's length for these sizes; 0 when side is not a multiple
  // of cell or gives fewer than 2 x 2 cells.
  int descriptorLength() const;
  // The score of the square centred at (centreX, centreY) in picture pixels
  // (pixel edges at whole numbers), `width` pixels wide, turned by
  // `angleDegrees` counter-clockwise.
  double score(const GreyPlane<uint8_t>& grey, double centreX, double centreY, double width,
               double angleDegrees) const;
  // The score of a descriptor already made (gradientDescriptor's).
  double descriptorScore(const std::vector<float>& descriptor) const;
  bool accepts(const GreyPlane<uint8_t>& grey, double centreX, double centreY, double width,
               double angleDegrees) const {
    return !on() || score(grey, centreX, centreY, width, angleDegrees) >= threshold;
  }
};

// The descriptor of a side x side window of grey values, row by row.
std::vector<float> gradientDescriptor(const unsigned char* window, int side, int cell, int bins);

// The window the check describes, as sampleGrid cuts it.
std::vector<unsigned char> faceCheckWindow(const GreyPlane<uint8_t>& grey, const SamplePlacement& at, int side);
SamplePlacement faceCheckPlacement(const FaceCheck& check, double centreX, double centreY, double width,
                                   double angleDegrees);

}  // namespace MOLBRIC

#endif
