#include "Finder.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>

#include "GreyValue.h"

namespace {

// Bytes per grey-table entry: the raster byte, the 32-bit grey value and the
// two 64-bit integral tables.
constexpr long long kGreyBytesPerEntry = 1 + 4 + 8 + 8;

}  // namespace

bool greyImageFits(int width, int height) {
  if (width < 1 || height < 1) return false;
  const long long entries = (static_cast<long long>(width) + 1) * (static_cast<long long>(height) + 1);
  return entries * kGreyBytesPerEntry <= kMaxGreyImageBytes;
}

bool makeGreyRaster(const Picture& picture, std::vector<unsigned char>& raster) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() < 8) return false;
  const int W = picture.width();
  const int H = picture.height();
  if (!greyImageFits(W, H)) return false;

  raster.assign(static_cast<size_t>(W + 1) * (H + 1), 0);
  PictureGreys greys(picture);
  for (int i = 0; i < H; ++i) greys.row(i, &raster[static_cast<size_t>(i + 1) * (W + 1) + 1]);
  return true;
}

MOLBRIC::GreyImagerie* makeGreyImagerie(const Picture& picture) {
  std::vector<unsigned char> raster;
  if (!makeGreyRaster(picture, raster)) return nullptr;
  return new MOLBRIC::GreyImagerie(picture.width(), picture.height(), raster.data());
}

Face pictureFace(const MOLBRIC::Detection& detection) {
  return Face{detection.x - 1, detection.y - 1, detection.width, detection.height, detection.score};
}

Face pictureFace(const MOLBRIC::Rectangle& detection) {
  return pictureFace(MOLBRIC::Detection{detection.x, detection.y, detection.width, detection.height, 1});
}

void drawDetections(Picture& picture, const std::vector<Face>& faces) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() < 8) return;
  const int bytesPerPixel = picture.bitsPerPixel() / 8;
  PixelRows rows(picture);
  auto clear = [&](int column, int row) { std::fill_n(rows.pixel(column, row), bytesPerPixel, 0); };
  for (const Face& face : faces) {
    const int l = face.x, t = face.y;
    const int r = l + face.width, b = t + face.height;
    if (face.width > 0)
      for (int c = l; c < r; ++c) {
        clear(c, t);
        clear(c, b);
      }
    if (face.height > 0)
      for (int k = t; k < b; ++k) {
        clear(l, k);
        clear(r, k);
      }
  }
  rows.writeBack(picture);
}

void drawDetections(Picture& picture, const std::vector<MOLBRIC::Rectangle>& detections) {
  std::vector<Face> faces;
  for (const MOLBRIC::Rectangle& detection : detections) faces.push_back(pictureFace(detection));
  drawDetections(picture, faces);
}

HaarDABFinder::HaarDABFinder(const char* cascadeFileName)
    : detector(new MOLBRIC::HaarDABDetector(cascadeFileName)) {}

HaarDABFinder::~HaarDABFinder() { delete detector; }

const char* HaarDABFinder::name() { return detector ? detector->name() : nullptr; }

bool HaarDABFinder::canRun() const { return detector && detector->hasCascade(); }

std::string HaarDABFinder::loadError() const { return detector ? detector->loadError() : "no detector"; }

ResolvedScan resolveScan(const DetectOptions& options, const MOLBRIC::VoteCalibration& calibration) {
  ResolvedScan scan;
  scan.grouping.rule = options.grouping;
  const bool calibratedVote = options.grouping == MOLBRIC::GroupingRule::Neighbours && calibration.present;
  if (calibratedVote) scan.grouping.vote.minNeighbours = calibration.minNeighbours;
  if (options.minNeighbours >= 0) scan.grouping.vote.minNeighbours = options.minNeighbours;
  scan.stageOffset = options.stageOffset.value_or(calibratedVote ? calibration.stageOffset : 0.0);
  scan.voteScan = options.grouping == MOLBRIC::GroupingRule::Neighbours;
  return scan;
}

MOLBRIC::FaceGrouping HaarDABFinder::prepareScan(const DetectOptions& options) {
  detector->setWindowWidthLimits(options.windowWidths);
  const ResolvedScan scan = resolveScan(options, detector->voteCalibration());
  detector->setStageOffset(scan.stageOffset);
  detector->setVoteScan(scan.voteScan);
  return scan.grouping;
}

bool HaarDABFinder::detect(const Picture& picture, std::vector<Face>& faces, const DetectOptions& options) {
  faces.clear();
  findError.clear();
  if (!picture.hasBitmap() || !detector) return cannotRun("there is no picture to search");
  std::unique_ptr<MOLBRIC::GreyImagerie> grey(makeGreyImagerie(picture));
  if (!grey) {
    if (picture.bitsPerPixel() < 8)
      return cannotRun("a picture of " + std::to_string(picture.bitsPerPixel()) + " bits per pixel cannot be searched");
    return cannotRun(std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
                     " pixels is too large to search in memory");
  }
  std::vector<MOLBRIC::Detection> detections;
  if (!detector->detectFaces(*grey, prepareScan(options), detections)) return cannotRun(detector->detectError());
  for (const MOLBRIC::Detection& detection : detections) faces.push_back(pictureFace(detection));
  return true;
}

int HaarDABFinder::find(Picture& picture) {
  std::vector<Face> faces;
  if (!detect(picture, faces)) return -1;
  drawDetections(picture, faces);
  return static_cast<int>(faces.size());
}

bool HaarDABFinder::cannotRun(const std::string& why) {
  findError = why;
  return false;
}

const char* const kFinderCascadeFiles[2] = {"./plugin/HaarDAB_Cascade_MIT.xml", "./plugin/HaarDAB_MIT.xml"};

std::string resolveCascadePath(const char* relativePath) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(relativePath, error)) return relativePath;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return relativePath;
  const fs::path fileName = fs::path(relativePath).filename();
  const fs::path folder = executable.parent_path();
  for (const fs::path& candidate :
       {folder / "plugin" / fileName, folder / ".." / "share" / "vistamorra" / "plugin" / fileName}) {
    if (fs::exists(candidate, error)) return candidate.lexically_normal().string();
  }
  return relativePath;
}

namespace {
FinderList* theFinderList = nullptr;
}

FinderList* buildFinderList() {
  auto* list = new FinderList;
  for (const char* file : kFinderCascadeFiles) list->push_back(new HaarDABFinder(resolveCascadePath(file).c_str()));
  return list;
}

FinderList* finderList() {
  if (!theFinderList) theFinderList = buildFinderList();
  return theFinderList;
}

void destroyFinderList(FinderList* list) {
  if (!list) return;
  for (IFinder* finder : *list) delete finder;
  list->clear();
  if (list == theFinderList) theFinderList = nullptr;
}
