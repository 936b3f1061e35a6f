#ifndef MOLBRIC_FACESEARCH_H
#define MOLBRIC_FACESEARCH_H

// A search for faces: one scan with read-only stages, then a grouping.

#include <cstddef>
#include <string>
#include <vector>

#include "CascadeScan.h"
#include "Grouping.h"
#include "ScanRequest.h"

namespace MOLBRIC {

// The touching grouping compares every accepted window with every other. A
// cascade that accepts more windows than this cannot tell faces from
// anything else, and grouping them would hold the program for minutes or
// hours: the scan stops as soon as it has accepted more, and the search
// gives up. The neighbour vote needs no such limit.
inline constexpr size_t kMaxGroupedWindows = 20000;

// Scans the image with the stages as the request says and groups the
// accepted windows, appending faces with their scores (see Grouping.h).
// False, with nothing appended and the reason in why, when the touching
// grouping gives up or the vote's parameters are not valid.
bool searchFaces(const CascadeScan& stages, GreyImagerie& image, const ScanRequest& request,
                 const FaceGrouping& grouping, std::vector<Detection>& faces, std::string& why);

// The same on a picture's equalised grey values alone, for a scan that
// reads nothing else (stages.readsGreyValuesOnly(request)).
bool searchFaces(const CascadeScan& stages, const GreyPlane<uint8_t>& equalised, const ScanRequest& request,
                 const FaceGrouping& grouping, std::vector<Detection>& faces, std::string& why);

// Why the touching grouping gives up.
std::string tooManyWindowsReason();

}  // namespace MOLBRIC

#endif
