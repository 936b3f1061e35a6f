#ifndef VISTAMORRA_TOOLS_REFERENCECOMPARE_H
#define VISTAMORRA_TOOLS_REFERENCECOMPARE_H

// The loop the reference compare tools share: each listed picture read and
// made grey, its faces found by a reference detector, judged by the same matching
// as vistamorra-eval, one line a picture and a total.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Evaluation.h"

namespace tools {

// Returns 0, or 1 when a picture cannot be read. The milliseconds are the
// grey conversion and the detector's.
inline int compareOver(const std::vector<training::LabelledPicture>& pictures, const char* program,
                       const std::function<std::vector<training::Box>(const cv::Mat& grey)>& detect) {
  std::printf("%-40s %6s %6s %6s %6s %8s\n", "picture", "faces", "found", "missed", "false", "ms");
  training::Tally total;
  long long totalMs = 0;
  for (const training::LabelledPicture& labelled : pictures) {
    const cv::Mat colour = cv::imread(labelled.path, cv::IMREAD_COLOR);
    if (colour.empty()) {
      std::fprintf(stderr, "%s: %s: cannot be read\n", program, labelled.path.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    const std::vector<training::Box> boxes = detect(grey);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const training::Tally tally = training::matchDetections(labelled.faces, boxes);
    total += tally;
    totalMs += ms;
    std::printf("%-40s %6d %6d %6d %6d %8lld\n", std::filesystem::path(labelled.path).filename().string().c_str(),
                tally.faces, tally.found, tally.missed, tally.falseDetections, ms);
  }
  std::printf("%-40s %6d %6d %6d %6d %8lld\n", "total", total.faces, total.found, total.missed, total.falseDetections,
              totalMs);
  return 0;
}

}  // namespace tools

#endif
