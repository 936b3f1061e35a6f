#ifndef MOLBRIC_DETECTOR_H
#define MOLBRIC_DETECTOR_H

#include <string>
#include <vector>

#include "Assert.h"
#include "Classifiable.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "ScanGeometry.h"

namespace MOLBRIC {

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
  void detect(GreyImagerie* image, std::vector<Rectangle>& faces) override;
  void load(const char* fileName) override;

  // The scan alone: every accepted window in scan order (scale, then x,
  // then y), before grouping. detect() is this followed by groupRectangles().
  void collectAccepted(GreyImagerie& image, std::vector<Rectangle>& accepted);

  // The scan runs on this many threads (default: one per processor); the
  // accepted windows come out in the same order whatever the count.
  void setThreadCount(int threads);
  // Off: every window goes through the classifier tree's classify(), the
  // plain form that the compiled scan must match window for window.
  void setCompiledScan(bool on) { compiledScan = on; }
  // Off: the compiled scan keeps to the baseline instruction set even where
  // the processor has wider vector registers. Only the time changes.
  void setWideLanes(bool on) { wideLanes = on; }

  bool hasCascade() const { return cascade != nullptr; }
  int getWindowWidth() const { return windowWidth; }
  int getWindowHeight() const { return windowHeight; }
  // Why the last load left no cascade, naming the file; empty after a good load.
  const std::string& loadError() const { return error; }
  // Why the last detect() gave up without faces; empty when it did not.
  const std::string& detectError() const { return scanError; }

  // Grouping compares every accepted window with every other. A cascade that
  // accepts more windows than this cannot tell faces from anything else, and
  // grouping them would hold the program for minutes or hours: detect() then
  // appends nothing and says why in detectError().
  static constexpr size_t kMaxGroupedWindows = 20000;

  std::string namePrefix;
  std::string nameSuffix;
  int windowWidth;
  int windowHeight;
  HaarCascadier* cascade;
  std::vector<Rectangle*> rectangles;
  std::string fullName;

 private:
  void scanOneScale(GreyImagerie& image, const ScanScale& at, std::vector<Rectangle>& accepted);
  void scanCompiled(GreyImagerie& image, const std::vector<ScanScale>& ladder, std::vector<Rectangle>& accepted);
  std::string findStructuralFault() const;
  void dropCascade(const std::string& fileName, const std::string& reason);
  std::string error;
  std::string scanError;
  int threadCount;
  bool compiledScan = true;
  bool wideLanes = true;
};

// Merges windows that overlap or touch, appending one rectangle per group
// to faces in window order.
void groupRectangles(std::vector<Rectangle>& accepted, std::vector<Rectangle>& faces);

}  // namespace MOLBRIC

#endif
