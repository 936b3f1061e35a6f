#ifndef VISTAMORRA_FINDER_H
#define VISTAMORRA_FINDER_H

#include <string>
#include <vector>

#include "Detector.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "Picture.h"

// A face in picture pixels: its top-left corner (0-based) and size, and how
// many scan windows voted for it (1 where the grouping does not count them,
// as the touching grouping does not).
struct Face {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int score = 0;
};

// The face that a detector result (1-based grey-image pixels) stands for:
// the one place where grey-image pixel (c, r) becomes picture pixel
// (c - 1, r - 1).
Face pictureFace(const MOLBRIC::Rectangle& detection);

// How the accepted windows of a scan become faces.
enum class Grouping {
  // Windows that overlap or touch merge into one face.
  Touching,
};

struct DetectOptions {
  Grouping grouping = Grouping::Touching;
};

// One item of the Finder menu: marks the faces it finds into a picture.
class IFinder {
 public:
  // Returns the number of faces found and framed, or -1 when it cannot run
  // on this picture.
  virtual int find(Picture& picture) { (void)picture; return 0; }
  virtual const char* name() { return nullptr; }
  virtual ~IFinder() = default;
};

// A finder over one cascade file.
class HaarDABFinder : public IFinder {
 public:
  explicit HaarDABFinder(const char* cascadeFileName);
  ~HaarDABFinder() override;
  HaarDABFinder(const HaarDABFinder&) = delete;
  HaarDABFinder& operator=(const HaarDABFinder&) = delete;

  // Finds the faces without drawing, in picture pixels and scan order; the
  // picture is not changed. False, with no faces and lastError() saying why,
  // when it cannot run on this picture: none loaded, fewer than 8 bits per
  // pixel, too large for the grey image in memory, or a cascade that accepts
  // too many windows to group. A finder without a cascade finds nothing.
  bool detect(const Picture& picture, std::vector<Face>& faces, const DetectOptions& options = {});

  // detect() and then drawDetections(): the number of faces framed, or -1
  // (picture unchanged) when detect() is false.
  int find(Picture& picture) override;
  const char* name() override;

  // The detector results of the last find(), 1-based grey-image pixels.
  // Kept only until the command line takes its faces from detect().
  const std::vector<MOLBRIC::Rectangle>& lastFaces() const { return lastDetections; }
  // Why the cascade could not be read; empty when it was.
  std::string loadError() const;
  bool canRun() const;
  // Why the last detect() or find() could not run; empty when it could.
  const std::string& lastError() const { return findError; }

  MOLBRIC::HaarDABDetector* detector;

 private:
  bool runDetector(const Picture& picture, std::vector<MOLBRIC::Rectangle>& detections);
  bool cannotRun(const std::string& why);
  std::vector<MOLBRIC::Rectangle> lastDetections;
  std::string findError;
};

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
// kMaxGreyImageBytes.
MOLBRIC::GreyImagerie* makeGreyImagerie(const Picture& picture);

// The byte raster behind makeGreyImagerie: (width + 1) x (height + 1) grey
// values before equalisation. False when makeGreyImagerie would give null.
bool makeGreyRaster(const Picture& picture, std::vector<unsigned char>& raster);

// Frames each face with zero bytes: its top row and left column, the column
// just right of it and the row just below it, the far corner left alone.
// Nothing is drawn below 8 bits per pixel.
void drawDetections(Picture& picture, const std::vector<Face>& faces);
// The same for detector results (1-based grey-image pixels).
void drawDetections(Picture& picture, const std::vector<MOLBRIC::Rectangle>& detections);

#endif
