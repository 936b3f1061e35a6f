#include "Finder.h"

#include <filesystem>
#include <system_error>

namespace {

// Bytes per grey-table entry: the raster byte, the 32-bit grey value and the
// two 64-bit integral tables.
constexpr long long kGreyBytesPerEntry = 1 + 4 + 8 + 8;

// The pixel rows of a picture, copied out in one block.
struct PixelRows {
  std::vector<unsigned char> bytes;
  long rowSize = 0;

  explicit PixelRows(const Picture& picture) {
    bytes.resize(static_cast<size_t>(picture.getBitmapBits(0, nullptr)));
    picture.getBitmapBits(static_cast<long>(bytes.size()), bytes.data());
    rowSize = static_cast<long>(bytes.size()) / picture.height();
  }
  unsigned char* pixel(int column, int row, int bytesPerPixel) {
    return &bytes[static_cast<size_t>(row) * rowSize + static_cast<size_t>(column) * bytesPerPixel];
  }
};

// Grey of each colour-table entry of an 8-bit picture.
std::vector<unsigned char> paletteGreys(const Picture& picture) {
  std::vector<PaletteEntry> table(256);
  picture.getColorTable(0, 256, table.data());
  std::vector<unsigned char> greys(256);
  for (int i = 0; i < 256; ++i) greys[i] = static_cast<unsigned char>((table[i].blue + table[i].red + table[i].green) / 3);
  return greys;
}

int bytesPerPixel(const Picture& picture) { return picture.bitsPerPixel() / 8; }

}  // namespace

bool greyImageFits(int width, int height) {
  if (width < 1 || height < 1) return false;
  const long long entries = (static_cast<long long>(width) + 1) * (static_cast<long long>(height) + 1);
  return entries * kGreyBytesPerEntry <= kMaxGreyImageBytes;
}

bool makeGreyRaster(const Picture& picture, std::vector<unsigned char>& raster) {
  const int B = bytesPerPixel(picture);
  if (!picture.hasBitmap() || B == 0) return false;
  const int W = picture.width();
  const int H = picture.height();
  if (!greyImageFits(W, H)) return false;

  raster.assign(static_cast<size_t>(W + 1) * (H + 1), 0);
  PixelRows rows(picture);
  const std::vector<unsigned char> greys = B == 1 ? paletteGreys(picture) : std::vector<unsigned char>();
  for (int i = 0; i < H; ++i) {
    unsigned char* out = &raster[static_cast<size_t>(i + 1) * (W + 1) + 1];
    for (int j = 0; j < W; ++j) {
      const unsigned char* p = rows.pixel(j, i, B);
      if (B == 1) {
        out[j] = greys[p[0]];
      } else {
        int sum = 0;
        for (int k = 0; k < B; ++k) sum += p[k];
        out[j] = static_cast<unsigned char>(sum / B);
      }
    }
  }
  return true;
}

MOLBRIC::GreyImagerie* makeGreyImagerie(const Picture& picture) {
  std::vector<unsigned char> raster;
  if (!makeGreyRaster(picture, raster)) return nullptr;
  return new MOLBRIC::GreyImagerie(picture.width(), picture.height(), raster.data());
}

void drawDetections(Picture& picture, const std::vector<MOLBRIC::Rectangle>& faces) {
  const int B = bytesPerPixel(picture);
  if (!picture.hasBitmap() || B == 0) return;
  PixelRows rows(picture);
  auto clear = [&](int column, int row) {
    unsigned char* p = rows.pixel(column, row, B);
    for (int k = 0; k < B; ++k) p[k] = 0;
  };
  for (const MOLBRIC::Rectangle& face : faces) {
    const int l = face.x - 1, t = face.y - 1;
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
  picture.setBitmapBits(static_cast<long>(rows.bytes.size()), rows.bytes.data());
}

HaarDABFinder::HaarDABFinder(const char* cascadeFileName)
    : detector(new MOLBRIC::HaarDABDetector(cascadeFileName)) {}

HaarDABFinder::~HaarDABFinder() { delete detector; }

const char* HaarDABFinder::name() { return detector ? detector->name() : nullptr; }

bool HaarDABFinder::canRun() const { return detector && detector->hasCascade(); }

std::string HaarDABFinder::loadError() const { return detector ? detector->loadError() : "no detector"; }

int HaarDABFinder::find(Picture& picture) {
  faces.clear();
  findError.clear();
  if (!picture.hasBitmap() || !detector) return cannotRun("there is no picture to search");
  MOLBRIC::GreyImagerie* grey = makeGreyImagerie(picture);
  if (!grey) {
    if (picture.bitsPerPixel() < 8)
      return cannotRun("a picture of " + std::to_string(picture.bitsPerPixel()) + " bits per pixel cannot be searched");
    return cannotRun(std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
                     " pixels is too large to search in memory");
  }
  detector->detect(grey, faces);
  delete grey;
  if (!detector->detectError().empty()) return cannotRun(detector->detectError());
  drawDetections(picture, faces);
  return static_cast<int>(faces.size());
}

int HaarDABFinder::cannotRun(const std::string& why) {
  findError = why;
  return -1;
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
