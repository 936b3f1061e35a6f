#ifndef VISTAMORRA_GIFCODEC_H
#define VISTAMORRA_GIFCODEC_H

// Private to the platform library: GIF through giflib, because Qt turns
// every GIF into true colour and drops its palette.

#include "PictureData.h"

#include <QByteArray>

#include <string>

namespace pictureio {

// The first frame on the logical screen (or on its own when the screen is
// empty) as 8 bits, with its palette padded to 256 entries as colour table.
// Pixels the frame leaves uncovered take the background index. A screen or
// frame of more than maxPixels is refused before its pixels are read.
bool decodeGif(const uint8_t* data, int64_t size, long long maxPixels, Raster& raster, std::string& error);

// Pictures of 8 bits or fewer keep their indices and colour table; true
// colour is quantised: its own colours when there are at most 256, else a
// palette chosen for the picture, dithered.
bool encodeGif(const Raster& raster, QByteArray& out, std::string& error);

}  // namespace pictureio

#endif
