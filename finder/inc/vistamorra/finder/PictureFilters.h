#ifndef VISTAMORRA_PICTUREFILTERS_H
#define VISTAMORRA_PICTUREFILTERS_H

#include <string>

#include "vistamorra/picture/Picture.h"

// The picture operations that the desktop program's Filter menu and File >
// Save offer, shared with the command-line finder. Each keeps the picture's
// size and depth.

// Turns the picture grey: at 8 bits every colour-table entry takes the mean
// of its blue, green and red; at 16, 24 and 32 bits every byte of a pixel
// takes the mean of the pixel's bytes. Nothing happens below 8 bits.
void graylizeAverage(Picture& picture);

// Equalises the histogram of an 8-bit picture by rewriting its colour table
// grey; the pixel bytes do not change. False (and nothing changed) without a
// bitmap or below 8 bits; true otherwise, also at more than 8 bits, where
// there is no colour table and nothing changes.
bool histogramize(Picture& picture);

// Writes a binary PGM of the picture's grey values. -1 without a bitmap or
// when the file cannot be written, with why (phrased to follow the file's
// name: "cannot be written: No space left on device") where asked; a good
// file of that name is replaced only by a complete one.
int writePgm(const Picture& picture, const std::string& path, std::string* why = nullptr);

#endif
