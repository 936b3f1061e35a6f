#ifndef VISTAMORRA_TRAINING_OPENCVCASCADE_H
#define VISTAMORRA_TRAINING_OPENCVCASCADE_H

#include <string>
#include <vector>

#include "vistamorra/training/CascadeModel.h"

namespace training {

// A Haar cascade as OpenCV stores it in XML (stumps only).
struct CvRect {
  int x = 0;  // 0-based, as OpenCV counts
  int y = 0;
  int width = 0;
  int height = 0;
  double weight = 0.0;
};

struct CvStump {
  std::vector<CvRect> rects;
  bool tilted = false;
  double threshold = 0.0;  // on OpenCV's normalised value
  double left = 0.0;       // taken when value < threshold
  double right = 0.0;
};

struct CvStage {
  std::vector<CvStump> stumps;
  double threshold = 0.0;  // the stage passes when its leaf sum >= threshold
};

struct CvCascade {
  int windowWidth = 0;
  int windowHeight = 0;
  std::vector<CvStage> stages;
  std::string comment;  // the file's leading comment: provenance and licence
};

// Reads both layouts: the old one (<size>, <trees>, <left_val>) and the new
// one (<stageType>, <internalNodes>, <leafValues>, <features>). False with a
// reason for anything else, including trees deeper than a stump.
bool parseOpenCvCascade(const std::string& xml, CvCascade& cascade, std::string& why);
bool readOpenCvCascadeFile(const std::string& path, CvCascade& cascade, std::string& why);

// The exact mapping of one OpenCV stump onto a kernel weak classifier.
//
// OpenCV's stump compares  n / (An * sdN)  with its threshold t, where
// n = sum of weight_i * rectSum_i, An = (W - 2) * (H - 2) is the area of its
// normalisation window (the base window less one pixel on each side) and sdN
// the standard deviation over that window. Ours compares  n' / (ratio^2 * sd)
// and at scale 1 (ratio 1) that is  n' / sd.  With n' = n (below) and the
// same deviation, the decisions agree when our threshold is  t * An:
// 20 x 20 base window: t * 324;  24 x 24: t * 484.
//
// n' = n holds exactly when the feature has two rectangles, one of them has
// weight -1 and the other's weight equals the area of the first divided by
// its own (then our value, which weights the second rectangle by
// area(r0) / area(r1), adds the same terms). That rectangle becomes our r0.
//
// The leaves become a vote of +-alpha around their mean m = (left + right)/2:
// alpha = |left - right| / 2, polarity true when left > right, so that
// our vote = OpenCV's leaf - m. The caller folds m into the stage threshold.
bool mapStumpExactly(const CvStump& stump, int windowWidth, int windowHeight, Stump& mapped);

// Scale between OpenCV's stump thresholds and ours.
double thresholdFactor(int windowWidth, int windowHeight);

// The source's leading comment (provenance, licence) as free text for our
// file: the reader skips words that contain no tag, so angle brackets (the
// only way a word can look like one) become parentheses.
std::vector<std::string> noticeLinesOf(const std::string& comment);

struct ImportReport {
  int stumps = 0;
  int kept = 0;
  int droppedThreeRectangles = 0;
  int droppedTilted = 0;
  int droppedWeights = 0;
};

// Whole cascade: each stage keeps the stumps that map exactly; its threshold
// is OpenCV's minus the mean leaf of every stump (kept or dropped), so a
// dropped stump counts as its mean vote. The cascade threshold is 0.
CascadeModel importCascade(const CvCascade& cv, ImportReport& report);

}  // namespace training

#endif
