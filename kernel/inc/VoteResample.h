#ifndef MOLBRIC_VOTERESAMPLE_H
#define MOLBRIC_VOTERESAMPLE_H

// The vote's levels, resampled fast. The sample points and their weights
// are sampleGrid's for the whole upright picture (n x n bilinear samples
// per result pixel, n the step rounded up, 1 to 6), but the sum is taken
// separably in single precision: down the picture's columns first, each
// result row from the few picture rows its samples touch, then across. A
// level then costs a few multiplications per picture pixel instead of a
// bilinear interpolation per sample in double precision. A result pixel may
// differ from sampleGrid's by one where its mean lies within rounding of a
// half. The operations run in the same order on every instruction set.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ScanGeometry.h"
#include "VoteScan.h"

namespace MOLBRIC {

// The picture resampled to the level's size into out[j * outStride + i];
// scratch is a buffer the caller keeps between calls. Lanes picks the
// instruction set (the same bytes on each), for tests to try each one.
void resampleForVote(const GreyPlane<uint8_t>& picture, const PyramidLevel& level, unsigned char* out,
                     size_t outStride, std::vector<float>& scratch, VoteLanes lanes = VoteLanes::Fastest);
void resampleForVote(const GreyPlane<uint32_t>& picture, const PyramidLevel& level, unsigned char* out,
                     size_t outStride, std::vector<float>& scratch);

// A grey image's level so resampled, as the (width + 1) x (height + 1)
// raster that GreyImagerie takes.
std::vector<unsigned char> voteLevelRaster(GreyImagerie& image, const PyramidLevel& level);

}  // namespace MOLBRIC

#endif
