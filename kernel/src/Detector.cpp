#include "Detector.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "Assert.h"

namespace MOLBRIC {

namespace {
std::vector<ModelStage> stagesOf(const HaarCascadier& cascade);
}  // namespace

HaarDABDetector::HaarDABDetector(const char* fileName)
    : windowWidth(0),
      windowHeight(0),
      cascade(nullptr),
      threadCount(std::max(1u, std::thread::hardware_concurrency())) {
  weakierOwnsFeature = 1;
  rectangleRegistry.clear();
  load(fileName);
}

HaarDABDetector::~HaarDABDetector() { delete cascade; }

const char* HaarDABDetector::name() { return fullName.c_str(); }

void HaarDABDetector::load(const char* fileName) {
  error.clear();
  // A detector loaded again lets go of the cascade it had.
  compiled = CascadeScan();
  delete cascade;
  cascade = nullptr;
  rectangles.clear();
  rectangleRegistry.clear();
  std::ifstream fin(fileName ? fileName : "");
  MOLBRIC_ASSERT(!fin.fail());
  if (fin.fail()) {
    error = std::string(fileName ? fileName : "(no name)") + ": the cascade file cannot be opened";
    return;
  }

  std::string str;
  fin >> str;
  MOLBRIC_ASSERT(str.find("Vistamorra")!=std::string::npos);

  std::string tag;
  fin >> tag >> namePrefix >> tag >> tag >> nameSuffix >> tag >> tag >> windowWidth >> tag >> tag >>
      windowHeight >> tag;

  HaarCascadier* read = new HaarCascadier;
  cascade = static_cast<HaarCascadier*>(read->load(fin));
  if (!cascade) delete read;
  fin.close();
  fullName = namePrefix + "_" + nameSuffix;

  rectangles = rectangleRegistry;
  if (!cascade) {
    const std::string& sizeFault = cascadeSizeFault();
    dropCascade(fileName, !sizeFault.empty() ? sizeFault
                                             : "the file ends before its closing tag, or a value in it is not "
                                               "a number of the expected kind");
    return;
  }
  const std::string fault = findStructuralFault();
  if (!fault.empty()) {
    dropCascade(fileName, fault);
    return;
  }
  compiled = CascadeScan(windowWidth, windowHeight, stagesOf(*cascade), cascade->threshold);
}

void HaarDABDetector::dropCascade(const std::string& fileName, const std::string& reason) {
  // A cascade that cannot be scanned safely is not kept at all: the finder
  // then finds nothing and the caller can show why.
  compiled = CascadeScan();
  delete cascade;
  cascade = nullptr;
  rectangles.clear();
  rectangleRegistry.clear();
  error = fileName + ": " + reason;
}

namespace {

std::string describe(const Rectangle& r) {
  std::ostringstream text;
  text << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
  return text.str();
}

bool liesInside(const Rectangle& r, int windowWidth, int windowHeight) {
  return r.width >= 1 && r.height >= 1 && r.x >= 1 && r.y >= 1 &&
         static_cast<long long>(r.x) - 1 + r.width <= windowWidth &&
         static_cast<long long>(r.y) - 1 + r.height <= windowHeight;
}

// The tree's stages as plain values. A feature's value reads its first two
// rectangles only, so those are all the scan needs.
std::vector<ModelStage> stagesOf(const HaarCascadier& cascade) {
  std::vector<ModelStage> stages;
  for (int s = 0; s < cascade.count; ++s) {
    const HaarStrongier& from = *cascade.strongiers[s];
    ModelStage stage;
    stage.threshold = from.threshold;
    for (int w = 0; w < from.count; ++w) {
      const HaarWeakier& weak = *from.weakiers[w];
      ModelStump stump;
      for (int r = 0; r < 2; ++r) {
        const Rectangle& box = *weak.feature->rectangles[r];
        stump.rectangles[r][0] = box.x;
        stump.rectangles[r][1] = box.y;
        stump.rectangles[r][2] = box.width;
        stump.rectangles[r][3] = box.height;
        stump.weights[r] = weak.feature->weights[r];
      }
      stump.threshold = weak.threshold;
      stump.alpha = weak.alpha;
      stump.polarity = weak.polarity;
      stage.stumps.push_back(stump);
    }
    stages.push_back(std::move(stage));
  }
  return stages;
}

}  // namespace

std::string HaarDABDetector::findStructuralFault() const {
  std::ostringstream why;
  if (windowWidth < 1 || windowHeight < 1) {
    why << "the base window " << windowWidth << " x " << windowHeight << " is smaller than 1 x 1";
    return why.str();
  }
  for (int s = 0; s < cascade->count; ++s) {
    const HaarStrongier& stage = *cascade->strongiers[s];
    for (int w = 0; w < stage.count; ++w) {
      const UprightHaarFeature* feature = stage.weakiers[w]->feature;
      why << "stage " << s + 1 << ", weak classifier " << w + 1 << ": ";
      if (!feature) return why.str() + "it has no feature";
      if (feature->count < 2) {
        why << "its feature has " << feature->count << " rectangle(s); at least 2 are needed";
        return why.str();
      }
      for (int r = 0; r < feature->count; ++r) {
        if (!liesInside(*feature->rectangles[r], windowWidth, windowHeight)) {
          why << "rectangle " << describe(*feature->rectangles[r]) << " does not lie inside the "
              << windowWidth << " x " << windowHeight << " base window";
          return why.str();
        }
      }
      why.str("");
    }
  }
  return "";
}

void HaarDABDetector::detect(GreyImagerie* image, std::vector<Rectangle>& faces) {
  scanError.clear();
  if (!cascade) return;
  // The tree's own rectangles go through every scale of the ladder, as the
  // specified detector leaves them; the scan itself reads only the stages
  // compiled at load, as every shared scan does.
  for (const ScanScale& at : scaleLadder(image->getWidth(), image->getHeight(), windowWidth, windowHeight)) {
    double scale = at.scale;
    int stride = at.stride;
    for (Rectangle* r : rectangles) r->rescale(scale, stride);
  }
  std::vector<Rectangle> accepted;
  if (!compiled.collect(*image, ScanRequest::desktop(threadCount), accepted, kMaxGroupedWindows)) {
    scanError = tooManyWindowsReason();
    return;
  }
  groupRectangles(accepted, faces);
}

void HaarDABDetector::collectAccepted(GreyImagerie& image, const ScanRequest& request,
                                      std::vector<Rectangle>& accepted) const {
  if (cascade) compiled.collect(image, request, accepted);
}

bool HaarDABDetector::detectFaces(GreyImagerie& image, const ScanRequest& request, const FaceGrouping& grouping,
                                  std::vector<Detection>& faces, std::string& why) const {
  if (!cascade) return true;
  return searchFaces(compiled, image, request, grouping, faces, why);
}

}  // namespace MOLBRIC
