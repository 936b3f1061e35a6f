#ifndef VISTAMORRA_QTIMAGEBRIDGE_H
#define VISTAMORRA_QTIMAGEBRIDGE_H

// Private to the platform library: conversions between a Raster and QImage,
// the currency of Qt's codecs and painter.

#include "PictureData.h"

#include <QImage>

namespace pictureio {

// The QImage closest to the raster: Mono at 1 bit, Indexed8 (with the 16 or
// 256 colours) at 4 and 8 bits, RGB555 at 16, BGR888 at 24, ARGB32 at 32.
// Null when memory runs out.
QImage toQImage(const Raster& raster);

// Every depth as RGB32 with the fourth byte of a 32-bit pixel ignored: what
// the screen shows and what formats without alpha store.
QImage toOpaqueImage(const Raster& raster);

// Indexed pictures keep indexBits (1, 4 or 8; 2 becomes 4) when their
// colours and indices fit that depth, else become 8 bits; grey pictures become 8 bits with a
// grey ramp; pictures with alpha 32 bits; the rest 24 bits. An empty raster
// when memory runs out.
Raster fromQImage(const QImage& image, int indexBits);

}  // namespace pictureio

#endif
