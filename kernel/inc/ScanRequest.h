#ifndef MOLBRIC_SCANREQUEST_H
#define MOLBRIC_SCANREQUEST_H

// What one scan call asks for. The loaded cascade or vote model never
// changes; everything that differs from one scan to the next is here.

#include "ScanGeometry.h"

namespace MOLBRIC {

enum class ScanPlaces {
  // The desktop program's scan: the base window grown by 1.2 per scale over
  // the picture as it is.
  Ladder,
  // The neighbour vote's scan: the picture resampled to 1, 1/1.2, 1/1.44, ...
  // and each resampled picture scanned with the base window alone, at every
  // second position while the picture keeps at least half its size.
  ResampledPyramid,
};

// What fills the margin around a picture that windows crossing its edge read.
enum class EdgeFill {
  EdgePixel,  // each margin pixel repeats the nearest pixel of the picture
  Mirror,     // the picture reflected at its edge
  MeanGrey,   // the picture's mean grey value
};

// How far the resampled pyramid reaches beyond the picture's own levels.
// Left at its defaults it adds nothing: the scan is the calibrated one.
struct ScanReach {
  // Levels whose window is at least borderFrom x the picture's shorter side
  // are scanned on the picture widened by border x that side on every side,
  // so that a face filling the picture still has windows around it. 0: none.
  double border = 0.0;
  double borderFrom = 0.5;
  EdgeFill fill = EdgeFill::EdgePixel;
  // Levels enlarged by 1.2, 1.44, ... while their window in the picture is
  // at least this wide (in pixels), for faces smaller than the base window
  // can find on the picture itself. 0: none.
  int minWindow = 0;
  // Levels whose window in the picture is at most this wide are scanned at
  // every position, with a level halfway (in scale) after each. 0: none.
  int denseUpTo = 0;
  bool any() const { return border > 0.0 || minWindow > 0 || denseUpTo > 0; }
};

struct ScanRequest {
  ScanPlaces places = ScanPlaces::Ladder;
  // The resampled pyramid only: each resampled picture's mirror image is
  // scanned too, and its windows come back in the picture's coordinates.
  bool mirror = false;
  // Only windows whose width in the picture lies within the limits.
  WindowWidthLimits widths;
  // Every stage threshold moves by this much for this scan.
  double stageOffset = 0.0;
  // Threads for this scan (the calling one included); the accepted windows
  // come out in the same order whatever the count.
  int threads = 1;
  // Off: every window goes through the classifier tree's classify(), the
  // plain form that the compiled scan must match window for window. On the
  // vote's resampled pyramid the plain form equalises every level as the
  // desktop's grey image does, without the cap for levels that one grey value
  // dominates (see capEqualisingCounts), so there the two part ways.
  bool compiled = true;
  // Off: the compiled scan keeps to the baseline instruction set even where
  // the processor has wider vector registers. Only the time changes.
  bool wideLanes = true;
  // The resampled and mirrored pyramid only, on the vote's own arithmetic:
  // levels beyond the picture's own (a margin, enlarged levels).
  ScanReach reach;

  // The desktop program's scan, on this many threads.
  static ScanRequest desktop(int threads) {
    ScanRequest request;
    request.threads = threads;
    return request;
  }
  // The scan the vote models are calibrated for: resampled and mirrored.
  static ScanRequest vote(int threads) {
    ScanRequest request;
    request.places = ScanPlaces::ResampledPyramid;
    request.mirror = true;
    request.threads = threads;
    return request;
  }
};

}  // namespace MOLBRIC

#endif
