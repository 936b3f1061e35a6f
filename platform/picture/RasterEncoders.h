#ifndef VISTAMORRA_RASTERENCODERS_H
#define VISTAMORRA_RASTERENCODERS_H

// Private to the platform library: encoders written here because Qt's own
// lose something the picture holds (Qt's BMP writer reorders a two-colour
// table and drops alpha; its PNG writer widens 1 and 4 bits to 8).

#include "PictureData.h"

#include <QByteArray>

namespace pictureio {

// 1, 4, 8 and 24 bits as they are, 16 bits widened to 24, 32 bits with an
// alpha mask so that the fourth byte comes back as alpha; empty on failure.
QByteArray encodeBmp(const Raster& raster);

// Palette PNG at the raster's own depth (1, 4 or 8 bits); empty on failure.
QByteArray encodeIndexedPng(const Raster& raster);

}  // namespace pictureio

#endif
