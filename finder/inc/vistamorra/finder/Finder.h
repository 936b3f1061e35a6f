#ifndef VISTAMORRA_FINDER_H
#define VISTAMORRA_FINDER_H

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CascadeScan.h"
#include "Detector.h"
#include "Grouping.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "vistamorra/picture/Picture.h"
#include "ScanGeometry.h"
#include "ScanRequest.h"
#include "TurnedSearch.h"
#include "VoteModel.h"

// A face in picture pixels: its top-left corner (0-based) and size, and its
// score, the number of accepted scan windows grouped into it. A face found
// at a tilt also has its turned rectangle (centre and size in picture
// coordinates, pixel edges at whole numbers) and its angle in degrees,
// counter-clockwise as the picture is seen; the box is then the upright box
// of whole pixels holding it, clipped to the picture.
struct Face {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int score = 0;
  double angle = 0.0;
  double centreX = 0.0;
  double centreY = 0.0;
  double turnedWidth = 0.0;  // 0: the face is its box
  double turnedHeight = 0.0;
};

struct FacePoint {
  double x;
  double y;
};

// The face's corners in picture coordinates: top-left, top-right,
// bottom-right and bottom-left as the face stands upright; for a face
// without a turned rectangle, its box's.
std::array<FacePoint, 4> faceCorners(const Face& face);

// The face that a turned kernel result stands for.
Face pictureFace(const MOLBRIC::TurnedDetection& detection);

// The face that a kernel result (1-based grey-image pixels) stands for: the
// one place where grey-image pixel (c, r) becomes picture pixel
// (c - 1, r - 1).
Face pictureFace(const MOLBRIC::Detection& detection);
Face pictureFace(const MOLBRIC::Rectangle& detection);

// How a search runs. The defaults are the desktop program's finders.
struct DetectOptions {
  // Touching: accepted windows that overlap or touch merge into one face,
  // and the cascade file's stage thresholds hold as they are. Neighbours:
  // windows of similar place and size vote, and a group with more than
  // minNeighbours windows is a face; it runs the finder's vote model where
  // it has one, else the cascade's own stages on the vote's scan.
  MOLBRIC::GroupingRule grouping = MOLBRIC::GroupingRule::Touching;
  // The vote only. Negative: the vote model's, else the vote's default.
  int minNeighbours = -1;
  // How far every stage threshold moves while scanning, from the thresholds
  // the search runs with (the vote model's, which hold its calibration, or
  // the cascade file's). Unset: not at all.
  std::optional<double> stageOffset;
  // Window widths tried, in picture pixels (0: that end open): the faces'
  // smallest and largest sizes.
  MOLBRIC::WindowWidthLimits windowWidths;
  // Threads for the scan; 0: one per processor.
  int threads = 0;
  // The vote only: the angles searched (by default upright only).
  MOLBRIC::TiltRange tilt;
  // The vote only: levels beyond the picture's own (by default none; the
  // command line's defaults are commandLineReach()).
  MOLBRIC::ScanReach reach;
  // The vote only: the rule against a second small box on a face (by
  // default off; the command line's is commandLineSecondBox()).
  MOLBRIC::SecondBoxRule secondBox;
  // The vote only: the vote model's face check, where it has one, judges
  // every face the vote found (off: the vote's faces as they are).
  bool faceCheck = true;
};

// What the command line's vote reaches beyond the picture's own levels.
MOLBRIC::ScanReach commandLineReach();
// The command line's rule against a second small box on a face.
MOLBRIC::SecondBoxRule commandLineSecondBox();

// The grouping and scan a search runs with, once the vote model (null when
// the finder has none) has filled in what the options leave open.
struct ResolvedScan {
  MOLBRIC::FaceGrouping grouping;
  MOLBRIC::ScanRequest request;
};
ResolvedScan resolveScan(const DetectOptions& options, const MOLBRIC::VoteModel* voteModel);

// One item of the Finder menu: marks the faces it finds into a picture.
class IFinder {
 public:
  // Returns the number of faces found and framed, or -1 when it cannot run
  // on this picture.
  virtual int find(Picture& picture) { (void)picture; return 0; }
  virtual const char* name() { return nullptr; }
  virtual ~IFinder() = default;
};

// A finder over one cascade file, and the vote model beside it when asked
// to read one. Once loaded it never changes: any number of threads may
// search with one finder at once through search().
class HaarDABFinder : public IFinder {
 public:
  explicit HaarDABFinder(const char* cascadeFileName);
  ~HaarDABFinder() override;
  HaarDABFinder(const HaarDABFinder&) = delete;
  HaarDABFinder& operator=(const HaarDABFinder&) = delete;

  // Reads the vote model file whole (see VoteModel.h). False, with the
  // reason naming the file and line, when it cannot: the finder then has no
  // vote model at all.
  bool loadVoteModel(const std::string& path, std::string& why);
  // The vote model's settings (its stages live in voteStages()); null
  // without one.
  const MOLBRIC::VoteModel* voteModel() const { return vote.get(); }
  const MOLBRIC::CascadeScan* voteStages() const { return voteScan.get(); }

  // Finds the faces without drawing, in picture pixels, each with its score;
  // the picture is not changed. Touching gives them in scan order, the vote
  // sorted by y, x, height, width. False, with no faces and why, when it
  // cannot run on this picture: none loaded, fewer than 8 bits per pixel,
  // too large for the grey image in memory, a cascade that accepts too many
  // windows for the touching grouping, or a vote whose numbers are not
  // valid. A finder without a cascade finds nothing.
  bool search(const Picture& picture, std::vector<Face>& faces, const DetectOptions& options, std::string& why) const;

  // search() for one caller at a time, keeping the reason in lastError().
  bool detect(const Picture& picture, std::vector<Face>& faces, const DetectOptions& options = {});

  // detect() and then drawDetections(): the number of faces framed, or -1
  // (picture unchanged) when detect() is false.
  int find(Picture& picture) override;
  const char* name() override;
  const std::string& fullName() const;

  // Why the cascade could not be read; empty when it was.
  std::string loadError() const;
  bool canRun() const;
  // Why the last detect() or find() could not run; empty when it could.
  const std::string& lastError() const { return findError; }

  // The cascade as read, for tools that look inside it.
  const MOLBRIC::HaarDABDetector& cascade() const { return *detector; }

 private:
  std::unique_ptr<MOLBRIC::HaarDABDetector> detector;
  std::unique_ptr<const MOLBRIC::VoteModel> vote;
  std::unique_ptr<const MOLBRIC::CascadeScan> voteScan;
  std::string findError;
};

// Reads the vote model beside a finder's cascade (voteModelPathFor). A model
// that is there is read whole, or the finder keeps none and why names the
// file and line; where there is none, true unless the model is required (a
// shipped finder always comes with its model).
bool loadVoteModelBeside(HaarDABFinder& finder, const std::string& cascadePath, bool required, std::string& why);

// Who picks the grouping of a search: the finder (the vote where it has a
// vote model or a minimum of neighbours is asked for, else touching), or the
// caller.
enum class GroupingChoice { ByFinder, Neighbours, Touching };

// The options of a search for callers that name only the grouping choice,
// the vote's minimum of neighbours (negative: the model's), face widths and
// threads: the command line and the library alike.
DetectOptions chosenOptions(const HaarDABFinder& finder, GroupingChoice grouping, int minNeighbours,
                            const MOLBRIC::WindowWidthLimits& widths, int threads);

// The largest tilt the command line searches by default, in degrees, and
// the largest step between the angles it scans (see README, "Faces at a
// tilt", for the measurements that chose them): 0, +-22.5 and +-45 cost
// what 0, +-15 and +-30 cost (four turned canvases) and keep faces between
// two angles, so a face at 45 degrees is found as often as one at 30.
constexpr double kDefaultMaxTilt = 45.0;
constexpr double kTiltStep = 22.5;
// The tilt range for a largest tilt asked for: the measured step and
// turned pictures' resolution.
MOLBRIC::TiltRange tiltRange(double maxTilt);

using FinderList = std::vector<IFinder*>;

// The cascade files of the finders, in Finder-menu order.
extern const char* const kFinderCascadeFiles[2];

// Where a cascade file named relative to the working directory is found:
// there first, else in the plugin folder installed with the program (beside
// the executable, then ../share/vistamorra/plugin from it).
std::string resolveCascadePath(const char* relativePath);

// Builds the list on the first request; later requests return the same one.
FinderList* finderList();
FinderList* buildFinderList();
// Deletes every finder in list order and empties the list; the caller then
// deletes the list object, and a later request builds a new list.
void destroyFinderList(FinderList* list);

// Largest memory the grey image of one picture may take (its three tables
// and the raster), so that a huge picture is refused instead of attempted.
constexpr long long kMaxGreyImageBytes = 1LL << 30;
bool greyImageFits(int width, int height);

// Grey image of a picture of 8 bits or more (grey values as GreyValue.h
// says), null below 8 bits, without a bitmap, or when it would not fit in
// kMaxGreyImageBytes. Its tables are built on up to `threads` threads.
MOLBRIC::GreyImagerie* makeGreyImagerie(const Picture& picture, int threads = 1);

// The byte raster behind makeGreyImagerie: (width + 1) x (height + 1) grey
// values before equalisation. False when makeGreyImagerie would give null.
// Its rows are read on up to `threads` threads.
bool makeGreyRaster(const Picture& picture, std::vector<unsigned char>& raster, int threads = 1);

// Frames each face with zero bytes: its top row and left column, the column
// just right of it and the row just below it, the far corner left alone. A
// face at a tilt gets its turned square's four edges instead.
// Nothing is drawn below 8 bits per pixel.
void drawDetections(Picture& picture, const std::vector<Face>& faces);
// The same for detector results (1-based grey-image pixels).
void drawDetections(Picture& picture, const std::vector<MOLBRIC::Rectangle>& detections);

#endif
