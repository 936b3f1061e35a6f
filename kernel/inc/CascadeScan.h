#ifndef MOLBRIC_CASCADESCAN_H
#define MOLBRIC_CASCADESCAN_H

// A cascade's stages in the form a scan reads, built once when the cascade
// or vote model is loaded and never changed afterwards, so that any number
// of threads may scan with one loaded model at once. Each scan works on its
// own scaled copies of the rectangles.

#include <cstddef>
#include <limits>
#include <vector>

#include "HaarFeature.h"
#include "Imagerie.h"
#include "ModelStages.h"
#include "ScanRequest.h"
#include "VoteScan.h"

namespace MOLBRIC {

class CascadeScan {
 public:
  CascadeScan() = default;
  // cascadeThreshold: a stage's result (-1 or +1) below it rejects the window.
  CascadeScan(int windowWidth, int windowHeight, std::vector<ModelStage> stages, double cascadeThreshold = 0.0);

  int windowWidth() const { return width; }
  int windowHeight() const { return height; }
  const std::vector<ModelStage>& stages() const { return stageList; }
  double cascadeThreshold() const { return rejectBelow; }

  // Appends every accepted window in scan order (the ladder: scale, then x,
  // then y; the pyramid: level, the picture before its mirror image, then x,
  // then y), in the picture's coordinates. Stops as soon as more than
  // stopAbove windows were accepted and returns false; accepted then holds
  // more than stopAbove windows, not necessarily the first ones.
  bool collect(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted,
               size_t stopAbove = std::numeric_limits<size_t>::max()) const;

  // Whether the scan the request asks for reads nothing but the picture's
  // equalised grey values (the vote's resampled, mirrored scan in single
  // precision), so that it can run on them without a GreyImagerie.
  bool readsGreyValuesOnly(const ScanRequest& request) const;
  // collect() for such a request, on the grey values equaliseRaster gives;
  // the same windows as on the GreyImagerie of the same picture.
  bool collect(const GreyPlane<uint8_t>& equalised, const ScanRequest& request, std::vector<Rectangle>& accepted,
               size_t stopAbove = std::numeric_limits<size_t>::max()) const;
  // The same for the windows the limits leave (all of them when stopAbove
  // is not reached): of those, the same windows. The limits hold for the
  // picture's own levels only; the coarse levels a request widens past the
  // picture (reach.border) are scanned whole, so a limited scan asks for none.
  bool collect(const GreyPlane<uint8_t>& equalised, const ScanRequest& request, const VoteWindowLimits& limits,
               std::vector<Rectangle>& accepted, size_t stopAbove = std::numeric_limits<size_t>::max()) const;

 private:
  bool collectLadder(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted,
                     size_t stopAbove) const;
  bool collectPyramid(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted,
                      size_t stopAbove) const;

  int width = 0;
  int height = 0;
  std::vector<ModelStage> stageList;
  double rejectBelow = 0.0;
  // The mirrored pyramid's own single-precision form of the stages; empty
  // when the window is too large for it (the double-precision scan then runs).
  VoteLaneModel voteLanes;
  bool hasVoteLanes = false;
};

}  // namespace MOLBRIC

#endif
