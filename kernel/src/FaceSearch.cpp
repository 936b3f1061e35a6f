#include "FaceSearch.h"

namespace MOLBRIC {

std::string tooManyWindowsReason() {
  return "the cascade accepted more than " + std::to_string(kMaxGroupedWindows) +
         " windows: it cannot tell faces from the rest of the picture";
}

bool searchFaces(const CascadeScan& stages, GreyImagerie& image, const ScanRequest& request,
                 const FaceGrouping& grouping, std::vector<Detection>& faces, std::string& why) {
  const bool vote = grouping.rule == GroupingRule::Neighbours;
  if (vote && !grouping.vote.valid()) {
    why = "the neighbour vote needs at least 0 neighbours and a similarity between 0 and 1";
    return false;
  }
  std::vector<Rectangle> accepted;
  if (vote) {
    stages.collect(image, request, accepted);
    return groupByNeighbours(accepted, grouping.vote, faces);
  }
  if (!stages.collect(image, request, accepted, kMaxGroupedWindows)) {
    why = tooManyWindowsReason();
    return false;
  }
  groupTouching(accepted, faces);
  return true;
}

}  // namespace MOLBRIC
