/*
 * Holds a picture's pixels, colour table and last error behind one pointer, and passes file work
 * to readPictureFile and writePictureFile. Moving a picture away leaves that pointer null, so the
 * const methods test it and answer as for an empty picture, while create and load go through
 * destroy, which makes a new Data. Both therefore drop the old picture before they try for a new
 * one, and a failure leaves it empty with the reason in errorString.
 */
#include "vistamorra/picture/Picture.h"

#include "PictureData.h"
#include "PictureFile.h"
#include "QtImageBridge.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <new>

using pictureio::Raster;

struct Picture::Data {
  Raster raster;
  std::string error;
};

namespace {

// A moved-from picture has no Data until it is given a new value; it reads
// as empty meanwhile.
const Raster& emptyRaster() {
  static const Raster empty;
  return empty;
}

}  // namespace

Picture::Picture() : d(std::make_unique<Data>()) {}
Picture::~Picture() = default;
// Copying a moved-from picture gives an empty one with its own Data, not another null pointer.
Picture::Picture(const Picture& other)
    : d(other.d ? std::make_unique<Data>(*other.d) : std::make_unique<Data>()) {}

Picture& Picture::operator=(const Picture& other) {
  // The copy is made in full before anything is replaced, so running out of memory leaves this
  // picture as it was.
  if (this != &other) *this = Picture(other);
  return *this;
}

Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

bool Picture::hasBitmap() const { return d && !d->raster.empty(); }
int Picture::width() const { return d ? d->raster.width : 0; }
int Picture::height() const { return d ? d->raster.height : 0; }
int Picture::bitsPerPixel() const { return d ? d->raster.bitsPerPixel : 0; }

bool Picture::create(int width, int height, int bitsPerPixel) {
  destroy();
  if (!pictureio::isSupportedDepth(bitsPerPixel)) {
    d->error = "cannot create a picture of " + std::to_string(bitsPerPixel) + " bits per pixel";
    return false;
  }
  // Has to come before blankRaster, which allocates without checking. The texts join up: create(0,
  // 5, 8) reports "cannot create a picture that claims an empty size of 0 x 5 pixels".
  if (!pictureio::fitsPixelLimit(width, height)) {
    d->error = "cannot create a picture that " + pictureio::pixelLimitError(width, height);
    return false;
  }
  try {
    d->raster = pictureio::blankRaster(width, height, bitsPerPixel);
  } catch (const std::bad_alloc&) {
    d->raster = Raster();
    d->error = "cannot create a picture: out of memory";
    return false;
  }
  return true;
}

int Picture::load(const std::string& path) { return load(path, kMaxPicturePixels); }

int Picture::load(const std::string& path, long long maxPixels) {
  destroy();
  std::string reason;
  bool loaded = false;
  try {
    // Only running out of memory is turned into an error text; other exceptions pass through to
    // the caller.
    loaded = pictureio::readPictureFile(path, maxPixels, d->raster, reason);
  } catch (const std::bad_alloc&) {
    reason = "cannot be decoded: out of memory";
  }
  if (!loaded) {
    d->raster = Raster();
    d->error = "'" + path + "' " + reason;
    return -1;
  }
  return 0;
}

// Afterwards d is not null, even for a moved-from picture; create and load rely on this when they
// write to it.
void Picture::destroy() {
  if (!d) d = std::make_unique<Data>();
  d->raster = Raster();
  d->error.clear();
}

// Although const, it replaces the stored error, and success clears it. A moved-from picture also
// returns -1 but has nowhere to keep the reason.
int Picture::save(const std::string& path) const {
  std::string reason;
  bool saved = false;
  try {
    saved = pictureio::writePictureFile(path, d ? d->raster : emptyRaster(), reason);
  } catch (const std::bad_alloc&) {
    reason = "cannot be encoded: out of memory";
  }
  if (d) d->error = saved ? std::string() : "'" + path + "' " + reason;
  return saved ? 0 : -1;
}

const std::string& Picture::errorString() const {
  static const std::string none;
  return d ? d->error : none;
}

long Picture::bitmapBitsSize() const { return d ? static_cast<long>(d->raster.bits.size()) : 0; }

long Picture::bytesPerRow() const { return hasBitmap() ? d->raster.rowBytes() : 0; }

// A null buffer asks for the size in bytes. Otherwise count is clamped, so a negative one copies
// nothing and a large one stops at the end of the pixels.
long Picture::getBitmapBits(long count, void* buffer) const {
  const long total = bitmapBitsSize();
  if (buffer == nullptr) return total;
  const long copied = std::clamp(count, 0L, total);
  if (copied > 0) std::memcpy(buffer, d->raster.bits.data(), static_cast<size_t>(copied));
  return copied;
}

int Picture::getBitmapRows(int firstRow, int rowCount, void* buffer) const {
  if (buffer == nullptr || !hasBitmap() || firstRow < 0 || firstRow >= height()) return 0;
  const int first = firstRow;
  // Summed as long long because firstRow + rowCount may overflow an int. With height 10, firstRow
  // 8 and rowCount 5, 13 is clamped to 10 and 2 rows are copied; a negative rowCount gives 0.
  const long long end = std::clamp(static_cast<long long>(firstRow) + rowCount, 0LL + first, 0LL + height());
  const int rows = static_cast<int>(end - first);
  const size_t rowBytes = static_cast<size_t>(bytesPerRow());
  if (rows > 0) std::memcpy(buffer, d->raster.bits.data() + first * rowBytes, rows * rowBytes);
  return rows;
}

// Overwrites from the first row on, padding bytes included; a short count leaves the remaining
// bytes unchanged.
long Picture::setBitmapBits(long count, const void* buffer) {
  if (buffer == nullptr) return 0;
  const long copied = std::clamp(count, 0L, bitmapBitsSize());
  if (copied > 0) std::memcpy(d->raster.bits.data(), buffer, static_cast<size_t>(copied));
  return copied;
}

int Picture::colorTableSize() const { return d ? static_cast<int>(d->raster.colors.size()) : 0; }

namespace {

// How many entries from `first` on lie inside a table of `size`.
int entriesInTable(int first, int count, int size) {
  if (first < 0 || count <= 0 || first >= size) return 0;
  // Subtracting avoids the overflow that first + count could cause: first 250, count 10 and size
  // 256 give 6.
  return std::min(count, size - first);
}

}  // namespace

int Picture::getColorTable(int first, int count, PaletteEntry* entries) const {
  const int copied = entries ? entriesInTable(first, count, colorTableSize()) : 0;
  if (copied > 0) std::copy_n(d->raster.colors.begin() + first, copied, entries);
  return copied;
}

// Replaces entries in place and never resizes the table, so pictures without one return 0.
int Picture::setColorTable(int first, int count, const PaletteEntry* entries) {
  const int copied = entries ? entriesInTable(first, count, colorTableSize()) : 0;
  if (copied > 0) std::copy_n(entries, copied, d->raster.colors.begin() + first);
  return copied;
}

void Picture::draw(QPainter& painter, int x, int y) const {
  if (!hasBitmap()) return;
  // Opaque: the fourth byte of a 32-bit pixel is data here, not blending.
  const QImage image = pictureio::toOpaqueImage(d->raster);
  if (!image.isNull()) painter.drawImage(x, y, image);
}
