#ifndef VISTAMORRA_TRAINING_FACECHECKTRAINING_H
#define VISTAMORRA_TRAINING_FACECHECKTRAINING_H

// Training the vote's face check: a logistic regression of the gradient
// descriptors of faces the vote found against those of its false boxes.

#include <string>
#include <vector>

#include "FaceCheck.h"

namespace training {

// One box of vistamorra-eval --boxes: picture, centre, size, angle, votes
// and whether it matched a listed face.
struct FoundBox {
  std::string path;
  double centreX = 0, centreY = 0, width = 0, height = 0, angle = 0;
  int score = 0;
  bool face = false;
};

// Reads a boxes file; false with "FILE:LINE: reason" at the first line
// that is not one.
bool readFoundBoxes(const std::string& path, std::vector<FoundBox>& boxes, std::string& why);

struct CheckTrainingOptions {
  double regularisation = 1e-3;  // times half the squared weights
  int iterations = 600;
  // The faces of the training boxes that score at or above the threshold.
  double keptFaces = 0.995;
};

// The check's weights, bias and threshold (its sizes as `check` gives
// them) from descriptors and their labels; both classes weigh alike
// however many of each there are. False with the reason when either class
// is empty or a descriptor has the wrong length.
bool trainFaceCheck(const std::vector<std::vector<float>>& descriptors, const std::vector<bool>& faces,
                    const CheckTrainingOptions& options, MOLBRIC::FaceCheck& check, std::string& why);

}  // namespace training

#endif
