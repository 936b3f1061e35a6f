#ifndef VISTAMORRA_PICTUREFILE_H
#define VISTAMORRA_PICTUREFILE_H

// Private to the platform library: picture files on disk.

#include "PictureData.h"

#include <string>

namespace pictureio {

// Upright as its orientation tag says. A file whose header claims more than
// maxPixels pixels is refused before anything is decoded, and what is not a
// regular file before it is opened. On failure the raster is untouched and
// error says why, phrased to follow the file's name ("cannot be decoded: ...").
bool readPictureFile(const std::string& path, long long maxPixels, Raster& raster, std::string& error);

// The format follows the path's extension. The file appears complete or not
// at all: the bytes go to a temporary file beside it, renamed over it last.
bool writePictureFile(const std::string& path, const Raster& raster, std::string& error);

}  // namespace pictureio

#endif
