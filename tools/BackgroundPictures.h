#ifndef VISTAMORRA_TOOLS_BACKGROUNDPICTURES_H
#define VISTAMORRA_TOOLS_BACKGROUNDPICTURES_H

// The face-free pictures the development tools paste faces on, read whole
// before any output is written, so a picture that cannot be read stops the
// tool with its name and leaves no half-made set behind.

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "vistamorra/training/Dataset.h"

namespace tools {

inline bool readBackgrounds(const std::vector<std::string>& lists, const std::string& root,
                            std::vector<cv::Mat>& backgrounds, std::string& why) {
  std::vector<training::LabelledPicture> pictures;
  for (const std::string& list : lists)
    if (!training::readPictureList(list, root, pictures, why)) return false;
  for (const training::LabelledPicture& picture : pictures) {
    backgrounds.push_back(cv::imread(picture.path, cv::IMREAD_COLOR));
    if (backgrounds.back().empty()) {
      why = picture.path + ": cannot be read";
      return false;
    }
  }
  if (backgrounds.empty()) {
    why = "the background lists hold no picture";
    return false;
  }
  return true;
}

}  // namespace tools

#endif
