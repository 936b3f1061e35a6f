#ifndef VISTAMORRA_FILEHEADERS_H
#define VISTAMORRA_FILEHEADERS_H

// Private to the platform library: facts read straight from a picture file's
// bytes, where Qt's decoders either hide them or do not check them.

#include <cstdint>

namespace pictureio {

// Bits per pixel an indexed BMP or PNG file declares (1, 2, 4 or 8); 0 for
// other files, which Qt widens to 8 bits without saying what they had.
int declaredIndexBits(const uint8_t* data, int64_t size);

bool isGifFile(const uint8_t* data, int64_t size);

// The size a BMP or PNG header claims. Qt's BMP reader announces no size at
// all for a header it finds too large, so the claim is read here to say why
// such a file is refused. False for other files.
bool declaredSize(const uint8_t* data, int64_t size, int64_t& width, int64_t& height);

// Qt shows a BMP whose pixel data stops early, or a JPEG without its end
// marker, as if complete with the rest filled in; a partial picture must
// not pass for the real one.
bool isTruncatedBmp(const uint8_t* data, int64_t size);
bool isTruncatedJpeg(const uint8_t* data, int64_t size);
// A PNG whose chunks run past the end of the file, or that has no end chunk.
bool isTruncatedPng(const uint8_t* data, int64_t size);
// A TIFF whose first directory, or a strip or tile of its first picture,
// lies past the end of the file. Left to the decoder, the cut would be
// reported on standard error by the TIFF library itself.
bool isTruncatedTiff(const uint8_t* data, int64_t size);

}  // namespace pictureio

#endif
