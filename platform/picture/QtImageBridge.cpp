/*
 * Converts between Raster and QImage in both directions. Going out, toQImage picks a builder by
 * depth, and each builder allocates the image, returns it null if that failed, and fills it row by
 * row. Coming back, fromQImage picks by the image's format, first converting it where needed to a
 * layout whose bytes match the raster's. Rows are copied singly in both directions because Qt and
 * Raster pad them differently. Running out of memory while reading back ends as an empty Raster,
 * since fromQImage catches std::bad_alloc.
 */
#include "QtImageBridge.h"

#include "vistamorra/picture/PackedIndices.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pictureio {
namespace {

QRgb toQRgb(const PaletteEntry& entry) { return qRgb(entry.red, entry.green, entry.blue); }

// The initialisers are positional, so they follow PaletteEntry's field order: blue, green, red,
// reserved. A colour's alpha is dropped here.
PaletteEntry toEntry(QRgb colour) {
  return PaletteEntry{static_cast<uint8_t>(qBlue(colour)), static_cast<uint8_t>(qGreen(colour)),
                      static_cast<uint8_t>(qRed(colour)), 0};
}

QList<QRgb> qtColourTable(const Raster& raster) {
  QList<QRgb> table;
  table.reserve(static_cast<qsizetype>(raster.colors.size()));
  for (const PaletteEntry& entry : raster.colors) table.append(toQRgb(entry));
  return table;
}

// Format_Mono also puts the leftmost pixel in the top bit, so the bytes go over unchanged. The
// count is the pixel bytes, not a row's padded size: 10 pixels take 2 bytes while Qt's line takes
// 4.
QImage monoImage(const Raster& raster) {
  QImage image(raster.width, raster.height, QImage::Format_Mono);
  if (image.isNull()) return image;
  image.setColorTable(qtColourTable(raster));
  const long pixelBytes = pixelBytesFor(raster.width, 1);
  for (int y = 0; y < raster.height; ++y) std::memcpy(image.scanLine(y), raster.row(y), pixelBytes);
  return image;
}

QImage indexed8Image(const Raster& raster) {
  QImage image(raster.width, raster.height, QImage::Format_Indexed8);
  if (image.isNull()) return image;
  image.setColorTable(qtColourTable(raster));
  for (int y = 0; y < raster.height; ++y)
    unpackIndices(raster.row(y), raster.width, raster.bitsPerPixel, image.scanLine(y));
  return image;
}

QImage rgb555Image(const Raster& raster) {
  QImage image(raster.width, raster.height, QImage::Format_RGB555);
  if (image.isNull()) return image;
  for (int y = 0; y < raster.height; ++y) {
    auto* line = reinterpret_cast<quint16*>(image.scanLine(y));
    const uint8_t* row = raster.row(y);
    // Bit 15 is not part of the colour; Qt wants it clear.
    for (int x = 0; x < raster.width; ++x)
      line[x] = static_cast<quint16>((row[2 * x] | (row[2 * x + 1] << 8)) & 0x7FFF);
  }
  return image;
}

QImage bgr888Image(const Raster& raster) {
  QImage image(raster.width, raster.height, QImage::Format_BGR888);
  if (image.isNull()) return image;
  for (int y = 0; y < raster.height; ++y)
    std::memcpy(image.scanLine(y), raster.row(y), static_cast<size_t>(raster.width) * 3);
  return image;
}

// Both callers pass a 32-bit format. With keepAlpha false the fourth byte becomes 255, which is
// what Format_RGB32 expects there. qRgba builds the pixel as an integer, so the result does not
// depend on the machine's byte order.
QImage argb32Image(const Raster& raster, QImage::Format format, bool keepAlpha) {
  QImage image(raster.width, raster.height, format);
  if (image.isNull()) return image;
  for (int y = 0; y < raster.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uint8_t* p = raster.row(y);
    for (int x = 0; x < raster.width; ++x, p += 4)
      line[x] = qRgba(p[2], p[1], p[0], keepAlpha ? p[3] : 255);
  }
  return image;
}

// Gives the depth at which no colour or index is lost. Asked for 2 bits, it tries 4 with a limit
// of 16: 17 colours, or a single index of 16, give 8 instead. A request such as 0 gives 8 at once.
int indexDepthFor(const QImage& indexed8, int indexBits) {
  if (indexBits == 2) indexBits = 4;  // the nearest depth a picture holds
  if (indexBits != 1 && indexBits != 4) return 8;
  const int limit = 1 << indexBits;
  if (indexed8.colorCount() > limit) return 8;
  for (int y = 0; y < indexed8.height(); ++y) {
    const uchar* line = indexed8.constScanLine(y);
    if (std::any_of(line, line + indexed8.width(), [limit](uchar index) { return index >= limit; }))
      return 8;
  }
  return indexBits;
}

// The raster's table keeps its size, which blankRaster set from the depth. Clearing it first
// leaves black in the entries the image has no colour for, instead of what blankRaster put there.
void copyColourTable(const QImage& image, Raster& raster) {
  const QList<QRgb> table = image.colorTable();
  const size_t count = std::min(raster.colors.size(), static_cast<size_t>(table.size()));
  std::fill(raster.colors.begin(), raster.colors.end(), PaletteEntry{});
  for (size_t i = 0; i < count; ++i) raster.colors[i] = toEntry(table[static_cast<qsizetype>(i)]);
}

Raster fromMono(const QImage& image) {
  // Brings MonoLSB, whose leftmost pixel is the lowest bit, to the bit order of our rows.
  const QImage mono = image.convertToFormat(QImage::Format_Mono);
  Raster raster = blankRaster(mono.width(), mono.height(), 1);
  copyColourTable(mono, raster);
  const long pixelBytes = pixelBytesFor(raster.width, 1);
  // Bits past the last pixel are whatever the file held; keep them zero so
  // that equal pictures have equal rows.
  const int usedBits = raster.width % 8;
  // At width 10 two bits of the last byte are used, so the mask is 0xFF << 6 cut to a byte, 0xC0.
  // A width divisible by 8 keeps the whole byte.
  const auto lastByteMask = static_cast<uint8_t>(usedBits == 0 ? 0xFF : 0xFF << (8 - usedBits));
  for (int y = 0; y < raster.height; ++y) {
    std::memcpy(raster.row(y), mono.constScanLine(y), pixelBytes);
    raster.row(y)[pixelBytes - 1] &= lastByteMask;
  }
  return raster;
}

Raster fromIndexed8(const QImage& image, int indexBits) {
  // Settled before packing, because packIndices expects every index to fit the depth.
  const int depth = indexDepthFor(image, indexBits);
  Raster raster = blankRaster(image.width(), image.height(), depth);
  copyColourTable(image, raster);
  for (int y = 0; y < raster.height; ++y) packIndices(image.constScanLine(y), raster.width, depth, raster.row(y));
  return raster;
}

// The grey level serves directly as the index, so the table blankRaster made is left as it is.
// 16-bit grey is reduced to 8 bits by the conversion.
Raster fromGrey(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  Raster raster = blankRaster(grey.width(), grey.height(), 8);
  for (int y = 0; y < raster.height; ++y)
    std::memcpy(raster.row(y), grey.constScanLine(y), static_cast<size_t>(raster.width));
  return raster;
}

// The image converted to `format` a band of rows at a time, each band handed
// to `take` with its first row: a large picture is never held converted in
// whole beside the decoded one.
template <class Take>
void convertInBands(const QImage& image, QImage::Format format, Take take) {
  constexpr int kBandRows = 64;
  for (int top = 0; top < image.height(); top += kBandRows) {
    // The last band may be shorter: 150 rows go as 64, 64 and 22.
    const QImage band = image.copy(0, top, image.width(), std::min(kBandRows, image.height() - top)).convertToFormat(format);
    // A failed conversion shows only as a null image; throwing lets fromQImage turn it into an
    // empty raster.
    if (band.isNull()) throw std::bad_alloc();
    take(band, top);
  }
}

Raster fromAlpha(const QImage& image) {
  Raster raster = blankRaster(image.width(), image.height(), 32);
  // ARGB32 holds colours not multiplied by alpha, so a premultiplied source is undone here.
  convertInBands(image, QImage::Format_ARGB32, [&](const QImage& argb, int top) {
    for (int y = 0; y < argb.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      // Rows of the band count from 0, those of the raster from the top of the picture.
      uint8_t* p = raster.row(top + y);
      for (int x = 0; x < raster.width; ++x, p += 4) {
        p[0] = static_cast<uint8_t>(qBlue(line[x]));
        p[1] = static_cast<uint8_t>(qGreen(line[x]));
        p[2] = static_cast<uint8_t>(qRed(line[x]));
        p[3] = static_cast<uint8_t>(qAlpha(line[x]));
      }
    }
  });
  return raster;
}

Raster fromTrueColour(const QImage& image) {
  Raster raster = blankRaster(image.width(), image.height(), 24);
  convertInBands(image, QImage::Format_BGR888, [&](const QImage& bgr, int top) {
    for (int y = 0; y < bgr.height(); ++y)
      std::memcpy(raster.row(top + y), bgr.constScanLine(y), static_cast<size_t>(raster.width) * 3);
  });
  return raster;
}

}  // namespace

QImage toQImage(const Raster& raster) {
  switch (raster.bitsPerPixel) {
    case 1: return monoImage(raster);
    case 4:
    case 8: return indexed8Image(raster);
    case 16: return rgb555Image(raster);
    case 24: return bgr888Image(raster);
    case 32: return argb32Image(raster, QImage::Format_ARGB32, true);
    default: return QImage();
  }
}

QImage toOpaqueImage(const Raster& raster) {
  // Written straight into RGB32, so the fourth byte never reaches the image and no second
  // conversion is needed.
  if (raster.bitsPerPixel == 32) return argb32Image(raster, QImage::Format_RGB32, false);
  return toQImage(raster).convertToFormat(QImage::Format_RGB32);
}

Raster fromQImage(const QImage& image, int indexBits) {
  if (image.isNull()) return Raster();
  try {
    // The format is looked at before the alpha channel, so an indexed image stays indexed even
    // when its table has transparent colours.
    switch (image.format()) {
      case QImage::Format_Mono:
      case QImage::Format_MonoLSB: return fromMono(image);
      case QImage::Format_Indexed8: return fromIndexed8(image, indexBits);
      case QImage::Format_Grayscale8:
      case QImage::Format_Grayscale16: return fromGrey(image);
      default: break;
    }
    return image.hasAlphaChannel() ? fromAlpha(image) : fromTrueColour(image);
  } catch (const std::bad_alloc&) {
    return Raster();
  }
}

}  // namespace pictureio
