#ifndef VISTAMORRA_PACKEDINDICES_H
#define VISTAMORRA_PACKEDINDICES_H

// Rows of colour-table indices packed at 1, 4 or 8 bits each (leftmost
// pixel in the most significant bits), as Picture hands them out, to and
// from one byte per pixel.

#include <cstdint>

namespace pictureio {

void unpackIndices(const uint8_t* row, int width, int bitsPerPixel, uint8_t* indices);
// Expects every index to fit the depth and leaves unused bits zero.
void packIndices(const uint8_t* indices, int width, int bitsPerPixel, uint8_t* row);

}  // namespace pictureio

#endif
