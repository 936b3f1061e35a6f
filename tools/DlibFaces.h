#ifndef VISTAMORRA_TOOLS_DLIBFACES_H
#define VISTAMORRA_TOOLS_DLIBFACES_H

// dlib's HOG frontal face detector on a grey picture, as the reference
// tools run it. Only the tools built where dlib is installed include this.

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "vistamorra/training/Dataset.h"

namespace tools {

// The HOG model looks for faces of 80 pixels and more: pictures under 1000
// pixels on their longer side are doubled first and the boxes halved back.
inline std::vector<training::Box> dlibFaces(dlib::frontal_face_detector& detector, const cv::Mat& grey) {
  const bool doubled = std::max(grey.cols, grey.rows) < 1000;
  cv::Mat input = grey;
  if (doubled) cv::resize(grey, input, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
  dlib::cv_image<unsigned char> image(input);
  std::vector<training::Box> boxes;
  const int k = doubled ? 2 : 1;
  for (const dlib::rectangle& r : detector(image)) {
    boxes.push_back({static_cast<int>(r.left()) / k, static_cast<int>(r.top()) / k,
                     static_cast<int>(r.width()) / k, static_cast<int>(r.height()) / k});
  }
  return boxes;
}

}  // namespace tools

#endif
