#ifndef VISTAMORRA_TRAINING_EVALUATION_H
#define VISTAMORRA_TRAINING_EVALUATION_H

#include <vector>

#include "vistamorra/training/Dataset.h"
#include "vistamorra/finder/Finder.h"
#include "Grouping.h"
#include "HaarFeature.h"

namespace training {

struct Tally {
  int faces = 0;
  int found = 0;
  int missed = 0;
  int falseDetections = 0;
  Tally& operator+=(const Tally& other);
};

double intersectionOverUnion(const Box& a, const Box& b);

// A detection matches a face when their intersection over union is at least
// 0.3 or the detection's centre lies inside the face box. Each face takes at
// most one detection and each detection counts for at most one face; pairs
// are taken best first (highest overlap), so a big box over two faces does
// not hide a closer detection of one of them.
Tally matchDetections(const std::vector<Box>& faces, const std::vector<Box>& detections);
// Which detections that matching gives a face.
std::vector<bool> matchedDetections(const std::vector<Box>& faces, const std::vector<Box>& detections);

std::vector<Box> toPictureBoxes(const std::vector<Face>& faces);
// Detector results (1-based grey coordinates) as picture boxes.
std::vector<Box> toPictureBoxes(const std::vector<MOLBRIC::Rectangle>& detections);
// Grouped faces (1-based grey coordinates, with scores) as picture boxes.
std::vector<Box> toPictureBoxes(const std::vector<MOLBRIC::Detection>& detections);

}  // namespace training

#endif
