#ifndef VISTAMORRA_PICTURETESTSUPPORT_H
#define VISTAMORRA_PICTURETESTSUPPORT_H

#include "vistamorra/picture/Picture.h"

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

bool operator==(const PaletteEntry& a, const PaletteEntry& b);
std::ostream& operator<<(std::ostream& out, const PaletteEntry& entry);

struct Rgba {
  int red = 0, green = 0, blue = 0, alpha = 255;
};

// Busy pictures change index or colour from pixel to pixel, so packing and
// byte-order faults show; smooth ones suit lossy JPEG.
enum class Pattern { Busy, Smooth };
// Colourful tables are neither grey nor black and white, so a codec that
// swaps channels or falls back to a default table shows.
enum class Palette { Colourful, KeepGreyRamp };

Picture patternPicture(int bitsPerPixel, Pattern pattern, Palette palette = Palette::Colourful,
                       int width = 13, int height = 7);

std::vector<uint8_t> bitsOf(const Picture& picture);
std::vector<PaletteEntry> tableOf(const Picture& picture);
void writeBits(Picture& picture, const std::vector<uint8_t>& bits);

// Colours read by the layout the Picture header documents, row by row;
// alpha is the fourth byte at 32 bits and 255 otherwise.
std::vector<Rgba> coloursOf(const Picture& picture);
std::vector<Rgba> coloursOf(const QImage& image);

struct ColourDifference {
  int largest = 0;
  double mean = 0;
};
ColourDifference compareColours(const std::vector<Rgba>& a, const std::vector<Rgba>& b, bool withAlpha);

class TempFolder {
 public:
  TempFolder();
  std::string path(const std::string& name) const;
  std::string folder() const;
  std::vector<std::string> entries() const;

 private:
  QTemporaryDir dir_;
};

QByteArray readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const QByteArray& bytes);
// What `picture` looks like when saved under this extension.
QByteArray encodedAs(const Picture& picture, const std::string& extension);

uint32_t pngCrc(const QByteArray& typeAndBody);

// A JPEG file with an EXIF block that carries only an orientation tag
// (1 to 8, as cameras write it), placed right after the start marker.
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation);

#endif
