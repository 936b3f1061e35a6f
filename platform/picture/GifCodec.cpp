/*
 * Turns the first frame of an in-memory GIF into an 8-bit Raster, and a Raster into the bytes of a
 * one-frame GIF, using giflib. Decoding reads through a callback, skips records up to the first
 * frame and lays its rows on a canvas that replaces the caller's raster only once they have all
 * been read. Encoding first reduces the picture to one index per byte plus a palette, by unpacking
 * or quantising, then writes it through an append callback. The unique_ptr aliases own the library
 * objects, so early returns release them.
 */
#include "GifCodec.h"

#include "vistamorra/picture/PackedIndices.h"
#include "QtImageBridge.h"

#include <gd.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace pictureio {
namespace {

std::string gifErrorText(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "unknown GIF error " + std::to_string(code);
}

// ---- decoding ----

struct MemoryInput {
  const uint8_t* data;
  int64_t size;
  int64_t position;
};

// Copies at most what is left and moves the position on: with 10 bytes left, a request for 16 gets
// 10. giflib takes a short count as a failed read, so a cut file ends in an error.
int readFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* input = static_cast<MemoryInput*>(gif->UserData);
  const int64_t count = std::min<int64_t>(length, input->size - input->position);
  if (count <= 0) return 0;
  std::memcpy(buffer, input->data + input->position, static_cast<size_t>(count));
  input->position += count;
  return static_cast<int>(count);
}

struct GifReaderCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifReader = std::unique_ptr<GifFileType, GifReaderCloser>;

// An extension is a chain of sub-blocks ended by a null block. It has to be read to that end, or
// the next DGifGetRecordType would start inside extension data.
bool skipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  while (block != nullptr)
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

// Leaves the reader at the first frame's descriptor, read into gif->Image.
bool findFirstFrame(GifFileType* gif, std::string& error) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      return true;
    }
    // Reaching the end is no giflib error, so it needs its own message; the breaks share the one
    // built from gif->Error.
    if (type == TERMINATE_RECORD_TYPE) {
      error = "cannot be decoded: the GIF holds no picture";
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE && !skipExtension(gif)) break;
  }
  error = "cannot be decoded: " + gifErrorText(gif->Error);
  return false;
}

void applyPalette(const ColorMapObject* map, Raster& raster) {
  if (map == nullptr) return;  // keep the grey ramp
  // The table still holds blankRaster's grey ramp; clearing it keeps those greys out of the
  // entries past the end of a shorter map.
  std::fill(raster.colors.begin(), raster.colors.end(), PaletteEntry{});
  const int count = std::min(map->ColorCount, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    raster.colors[i] = PaletteEntry{c.Blue, c.Green, c.Red, 0};
  }
}

// Interlaced frames arrive in four passes: every 8th row from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
std::vector<int> rowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  const int starts[] = {0, 4, 2, 1};
  const int steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass]) order.push_back(y);
  return order;
}

// Clips the frame to the canvas. On a canvas 10 wide, a frame 8 wide at left 6 gives visibleTo 4,
// so its columns 0 to 3 land in columns 6 to 9. One bad row fails the whole frame.
bool readFrameOntoCanvas(GifFileType* gif, Raster& canvas, std::string& error) {
  const GifImageDesc& frame = gif->Image;
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  const int left = frame.Left;
  const int visibleFrom = std::max(0, -left);
  const int visibleTo = std::min(frame.Width, canvas.width - left);
  for (int frameRow : rowOrder(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
      error = "is truncated or damaged: " + gifErrorText(gif->Error);
      return false;
    }
    const int y = frame.Top + frameRow;
    // Tested only after the row has been read: the rows come from one running stream, so a hidden
    // row must be consumed to reach the next.
    if (y < 0 || y >= canvas.height) continue;
    uint8_t* row = canvas.row(y);
    for (int x = visibleFrom; x < visibleTo; ++x) row[left + x] = line[static_cast<size_t>(x)];
  }
  return true;
}

// ---- encoding ----

struct IndexedFrame {
  int width = 0;
  int height = 0;
  std::vector<GifPixelType> pixels;
  std::vector<PaletteEntry> palette;
};

IndexedFrame framePixels(const Raster& raster) {
  IndexedFrame frame;
  frame.width = raster.width;
  frame.height = raster.height;
  frame.pixels.resize(static_cast<size_t>(raster.width) * raster.height);
  return frame;
}

// Raster rows are padded and may pack several pixels into a byte; frame rows are tight, so the
// target advances by width alone.
IndexedFrame frameFromIndexed(const Raster& raster) {
  IndexedFrame frame = framePixels(raster);
  GifPixelType* line = frame.pixels.data();
  for (int y = 0; y < raster.height; ++y, line += raster.width)
    unpackIndices(raster.row(y), raster.width, raster.bitsPerPixel, line);
  frame.palette = raster.colors;
  return frame;
}

// Colours in order of first appearance, so the same picture always gives
// the same file. False when there are more than 256.
bool quantiseExactly(const QImage& rgb, IndexedFrame& frame) {
  std::unordered_map<QRgb, GifPixelType> indexOf;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      // Forcing alpha to 255 makes pixels that differ only in that byte count as one colour.
      const QRgb colour = line[x] | 0xFF000000u;
      auto found = indexOf.find(colour);
      if (found == indexOf.end()) {
        // Checked before inserting, so the 257th colour gives up and indices stay within 0 to 255.
        // The frame is then left partly filled.
        if (indexOf.size() == 256) return false;
        found = indexOf.emplace(colour, static_cast<GifPixelType>(indexOf.size())).first;
        frame.palette.push_back(PaletteEntry{static_cast<uint8_t>(qBlue(colour)),
                                             static_cast<uint8_t>(qGreen(colour)),
                                             static_cast<uint8_t>(qRed(colour)), 0});
      }
      frame.pixels[static_cast<size_t>(y) * rgb.width() + x] = found->second;
    }
  }
  return true;
}

struct GdImageDestroyer {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using GdImage = std::unique_ptr<gdImage, GdImageDestroyer>;

// More than 256 colours: the GD library's two-pass quantiser picks a
// palette for this picture by median cut and spreads each pixel's error
// over its neighbours (Floyd-Steinberg), so smooth skin and sky keep their
// shades instead of falling into bands. False when memory runs out.
bool quantiseWithDithering(const QImage& rgb, IndexedFrame& frame) {
  GdImage image(gdImageCreateTrueColor(rgb.width(), rgb.height()));
  if (!image) return false;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    int* target = image->tpixels[y];
    for (int x = 0; x < rgb.width(); ++x)
      target[x] = gdTrueColor(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
  }
  const int dither = 1;
  // The conversion works in place: on success the rows are in pixels instead of tpixels, and
  // trueColor is no longer set.
  if (!gdImageTrueColorToPaletteSetMethod(image.get(), GD_QUANT_JQUANT, 0) ||
      !gdImageTrueColorToPalette(image.get(), dither, 256) || image->trueColor) {
    return false;
  }
  // quantiseExactly may have left 256 colours here before giving up; its indices need no clearing,
  // as each pixel is overwritten below.
  frame.palette.clear();
  for (int i = 0; i < image->colorsTotal; ++i)
    frame.palette.push_back(PaletteEntry{static_cast<uint8_t>(image->blue[i]),
                                         static_cast<uint8_t>(image->green[i]),
                                         static_cast<uint8_t>(image->red[i]), 0});
  for (int y = 0; y < rgb.height(); ++y) {
    const unsigned char* indices = image->pixels[y];
    std::copy(indices, indices + rgb.width(), frame.pixels.begin() + static_cast<ptrdiff_t>(y) * rgb.width());
  }
  return true;
}

// The lossless way goes first; dithering runs only when it returns false. The frame is sized from
// the raster but filled by the image's dimensions, so the two must agree.
bool frameFromTrueColour(const Raster& raster, IndexedFrame& frame) {
  const QImage rgb = toOpaqueImage(raster);
  if (rgb.isNull()) return false;
  frame = framePixels(raster);
  return quantiseExactly(rgb, frame) || quantiseWithDithering(rgb, frame);
}

// A GIF palette holds a power of two entries, at least two.
int gifPaletteSize(size_t colours) {
  int size = 2;
  while (static_cast<size_t>(size) < colours) size *= 2;
  return size;
}

struct ColourMapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, ColourMapFreer>;

// GifMakeMapObject refuses a count that is not a power of two, so the table is padded with black.
// The result is null on failure.
ColourMap makeColourMap(const std::vector<PaletteEntry>& palette) {
  std::vector<GifColorType> colours(static_cast<size_t>(gifPaletteSize(palette.size())), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colours[i] = GifColorType{palette[i].red, palette[i].green, palette[i].blue};
  return ColourMap(GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
}

int appendToByteArray(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

struct GifWriterCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  }
};
using GifWriter = std::unique_ptr<GifFileType, GifWriterCloser>;

// The format fixes this order: screen with the global palette, frame descriptor, then rows. The
// frame passes no map of its own and so uses the global one.
bool writeFrame(GifFileType* gif, IndexedFrame& frame, const ColorMapObject* palette) {
  if (EGifPutScreenDesc(gif, frame.width, frame.height, 8, 0, palette) == GIF_ERROR) return false;
  if (EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr) == GIF_ERROR) return false;
  for (int y = 0; y < frame.height; ++y) {
    GifPixelType* line = frame.pixels.data() + static_cast<size_t>(y) * frame.width;
    if (EGifPutLine(gif, line, frame.width) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

bool decodeGif(const uint8_t* data, int64_t size, long long maxPixels, Raster& raster, std::string& error) {
  MemoryInput input{data, size, 0};
  int openError = 0;
  GifReader gif(DGifOpen(&input, readFromMemory, &openError));
  if (!gif) {
    error = "cannot be decoded: " + gifErrorText(openError);
    return false;
  }
  // An empty screen is accepted: the canvas then takes the frame's size.
  const bool hasScreen = gif->SWidth > 0 && gif->SHeight > 0;
  if (hasScreen && !fitsPixelLimit(gif->SWidth, gif->SHeight, maxPixels)) {
    error = pixelLimitError(gif->SWidth, gif->SHeight, maxPixels);
    return false;
  }
  if (!findFirstFrame(gif.get(), error)) return false;
  const GifImageDesc& frame = gif->Image;
  // Checked even when the screen sets the canvas size, because the line buffer and row order are
  // allocated from the frame's size. An empty frame is refused here too.
  if (!fitsPixelLimit(frame.Width, frame.Height, maxPixels)) {
    error = pixelLimitError(frame.Width, frame.Height, maxPixels);
    return false;
  }
  Raster canvas = hasScreen ? blankRaster(gif->SWidth, gif->SHeight, 8)
                            : blankRaster(frame.Width, frame.Height, 8);
  if (gif->SColorMap != nullptr)
    std::fill(canvas.bits.begin(), canvas.bits.end(), static_cast<uint8_t>(gif->SBackGroundColor));
  applyPalette(frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap, canvas);
  if (!readFrameOntoCanvas(gif.get(), canvas, error)) return false;
  raster = std::move(canvas);
  return true;
}

bool encodeGif(const Raster& raster, QByteArray& out, std::string& error) {
  constexpr int kGifMaxSide = 65535;
  if (raster.width > kGifMaxSide || raster.height > kGifMaxSide) {
    error = "is too large for GIF, which holds at most 65535 pixels a side";
    return false;
  }
  IndexedFrame frame;
  if (isIndexedDepth(raster.bitsPerPixel)) {
    frame = frameFromIndexed(raster);
  } else if (!frameFromTrueColour(raster, frame)) {
    error = "cannot be converted for GIF: out of memory";
    return false;
  }
  const ColourMap palette = makeColourMap(frame.palette);
  // Declared before gif so that it outlives it: on an early return the closer may still append to
  // it.
  QByteArray encoded;
  int openError = 0;
  GifWriter gif(EGifOpen(&encoded, appendToByteArray, &openError));
  if (!gif || !palette) {
    error = "cannot be encoded as GIF: " + gifErrorText(gif ? E_GIF_ERR_NOT_ENOUGH_MEM : openError);
    return false;
  }
  if (!writeFrame(gif.get(), frame, palette.get())) {
    error = "cannot be encoded as GIF: " + gifErrorText(gif->Error);
    return false;
  }
  int closeError = 0;
  // Closed by hand because closing writes the trailer, and a failure there must be reported.
  // release() gives up ownership first, so the deleter does not close it again.
  if (EGifCloseFile(gif.release(), &closeError) == GIF_ERROR) {
    error = "cannot be encoded as GIF: " + gifErrorText(closeError);
    return false;
  }
  out = std::move(encoded);
  return true;
}

}  // namespace pictureio
