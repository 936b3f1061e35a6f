#ifndef MOLBRIC_MODELSTAGES_H
#define MOLBRIC_MODELSTAGES_H

// A cascade's stages as plain values: what a scan judges windows with,
// whether they come from a cascade file's tree or from a vote model file.

#include <vector>

namespace MOLBRIC {

// A weak classifier of two weighted rectangles (x, y, width, height in base
// window pixels, 1-based as in the files). The feature value is
// (sum(r1) x area(r0) / area(r1) + weight(r0) x sum(r0)) / (ratio^2 x sd) at
// the scale's areas; the vote is +alpha when (value < threshold) equals
// polarity, -alpha otherwise.
struct ModelStump {
  int rectangles[2][4] = {};
  double weights[2] = {};
  double threshold = 0.0;
  double alpha = 0.0;
  bool polarity = true;
};

// A window passes a stage when the sum of its stumps' votes, added in order,
// reaches the threshold.
struct ModelStage {
  double threshold = 0.0;
  std::vector<ModelStump> stumps;
};

}  // namespace MOLBRIC

#endif
