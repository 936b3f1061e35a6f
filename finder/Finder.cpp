#include "vistamorra/finder/Finder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "Threads.h"
#include "vistamorra/finder/GreyValue.h"

namespace {

// Bytes per grey-table entry: the raster byte, the 32-bit grey value and the
// two 64-bit integral tables.
constexpr long long kGreyBytesPerEntry = 1 + 4 + 8 + 8;

}  // namespace

// Counts one extra row and column, as the raster has them. With the limit of 2^30 bytes, 7000 x
// 7000 fits (7001 * 7001 * 21 = 1,029,294,021) and 8000 x 8000 does not (1,344,336,021).
bool greyImageFits(int width, int height) {
  if (width < 1 || height < 1) return false;
  const long long entries = (static_cast<long long>(width) + 1) * (static_cast<long long>(height) + 1);
  return entries * kGreyBytesPerEntry <= kMaxGreyImageBytes;
}

bool makeGreyRaster(const Picture& picture, std::vector<unsigned char>& raster, int threads) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() < 8) return false;
  const int W = picture.width();
  const int H = picture.height();
  if (!greyImageFits(W, H)) return false;

  raster.assign(static_cast<size_t>(W + 1) * (H + 1), 0);
  // Bands of rows side by side, each read through its own PictureGreys
  // (which keeps a buffer of the rows it read last); each thread takes its
  // own stretch of them, the rows it then builds the grey image's tables of.
  const int bands = std::min(H, threads > 1 ? 4 * threads : 1);
  MOLBRIC::runTasksInStretches(bands, threads, [&](size_t band) {
    PictureGreys greys(picture);
    const int first = static_cast<int>(static_cast<long long>(H) * band / bands);
    const int last = static_cast<int>(static_cast<long long>(H) * (band + 1) / bands);
    for (int i = first; i < last; ++i) greys.row(i, &raster[static_cast<size_t>(i + 1) * (W + 1) + 1]);
  });
  return true;
}

// The caller owns the result. The local raster dies on return, which works because the grey image
// holds its own copy.
MOLBRIC::GreyImagerie* makeGreyImagerie(const Picture& picture, int threads) {
  std::vector<unsigned char> raster;
  if (!makeGreyRaster(picture, raster, threads)) return nullptr;
  return new MOLBRIC::GreyImagerie(picture.width(), picture.height(), raster.data(), threads);
}

Face pictureFace(const MOLBRIC::Detection& detection) {
  return Face{detection.x - 1, detection.y - 1, detection.width, detection.height, detection.score};
}

// The 1-based shift applies to the upright box alone; the angle, centre and turned size are copied
// as they are.
Face pictureFace(const MOLBRIC::TurnedDetection& detection) {
  Face face = pictureFace(detection.box);
  face.angle = detection.angle;
  face.centreX = detection.centreX;
  face.centreY = detection.centreY;
  face.turnedWidth = detection.width;
  face.turnedHeight = detection.height;
  return face;
}

// Corners run top left, top right, bottom right, bottom left for an upright face. A turnedWidth of
// zero or less means there is no turned square: a face at (10, 20) of 30 x 40 then gives (10, 20),
// (40, 20), (40, 60), (10, 60).
std::array<FacePoint, 4> faceCorners(const Face& face) {
  if (face.turnedWidth <= 0.0)
    return {FacePoint{static_cast<double>(face.x), static_cast<double>(face.y)},
            FacePoint{static_cast<double>(face.x + face.width), static_cast<double>(face.y)},
            FacePoint{static_cast<double>(face.x + face.width), static_cast<double>(face.y + face.height)},
            FacePoint{static_cast<double>(face.x), static_cast<double>(face.y + face.height)}};
  const std::array<MOLBRIC::Point, 4> turned =
      MOLBRIC::turnedCorners(face.centreX, face.centreY, face.turnedWidth, face.turnedHeight, face.angle);
  std::array<FacePoint, 4> corners;
  for (size_t k = 0; k < 4; ++k) corners[k] = {turned[k].x, turned[k].y};
  return corners;
}

Face pictureFace(const MOLBRIC::Rectangle& detection) {
  return pictureFace(MOLBRIC::Detection{detection.x, detection.y, detection.width, detection.height, 1});
}

// Drawing goes into a copy of the bitmap, and the picture changes when writeBack() runs at the
// end. At 8 bits a zero byte is palette index 0, so the frame takes whatever colour that entry
// has.
void drawDetections(Picture& picture, const std::vector<Face>& faces) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() < 8) return;
  const int bytesPerPixel = picture.bitsPerPixel() / 8;
  PixelRows rows(picture);
  auto clear = [&](int column, int row) { std::fill_n(rows.pixel(column, row), bytesPerPixel, 0); };
  // Corners of a tilted square can lie outside the picture, so those pixels are skipped. Rounding
  // is by floor because a plain cast would turn -0.5 into column 0 and draw a point that is really
  // outside.
  auto clearInside = [&](double x, double y) {
    const int column = static_cast<int>(std::floor(x)), row = static_cast<int>(std::floor(y));
    if (column >= 0 && row >= 0 && column < picture.width() && row < picture.height()) clear(column, row);
  };
  for (const Face& face : faces) {
    if (face.turnedWidth > 0.0 && face.angle != 0.0) {
      // A face at a tilt: its turned square, each edge walked in steps of
      // under half a pixel so that the line has no gaps.
      const std::array<FacePoint, 4> corners = faceCorners(face);
      for (size_t k = 0; k < 4; ++k) {
        const FacePoint& a = corners[k];
        const FacePoint& b = corners[(k + 1) % 4];
        // An edge spanning 10 pixels on its longer axis gets 25 + 1 = 26 steps of about 0.38
        // pixel. The added 1 also keeps the divisor above zero when both corners coincide.
        const int steps = static_cast<int>(std::ceil(2.5 * std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)))) + 1;
        for (int i = 0; i <= steps; ++i)
          clearInside(a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps);
      }
      continue;
    }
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
    : detector(std::make_unique<MOLBRIC::HaarDABDetector>(cascadeFileName)) {}

HaarDABFinder::~HaarDABFinder() = default;

const char* HaarDABFinder::name() { return detector->name(); }

const std::string& HaarDABFinder::fullName() const { return detector->fullName; }

bool HaarDABFinder::canRun() const { return detector->hasCascade(); }

std::string HaarDABFinder::loadError() const { return detector->loadError(); }

// Both members are dropped before reading, so a failed load leaves the finder without a vote model
// instead of with the previous one. They are set together on success, since the settings in one
// belong to the stages in the other.
bool HaarDABFinder::loadVoteModel(const std::string& path, std::string& why) {
  vote.reset();
  voteScan.reset();
  auto model = std::make_unique<MOLBRIC::VoteModel>();
  if (!MOLBRIC::readVoteModel(path, *model, why)) return false;
  // The stages move into the scan's form; the settings stay here.
  voteScan = std::make_unique<const MOLBRIC::CascadeScan>(model->windowWidth, model->windowHeight,
                                                          std::move(model->stages));
  model->stages.clear();
  vote = std::move(model);
  return true;
}

// An absent optional file counts as success and leaves the finder and why untouched. A file that
// exists but cannot be read is a failure even when it is optional.
bool loadVoteModelBeside(HaarDABFinder& finder, const std::string& cascadePath, bool required, std::string& why) {
  const std::string path = MOLBRIC::voteModelPathFor(cascadePath);
  std::error_code error;
  if (!required && !std::filesystem::exists(path, error)) return true;
  return finder.loadVoteModel(path, why);
}

DetectOptions chosenOptions(const HaarDABFinder& finder, GroupingChoice grouping, int minNeighbours,
                            const MOLBRIC::WindowWidthLimits& widths, int threads) {
  // A negative minNeighbours means that none was given. Under ByFinder, a finder without a model
  // votes when minNeighbours is 3, say, and uses the touching grouping when it is -1; an explicit
  // choice of grouping overrides both signs.
  const bool byFinderVote = finder.voteModel() != nullptr || minNeighbours >= 0;
  const bool vote = grouping == GroupingChoice::Neighbours || (grouping == GroupingChoice::ByFinder && byFinderVote);
  // The stage offset, reach, second-box rule and tilt are not set here and keep their defaults
  // until the caller fills them in.
  DetectOptions options;
  options.grouping = vote ? MOLBRIC::GroupingRule::Neighbours : MOLBRIC::GroupingRule::Touching;
  options.minNeighbours = minNeighbours;
  options.windowWidths = widths;
  options.threads = threads;
  return options;
}

MOLBRIC::ScanReach commandLineReach() {
  MOLBRIC::ScanReach reach;
  // Measured on the development close-ups: the edge pixel repeated found
  // every face, the mirror image one fewer, mean grey three fewer; a margin
  // of 0.1 found as many as 0.15 and 0.3.
  reach.border = 0.1;
  reach.borderFrom = 0.7;
  reach.fill = MOLBRIC::EdgeFill::EdgePixel;
  return reach;
}

MOLBRIC::SecondBoxRule commandLineSecondBox() {
  // Measured on the development close-ups, small faces and faded prints:
  // 16 false boxes became 8 with every face still found, and the main
  // development set kept its 491 faces and 2 false boxes. Ratios of 0.6
  // and 0.7 lost crowd faces.
  MOLBRIC::SecondBoxRule rule;
  rule.maxSizeRatio = 0.5;
  rule.reach = 0.5;
  return rule;
}

MOLBRIC::TiltRange tiltRange(double maxTilt) {
  MOLBRIC::TiltRange range;
  range.maxTilt = maxTilt;
  range.maxStep = kTiltStep;
  return range;
}

namespace {

// Zero or a negative count means one thread per hardware thread. The standard lets
// hardware_concurrency() return 0 when it cannot tell, hence the minimum of 1.
int threadsFor(const DetectOptions& options) {
  return options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

ResolvedScan resolveScan(const DetectOptions& options, const MOLBRIC::VoteModel* voteModel) {
  ResolvedScan scan;
  scan.grouping.rule = options.grouping;
  const bool vote = options.grouping == MOLBRIC::GroupingRule::Neighbours;
  // The order of these two lines gives the precedence: a model asking for 3 is overridden by an
  // option of 5, while an option of -1 leaves the 3. With neither, the default of the vote
  // settings stands.
  if (vote && voteModel) scan.grouping.vote.minNeighbours = voteModel->minNeighbours;
  if (options.minNeighbours >= 0) scan.grouping.vote.minNeighbours = options.minNeighbours;
  const int threads = threadsFor(options);
  if (!vote) {
    scan.request = MOLBRIC::ScanRequest::desktop(threads);
  } else {
    // The vote runs on the scan its model was calibrated for; without a
    // model, on the scan the shipped models are calibrated for.
    scan.request = MOLBRIC::ScanRequest::vote(threads);
    if (voteModel) {
      scan.request.places = voteModel->places;
      scan.request.mirror = voteModel->mirror;
    }
  }
  scan.request.stageOffset = options.stageOffset.value_or(0.0);
  scan.request.widths = options.windowWidths;
  // Reach and the second-box rule belong to the vote; with the touching grouping, values set in
  // the options are ignored.
  if (vote) {
    scan.request.reach = options.reach;
    scan.grouping.vote.secondBox = options.secondBox;
  }
  return scan;
}

namespace {

// A face found on windows that cross the picture's edge, cut to the picture.
Face withinPicture(Face face, int width, int height) {
  // The far edges are taken before x and y are clamped, otherwise the cut part would reappear on
  // the other side. In a picture 100 wide, x = -5 with width 20 gives right = 15, then x = 0 and
  // width 15. The result keeps at least one pixel each way.
  const int right = std::min(width, face.x + face.width), bottom = std::min(height, face.y + face.height);
  face.x = std::clamp(face.x, 0, width - 1);
  face.y = std::clamp(face.y, 0, height - 1);
  face.width = std::max(1, right - face.x);
  face.height = std::max(1, bottom - face.y);
  return face;
}

// Meant for a picture that has a bitmap but was refused by makeGreyRaster(), which leaves depth
// and size as the causes.
std::string unsearchableReason(const Picture& picture) {
  return picture.bitsPerPixel() < 8
             ? "a picture of " + std::to_string(picture.bitsPerPixel()) + " bits per pixel cannot be searched"
             : std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
                   " pixels is too large to search in memory";
}

// A grey raster of makeGreyRaster's layout (a zero row and column before
// the picture's) as a plane of the picture's own pixels.
MOLBRIC::GreyPlane<uint8_t> rasterPlane(const std::vector<unsigned char>& raster, int width, int height) {
  const size_t stride = static_cast<size_t>(width) + 1;
  if (raster.empty()) return {nullptr, 0, 0, stride};
  return {raster.data() + stride + 1, width, height, stride};
}

// The vote model's face check on the faces a search found.
struct CheckedFaces {
  const MOLBRIC::FaceCheck* check;
  MOLBRIC::GreyPlane<uint8_t> grey;

  bool keeps(const MOLBRIC::TurnedDetection& face) const {
    return !check || check->accepts(grey, face.centreX, face.centreY, face.width, face.angle);
  }
  bool keeps(const MOLBRIC::Detection& face) const {
    // Kernel boxes are 1-based; the check's centre is in picture pixels.
    return !check || check->accepts(grey, face.x - 1 + face.width / 2.0, face.y - 1 + face.height / 2.0,
                                    face.width, 0.0);
  }
};

}  // namespace

bool HaarDABFinder::search(const Picture& picture, std::vector<Face>& faces, const DetectOptions& options,
                           std::string& why) const {
  faces.clear();
  if (!picture.hasBitmap()) {
    why = "there is no picture to search";
    return false;
  }
  std::vector<unsigned char> raster;
  if (!makeGreyRaster(picture, raster, threadsFor(options))) {
    why = unsearchableReason(picture);
    return false;
  }
  if (!detector->hasCascade()) return true;
  const bool vote = options.grouping == MOLBRIC::GroupingRule::Neighbours;
  const ResolvedScan scan = resolveScan(options, vote ? voteModel() : nullptr);
  const MOLBRIC::CascadeScan& stages = vote && voteScan ? *voteScan : detector->stages();
  const int width = picture.width(), height = picture.height();
  const bool turned = vote && options.tilt.angles().size() > 1;
  // The check judges the picture's grey values as they are, not as the
  // scan equalises them: equalising a faded print stretches its noise.
  const MOLBRIC::FaceCheck* check = vote && options.faceCheck && voteModel() && voteModel()->check.on()
                                        ? &voteModel()->check
                                        : nullptr;
  const std::vector<unsigned char> checkRaster = check ? raster : std::vector<unsigned char>();
  const CheckedFaces checked{check, rasterPlane(checkRaster, width, height)};
  std::vector<MOLBRIC::Detection> detections;
  if (stages.readsGreyValuesOnly(scan.request)) {
    // The grey values alone, one byte a pixel: the scan builds its own
    // tables a band of each resampled level at a time, and turned pictures
    // are cut from the same values.
    MOLBRIC::equaliseRaster(raster.data(), width, height);
    const size_t stride = static_cast<size_t>(width) + 1;
    const MOLBRIC::GreyPlane<uint8_t> equalised{raster.data() + stride + 1, width, height, stride};
    if (turned) {
      std::vector<MOLBRIC::TurnedDetection> found;
      if (!MOLBRIC::searchTurnedFaces(stages, equalised, scan.request, scan.grouping.vote, options.tilt, found, why))
        return false;
      for (const MOLBRIC::TurnedDetection& detection : found)
        if (checked.keeps(detection)) faces.push_back(pictureFace(detection));
      return true;
    }
    if (!MOLBRIC::searchFaces(stages, equalised, scan.request, scan.grouping, detections, why)) return false;
  } else {
    // The desktop's scan reads the full grey image; turned pictures are cut
    // from its grey values.
    std::unique_ptr<MOLBRIC::GreyImagerie> grey(
        new MOLBRIC::GreyImagerie(width, height, raster.data(), scan.request.threads));
    std::vector<unsigned char>().swap(raster);  // the grey image holds its own copy
    if (turned) {
      std::vector<MOLBRIC::TurnedDetection> found;
      if (!MOLBRIC::searchTurnedFaces(stages, *grey, scan.request, scan.grouping.vote, options.tilt, found, why))
        return false;
      for (const MOLBRIC::TurnedDetection& detection : found)
        if (checked.keeps(detection)) faces.push_back(pictureFace(detection));
      return true;
    }
    if (!MOLBRIC::searchFaces(stages, *grey, scan.request, scan.grouping, detections, why)) return false;
  }
  for (const MOLBRIC::Detection& detection : detections)
    if (checked.keeps(detection)) faces.push_back(withinPicture(pictureFace(detection), width, height));
  return true;
}

bool HaarDABFinder::detect(const Picture& picture, std::vector<Face>& faces, const DetectOptions& options) {
  findError.clear();
  return search(picture, faces, options, findError);
}

// Searches with the default options. The early return on failure comes before any drawing, so the
// picture is left as it was.
int HaarDABFinder::find(Picture& picture) {
  std::vector<Face> faces;
  if (!detect(picture, faces)) return -1;
  drawDetections(picture, faces);
  return static_cast<int>(faces.size());
}

const char* const kFinderCascadeFiles[2] = {"./plugin/HaarDAB_Cascade_MIT.xml", "./plugin/HaarDAB_MIT.xml"};

// When no candidate exists, or the executable cannot be located, the argument comes back
// unchanged, so the caller still has a path to try.
std::string resolveCascadePath(const char* relativePath) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(relativePath, error)) return relativePath;
  // On Linux this link names the running program, whatever the working directory is. Where it does
  // not exist, the error ends the search.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return relativePath;
  // The folders of the given path are dropped, since each candidate supplies its own:
  // "./plugin/HaarDAB_MIT.xml" becomes "HaarDAB_MIT.xml".
  const fs::path fileName = fs::path(relativePath).filename();
  const fs::path folder = executable.parent_path();
  for (const fs::path& candidate :
       {folder / "plugin" / fileName, folder / ".." / "share" / "vistamorra" / "plugin" / fileName}) {
    // Normalising removes the detour through "..": from /usr/bin the second folder reads
    // /usr/share/vistamorra/plugin.
    if (fs::exists(candidate, error)) return candidate.lexically_normal().string();
  }
  return relativePath;
}

namespace {
FinderList* theFinderList = nullptr;
}

// Makes a fresh list on each call and does not register it; finderList() is what stores one as the
// shared list.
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
  // Forgetting the shared pointer keeps finderList() from handing out a list its caller is about
  // to delete. A list built separately leaves the shared one in place.
  if (list == theFinderList) theFinderList = nullptr;
}
