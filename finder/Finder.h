#ifndef VISTAMORRA_FINDER_H
#define VISTAMORRA_FINDER_H

#include <memory>
#include <string>
#include <vector>

#include "Detector.h"
#include "Imagerie.h"
#include "Picture.h"

// A face in picture pixels: its top-left corner (0-based) and size, and the
// number of scan windows that voted for it.
struct Face {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int score = 0;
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

  int find(Picture& picture) override;
  const char* name() override;

  // The detection list of the last find(): grey-image coordinates, so picture
  // pixel (x - 1, y - 1) is a face's top-left corner.
  const std::vector<MOLBRIC::Rectangle>& lastFaces() const { return faces; }
  // Why the cascade could not be read; empty when it was.
  std::string loadError() const;
  bool canRun() const;
  // Why the last find() returned -1; empty when it did not.
  const std::string& lastError() const { return findError; }

  MOLBRIC::HaarDABDetector* detector;

 private:
  int cannotRun(const std::string& why);
  std::vector<MOLBRIC::Rectangle> faces;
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

// Grey image of a picture of 8 bits or more, null below 8 bits, without a
// bitmap, or when it would not fit in kMaxGreyImageBytes. Zero border row and column; grey = mean of the pixel's bytes (or of
// its colour-table entry's blue, green and red at 8 bits), truncated.
MOLBRIC::GreyImagerie* makeGreyImagerie(const Picture& picture);

// The byte raster behind makeGreyImagerie: (width + 1) x (height + 1) grey
// values before equalisation. False when makeGreyImagerie would give null.
bool makeGreyRaster(const Picture& picture, std::vector<unsigned char>& raster);

// Frames each face with zero bytes: its top row and left column, the column
// just right of it and the row just below it, the far corner left alone.
void drawDetections(Picture& picture, const std::vector<MOLBRIC::Rectangle>& faces);

#endif
