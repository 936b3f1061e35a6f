#ifndef VISTAMORRA_ANONYMISE_H
#define VISTAMORRA_ANONYMISE_H

#include <vector>

#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"

// Making the faces in a picture unrecognisable, for copies that may be shared.
//
// Each face's box is first grown by kAnonymiseMargin of its width on the left
// and right and of its height above and below (clipped to the picture), so
// that hair, ears and chin go too. The grown box is cut into square blocks of
// anonymiseBlockSize(grown width) pixels, at most kAnonymiseBlocksAcross
// across, and each block takes its mean colour: every detail finer than a
// block is gone from the pixels, so nothing written afterwards can bring it
// back. Blurring pixelates first and then smooths the blocks into each other
// (three box passes, radius half a block, inside the grown box only), so a
// blurred face carries no more of the original than a pixelated one.
//
// Depths: at 24 and 32 bits each byte (blue, green, red, alpha) is averaged;
// at 16 bits the five-bit red, green and blue; at 8 bits the colour-table
// colours are averaged and each block (or blurred pixel) takes the table
// entry nearest that colour, so the table and the depth stay as they were.
// Pictures below 8 bits, which no finder searches, are refused.
//
// A face found at a tilt is covered likewise over its turned square grown
// by the same margin: the blocks are cut from the upright box holding the
// grown square, and only pixels whose centre lies inside it are written.
//
// Pixels outside the grown boxes (grown turned squares) never change.

constexpr double kAnonymiseMargin = 0.2;
constexpr int kAnonymiseBlocksAcross = 8;
constexpr int kAnonymiseMinBlock = 8;

// The face's box grown by the margin on every side and clipped to the
// picture (for a face at a tilt, the upright box holding its grown turned
// square); width or height 0 when nothing of it lies inside.
Face grownFaceBox(const Face& face, int pictureWidth, int pictureHeight);

// Whether the point (picture coordinates, pixel edges at whole numbers) lies
// inside the face's turned square grown by the margin on every side.
bool insideGrownFace(const Face& face, double x, double y);

// Side of the square blocks for a grown box of this width:
// max(kAnonymiseMinBlock, ceil(width / kAnonymiseBlocksAcross)).
int anonymiseBlockSize(int grownWidth);

// False (and the picture unchanged) without a bitmap or below 8 bits.
bool pixelateFaces(Picture& picture, const std::vector<Face>& faces);
bool blurFaces(Picture& picture, const std::vector<Face>& faces);

// The face's pixels as a picture of their own, of the same depth and colour
// table. An upright face (angle 0) is its box clipped to the picture, copied
// byte for byte. A face at a tilt comes out standing upright: round(turned
// width) x round(turned height) pixels, each sampled at its point of the
// turned square, bilinear per channel at 16, 24 and 32 bits and the nearest
// pixel at 8 bits (so every byte stays an index of the colour table); points
// beyond the picture take the nearest edge pixel. Without a bitmap, below 8
// bits or when nothing of the face lies inside: a picture without a bitmap.
Picture cropFace(const Picture& picture, const Face& face);

#endif
