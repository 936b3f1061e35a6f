/*
 * Scores detections against labelled faces. Detections in the kernel's or finder's form are first
 * turned into plain picture boxes; each box is then paired with at most one face, best overlap
 * first, and the pairs are counted into found, missed and false. Tallies of several pictures can
 * be added up.
 */
#include "vistamorra/training/Evaluation.h"

#include <algorithm>
#include <cmath>

namespace training {

Tally& Tally::operator+=(const Tally& other) {
  faces += other.faces;
  found += other.found;
  missed += other.missed;
  falseDetections += other.falseDetections;
  return *this;
}

// Two 10 by 10 boxes shifted by 5 along one axis share 50 of 150 units, which gives 0.33. Boxes
// that merely touch give 0, and that early return also keeps empty boxes away from a division by
// zero.
double intersectionOverUnion(const Box& a, const Box& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return 0.0;
  const double inter = static_cast<double>(right - left) * (bottom - top);
  const double areaA = static_cast<double>(a.width) * a.height;
  const double areaB = static_cast<double>(b.width) * b.height;
  return inter / (areaA + areaB - inter);
}

namespace {

// The left and top edges count as inside, the right and bottom ones do not.
bool centreInside(const Box& detection, const Box& face) {
  // Doubled coordinates keep the centre of an odd-sized box exact.
  const int cx2 = 2 * detection.x + detection.width;
  const int cy2 = 2 * detection.y + detection.height;
  return cx2 >= 2 * face.x && cx2 < 2 * (face.x + face.width) && cy2 >= 2 * face.y &&
         cy2 < 2 * (face.y + face.height);
}

struct Candidate {
  double overlap;
  size_t face;
  size_t detection;
};

}  // namespace

// Greedy matching: pairs are taken in order of falling overlap, and a pair is skipped if its face
// or detection is already used. The stable sort leaves ties in face order, then detection order.
// The result has one flag per detection.
std::vector<bool> matchedDetections(const std::vector<Box>& faces, const std::vector<Box>& detections) {
  std::vector<Candidate> candidates;
  for (size_t f = 0; f < faces.size(); ++f)
    for (size_t d = 0; d < detections.size(); ++d) {
      const double overlap = intersectionOverUnion(detections[d], faces[f]);
      // The centre test admits a detection much smaller than its face, whose overlap stays below
      // 0.3.
      if (overlap >= 0.3 || centreInside(detections[d], faces[f])) candidates.push_back({overlap, f, d});
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.overlap > b.overlap; });
  std::vector<bool> faceTaken(faces.size()), detectionTaken(detections.size());
  for (const Candidate& c : candidates) {
    if (faceTaken[c.face] || detectionTaken[c.detection]) continue;
    faceTaken[c.face] = detectionTaken[c.detection] = true;
  }
  return detectionTaken;
}

Tally matchDetections(const std::vector<Box>& faces, const std::vector<Box>& detections) {
  const std::vector<bool> matched = matchedDetections(faces, detections);
  Tally tally;
  tally.faces = static_cast<int>(faces.size());
  // Each matched detection uses up exactly one face, so this count serves for faces and detections
  // alike.
  tally.found = static_cast<int>(std::count(matched.begin(), matched.end(), true));
  tally.missed = tally.faces - tally.found;
  tally.falseDetections = static_cast<int>(detections.size()) - tally.found;
  return tally;
}

// A turnedWidth of zero or less marks an upright face, whose box is taken as it is.
std::vector<Box> toPictureBoxes(const std::vector<Face>& faces) {
  std::vector<Box> boxes;
  for (const Face& f : faces) {
    if (f.turnedWidth <= 0.0) {
      boxes.push_back(Box{f.x, f.y, f.width, f.height});
      continue;
    }
    // A face found at a tilt is matched by its centre and size: its turned
    // square stood upright where it lies.
    const int width = static_cast<int>(std::lround(f.turnedWidth));
    const int height = static_cast<int>(std::lround(f.turnedHeight));
    boxes.push_back(Box{static_cast<int>(std::lround(f.centreX - width / 2.0)),
                        static_cast<int>(std::lround(f.centreY - height / 2.0)), width, height});
  }
  return boxes;
}

std::vector<Box> toPictureBoxes(const std::vector<MOLBRIC::Rectangle>& detections) {
  std::vector<Face> faces;
  for (const MOLBRIC::Rectangle& r : detections) faces.push_back(pictureFace(r));
  return toPictureBoxes(faces);
}

// Shifts positions that start at 1 to picture coordinates that start at 0.
std::vector<Box> toPictureBoxes(const std::vector<MOLBRIC::Detection>& detections) {
  std::vector<Box> boxes;
  for (const MOLBRIC::Detection& d : detections) boxes.push_back(Box{d.x - 1, d.y - 1, d.width, d.height});
  return boxes;
}

}  // namespace training
