#ifndef VISTAMORRA_PICTURE_H
#define VISTAMORRA_PICTURE_H

#include "vistamorra/picture/PictureTypes.h"

#include <memory>
#include <string>

class QPainter;

// The displayed picture: a bitmap of 1, 4, 8, 16, 24 or 32 bits per pixel
// with, at 8 bits or fewer, a colour table of 2^bpp entries. Pixel rows are
// copied out and written back in one block, top row first, each row padded to
// an even number of bytes: colour-table indices (packed, most significant bits
// first, below 8 bits), two bytes a pixel at 16 bits, blue, green, red at 24
// bits and those three plus a fourth byte (alpha) at 32 bits.
class Picture {
 public:
  Picture();
  ~Picture();
  Picture(const Picture&);
  Picture& operator=(const Picture&);
  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;

  bool hasBitmap() const;
  int width() const;
  int height() const;
  int bitsPerPixel() const;

  // Makes a picture in memory with every pixel byte 0 and, at 8 bits or
  // fewer, a grey-ramp colour table. False (and an empty picture) for a depth
  // other than the six or a size that is not positive or too large.
  bool create(int width, int height, int bitsPerPixel);

  // Decodes a file, turned upright as its orientation tag says (as every
  // viewer shows it), so coordinates are those of the upright picture.
  // Negative on failure, with the picture empty and errorString() saying
  // why; 0 on success. What is not a regular file (a folder, a FIFO, a
  // device) is refused before it is opened.
  int load(const std::string& path);
  // The same with a limit of the caller's: a file whose header claims more
  // than maxPixels pixels (width x height) is refused before anything is
  // decoded. A limit above kMaxPicturePixels counts as kMaxPicturePixels.
  int load(const std::string& path, long long maxPixels);
  void destroy();
  // Encodes by the path's extension, without regard to case. Negative when
  // no encoder matches or writing fails; a good file of the same name is
  // never left half-written.
  int save(const std::string& path) const;
  const std::string& errorString() const;

  // T, the total byte count of the pixel rows (0 without a bitmap).
  long bitmapBitsSize() const;
  // Row size in bytes: T / height.
  long bytesPerRow() const;
  // With a null buffer returns T; otherwise copies min(count, T) bytes and
  // returns how many were copied.
  long getBitmapBits(long count, void* buffer) const;
  // Copies rows [firstRow, firstRow + rowCount), those of them that the
  // picture has, to buffer (bytesPerRow() each) and returns how many rows
  // were copied (0 when firstRow is not a row of the picture): a
  // reader that goes through the picture a band at a time never holds a
  // second copy of all of it.
  int getBitmapRows(int firstRow, int rowCount, void* buffer) const;
  long setBitmapBits(long count, const void* buffer);

  // 2^bpp at 8 bits or fewer, 0 otherwise.
  int colorTableSize() const;
  // Entries outside the table are left alone; returns how many were copied.
  int getColorTable(int first, int count, PaletteEntry* entries) const;
  int setColorTable(int first, int count, const PaletteEntry* entries);

  // Draws the whole picture unscaled with its top-left corner at (x, y).
  void draw(QPainter& painter, int x, int y) const;

 private:
  struct Data;
  std::unique_ptr<Data> d;
};

#endif
