/*
 * Runs a cascade over a picture and turns the accepted windows into faces, by the neighbour vote
 * or by merging windows that touch. Both entry points wrap their kind of picture in a lambda, so
 * checks, scan and grouping follow one path. On failure the result is false, `why` holds the
 * reason and `faces` is left as it was.
 */
#include "FaceSearch.h"

#include <limits>

namespace MOLBRIC {

std::string tooManyWindowsReason() {
  return "the cascade accepted more than " + std::to_string(kMaxGroupedWindows) +
         " windows: it cannot tell faces from the rest of the picture";
}

namespace {

// One search: `collect` scans (stopping above the given count) and the
// accepted windows are grouped.
template <class Collect>
bool searchWith(Collect collect, const FaceGrouping& grouping, std::vector<Detection>& faces, std::string& why) {
  const bool vote = grouping.rule == GroupingRule::Neighbours;
  if (vote && !grouping.vote.valid()) {
    why = "the neighbour vote needs at least 0 neighbours and a similarity between 0 and 1";
    return false;
  }
  std::vector<Rectangle> accepted;
  if (vote) {
    // No count can exceed the largest size_t, so this scan has no cap and its result is not looked
    // at.
    collect(accepted, std::numeric_limits<size_t>::max());
    return groupByNeighbours(accepted, grouping.vote, faces);
  }
  // The cap bounds the work of groupTouching, which compares every window with every other: 10,000
  // windows already make 100 million pairs.
  if (!collect(accepted, kMaxGroupedWindows)) {
    why = tooManyWindowsReason();
    return false;
  }
  groupTouching(accepted, faces);
  return true;
}

}  // namespace

bool searchFaces(const CascadeScan& stages, GreyImagerie& image, const ScanRequest& request,
                 const FaceGrouping& grouping, std::vector<Detection>& faces, std::string& why) {
  return searchWith([&](std::vector<Rectangle>& accepted, size_t stopAbove) {
    return stages.collect(image, request, accepted, stopAbove);
  }, grouping, faces, why);
}

bool searchFaces(const CascadeScan& stages, const GreyPlane<uint8_t>& equalised, const ScanRequest& request,
                 const FaceGrouping& grouping, std::vector<Detection>& faces, std::string& why) {
  return searchWith([&](std::vector<Rectangle>& accepted, size_t stopAbove) {
    return stages.collect(equalised, request, accepted, stopAbove);
  }, grouping, faces, why);
}

}  // namespace MOLBRIC
