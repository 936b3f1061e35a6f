#ifndef MOLBRIC_DETECTOR_H
#define MOLBRIC_DETECTOR_H

#include <string>
#include <vector>

#include "Assert.h"
#include "CascadeScan.h"
#include "Classifiable.h"
#include "FaceSearch.h"
#include "Grouping.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "ScanGeometry.h"
#include "ScanRequest.h"

namespace MOLBRIC {

// The kernel's abstract detector: each operation of the base class reports
// a failed assertion naming this header and its line.
class Detector {
 public:
  virtual const char* name() { MOLBRIC_ASSERT(false); return nullptr; }
  virtual void detect(GreyImagerie*, std::vector<Rectangle>&) { MOLBRIC_ASSERT(false); }
  virtual void load(const char*) { MOLBRIC_ASSERT(false); }
  virtual ~Detector() = default;
};

// Scans a grey image with a cascade read from a file, at the scales
// 1, 1.2, 1.44, ... of the base window, and merges the accepted windows that
// overlap or touch into one rectangle per face.
class HaarDABDetector : public Detector {
 public:
  explicit HaarDABDetector(const char* fileName);
  ~HaarDABDetector() override;
  HaarDABDetector(const HaarDABDetector&) = delete;
  HaarDABDetector& operator=(const HaarDABDetector&) = delete;

  const char* name() override;
  // The desktop program's scan and touching grouping, on one thread per
  // processor. Like every scan it reads the stages compiled at load; it also
  // leaves the tree's rectangles rescaled for the ladder's last scale, as the
  // kernel's detector always has. For one caller at a time; threads that
  // share a detector use collectAccepted() and detectFaces().
  void detect(GreyImagerie* image, std::vector<Rectangle>& faces) override;
  void load(const char* fileName) override;

  // The loaded cascade's stages in the form every scan reads, built when the
  // file is loaded and never changed by a scan, so threads may share it.
  const CascadeScan& stages() const { return compiled; }

  // The scan alone: every accepted window in scan order (scale, then x,
  // then y), before grouping. detect() is the desktop request's scan
  // followed by groupRectangles().
  void collectAccepted(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted) const;
  // The same with detect()'s request.
  void collectAccepted(GreyImagerie& image, std::vector<Rectangle>& accepted) const {
    collectAccepted(image, ScanRequest::desktop(threadCount), accepted);
  }

  // The scan followed by either grouping (see searchFaces), with the
  // cascade's stages.
  bool detectFaces(GreyImagerie& image, const ScanRequest& request, const FaceGrouping& grouping,
                   std::vector<Detection>& faces, std::string& why) const;

  bool hasCascade() const { return cascade != nullptr; }
  int getWindowWidth() const { return windowWidth; }
  int getWindowHeight() const { return windowHeight; }
  // Why the last load left no cascade, naming the file; empty after a good load.
  const std::string& loadError() const { return error; }
  // Why the last detect() gave up without faces; empty when it did not.
  const std::string& detectError() const { return scanError; }

  // See MOLBRIC::kMaxGroupedWindows: detect() gives up above it.
  static constexpr size_t kMaxGroupedWindows = ::MOLBRIC::kMaxGroupedWindows;

  std::string namePrefix;
  std::string nameSuffix;
  int windowWidth;
  int windowHeight;
  HaarCascadier* cascade;
  std::vector<Rectangle*> rectangles;
  std::string fullName;

 private:
  std::string findStructuralFault() const;
  void dropCascade(const std::string& fileName, const std::string& reason);
  std::string error;
  std::string scanError;
  CascadeScan compiled;
  // detect() runs on one thread per processor.
  int threadCount;
};

}  // namespace MOLBRIC

#endif
