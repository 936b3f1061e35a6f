/*
 * Makes faces in a picture unrecognisable by pixelating or blurring them, and cuts single faces
 * out as pictures of their own. For the first, anonymise takes each face through grownFaceBox,
 * readBox, pixelate, boxBlur if asked for, and writeBox; the faces share one PixelRows, which is
 * written back to the picture once at the end. For the second, cropFace picks a plain copy of the
 * box for an upright face or a resampling through PointSampler for one at a tilt. PixelFormat lets
 * the same arithmetic serve the different pixel depths.
 */
#include "vistamorra/finder/Anonymise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vistamorra/finder/GreyValue.h"

namespace {

// How pixels of one depth turn into colour channels and back.
class PixelFormat {
 public:
  explicit PixelFormat(const Picture& picture) : bpp(picture.bitsPerPixel()) {
    if (bpp == 8) {
      // With 256 entries any pixel byte is a valid index in decode.
      table.resize(256);
      picture.getColorTable(0, 256, table.data());
    }
  }

  // At 32 bits the fourth byte is averaged and interpolated just like the colours.
  int channels() const { return bpp == 32 ? 4 : 3; }
  int bytesPerPixel() const { return bpp / 8; }

  void decode(const uint8_t* pixel, int* channel) const {
    switch (bpp) {
      case 8: {
        const PaletteEntry& entry = table[pixel[0]];
        channel[0] = entry.blue;
        channel[1] = entry.green;
        channel[2] = entry.red;
        break;
      }
      case 16: {
        // Five bits a channel, kept on their own scale of 0 to 31. The top bit is dropped here and
        // written as 0 by encode.
        const int value = pixel[0] | (pixel[1] << 8);
        channel[0] = value & 31;
        channel[1] = (value >> 5) & 31;
        channel[2] = (value >> 10) & 31;
        break;
      }
      default:
        for (int k = 0; k < channels(); ++k) channel[k] = pixel[k];
    }
  }

  // Values are not clamped, so they must lie in the range decode gives: 0 to 31 at 16 bits, 0 to
  // 255 otherwise. The means and interpolations in this code never leave the range of their
  // inputs. The method is not const because nearestEntry adds to its cache.
  void encode(const int* channel, uint8_t* pixel) {
    switch (bpp) {
      case 8: pixel[0] = nearestEntry(channel); break;
      case 16: {
        const int value = channel[0] | (channel[1] << 5) | (channel[2] << 10);
        pixel[0] = static_cast<uint8_t>(value & 0xFF);
        pixel[1] = static_cast<uint8_t>(value >> 8);
        break;
      }
      default:
        for (int k = 0; k < channels(); ++k) pixel[k] = static_cast<uint8_t>(channel[k]);
    }
  }

 private:
  // The colour-table entry closest to a colour; blocks repeat colours, so
  // answers are remembered.
  uint8_t nearestEntry(const int* channel) {
    // Eight bits a channel make the key unique for each colour. The cache lives as long as the
    // format object, so later faces in the same picture profit from earlier ones.
    const int key = channel[0] | (channel[1] << 8) | (channel[2] << 16);
    const auto known = nearest.find(key);
    if (known != nearest.end()) return known->second;
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
      const long db = table[i].blue - channel[0], dg = table[i].green - channel[1], dr = table[i].red - channel[2];
      const long distance = db * db + dg * dg + dr * dr;
      // The strict comparison keeps the lowest index when entries are equally close; -1 marks that
      // none has been tried yet.
      if (bestDistance < 0 || distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    nearest.emplace(key, static_cast<uint8_t>(best));
    return static_cast<uint8_t>(best);
  }

  int bpp;
  std::vector<PaletteEntry> table;
  std::unordered_map<int, uint8_t> nearest;
};

// The colours inside one grown box, channel by channel, row by row.
struct BoxColours {
  Face box;
  int channels = 3;
  std::vector<int> values;

  // Takes positions relative to the box, not the picture, and points at the first of the pixel's
  // adjacent channel values.
  int* at(int column, int row) { return &values[(static_cast<size_t>(row) * box.width + column) * channels]; }
};

// The box must lie inside the picture, which grownFaceBox ensures by clipping; pixels are read
// here without a bounds check.
BoxColours readBox(PixelRows& rows, const PixelFormat& format, const Face& box) {
  BoxColours colours{box, format.channels(), {}};
  colours.values.resize(static_cast<size_t>(box.width) * box.height * colours.channels);
  for (int r = 0; r < box.height; ++r)
    for (int c = 0; c < box.width; ++c)
      format.decode(rows.pixel(box.x + c, box.y + r), colours.at(c, r));
  return colours;
}

// Writes the box's pixels back, only those of the grown face for a face at a
// tilt, whose box also holds pixels beside its turned square.
void writeBox(PixelRows& rows, PixelFormat& format, BoxColours& colours, const Face& face) {
  const Face& box = colours.box;
  // The original face is needed for this test, since the box from grownFaceBox carries no tilt.
  // Pixels beside the turned square keep their old colours, though they did count in the block
  // means.
  const bool turned = face.turnedWidth > 0.0 && face.angle != 0.0;
  for (int r = 0; r < box.height; ++r)
    for (int c = 0; c < box.width; ++c)
      if (!turned || insideGrownFace(face, box.x + c + 0.5, box.y + r + 0.5))
        format.encode(colours.at(c, r), rows.pixel(box.x + c, box.y + r));
}

// Every block takes its mean colour, rounded.
void pixelate(BoxColours& colours, int block) {
  const int W = colours.box.width, H = colours.box.height, C = colours.channels;
  for (int top = 0; top < H; top += block)
    for (int left = 0; left < W; left += block) {
      // The last blocks are cut at the box's edge and averaged over their real size: a width of 25
      // with blocks of 10 gives columns of 10, 10 and 5. The block must be at least 1, or the
      // loops would not advance.
      const int bottom = std::min(H, top + block), right = std::min(W, left + block);
      const long count = static_cast<long>(bottom - top) * (right - left);
      for (int k = 0; k < C; ++k) {
        long sum = 0;
        for (int r = top; r < bottom; ++r)
          for (int c = left; c < right; ++c) sum += colours.at(c, r)[k];
        // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2,
        // where plain division would give 1.
        const int mean = static_cast<int>((sum + count / 2) / count);
        for (int r = top; r < bottom; ++r)
          for (int c = left; c < right; ++c) colours.at(c, r)[k] = mean;
      }
    }
}

// One box-filter pass along a line of n samples spaced `stride` apart; near
// the ends the window holds only the samples inside the box.
void boxLine(int* first, int n, long stride, int radius, std::vector<long>& prefix) {
  // prefix[i] is the sum of the first i samples. It is complete before the line is overwritten, so
  // the filter can work in place, and a window's sum costs one subtraction whatever the radius.
  prefix.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + first[i * stride];
  for (int i = 0; i < n; ++i) {
    // With radius 2 and 10 samples, sample 0 averages samples 0 to 2 and sample 5 averages 3 to 7.
    // Dividing by the real count keeps the ends from darkening.
    const int low = std::max(0, i - radius), high = std::min(n, i + radius + 1);
    const long count = high - low;
    first[i * stride] = static_cast<int>((prefix[high] - prefix[low] + count / 2) / count);
  }
}

// Rows and then columns give the same kind of square window as a two-dimensional filter at far
// less cost, and repeated passes come close to a Gaussian blur. The offset k and the strides keep
// each channel apart from its neighbours.
void boxBlur(BoxColours& colours, int radius, int passes) {
  const int W = colours.box.width, H = colours.box.height, C = colours.channels;
  std::vector<long> prefix;
  for (int pass = 0; pass < passes; ++pass)
    for (int k = 0; k < C; ++k) {
      for (int r = 0; r < H; ++r) boxLine(colours.at(0, r) + k, W, C, radius, prefix);
      for (int c = 0; c < W; ++c) boxLine(colours.at(c, 0) + k, H, static_cast<long>(W) * C, radius, prefix);
    }
}

enum class Style { pixelated, blurred };

bool anonymise(Picture& picture, const std::vector<Face>& faces, Style style) {
  // False is returned before anything is touched. A picture without faces, or with faces wholly
  // outside it, still gives true.
  if (!picture.hasBitmap() || picture.bitsPerPixel() < 8) return false;
  PixelFormat format(picture);
  PixelRows rows(picture);
  for (const Face& face : faces) {
    const Face box = grownFaceBox(face, picture.width(), picture.height());
    if (box.width <= 0 || box.height <= 0) continue;
    // Colours are read from the shared rows, so where faces overlap, a later one works on what an
    // earlier one has already covered.
    BoxColours colours = readBox(rows, format, box);
    const int block = anonymiseBlockSize(box.width);
    pixelate(colours, block);
    // Blurring starts from the pixelated colours, so detail finer than a block is gone before the
    // smoothing. Half a block as radius softens the block edges; a block of 11 gives radius 5.
    if (style == Style::blurred) boxBlur(colours, std::max(1, block / 2), 3);
    writeBox(rows, format, colours, face);
  }
  rows.writeBack(picture);
  return true;
}

// The index of the pixel holding coordinate v (pixel edges at whole
// numbers), or of the nearest edge pixel beyond a side of `size` pixels.
int edgePixel(double v, int size) {
  // The inner clamp comes before the cast because converting a double beyond int's range is
  // undefined. For a size of 100, 99.7 gives 99, 100 gives 99 and -3 gives 0.
  return std::clamp(static_cast<int>(std::floor(std::clamp(v, -1.0, static_cast<double>(size)))), 0, size - 1);
}

Picture emptyCopyOf(const Picture& source, int width, int height) {
  Picture copy;
  if (!copy.create(width, height, source.bitsPerPixel())) return Picture();
  // The crops copy palette indices as they are, so the new picture needs the same table for them
  // to mean the same colours.
  if (source.colorTableSize() > 0) {
    const std::vector<PaletteEntry> table = readColourTable(source);
    copy.setColorTable(0, static_cast<int>(table.size()), table.data());
  }
  return copy;
}

Picture uprightCrop(const Picture& source, const Face& face) {
  // The face is clipped, so the crop can be smaller than the face: x = -5 with width 20 gives 15
  // columns.
  const int left = std::max(0, face.x), top = std::max(0, face.y);
  const int right = std::min(source.width(), face.x + face.width);
  const int bottom = std::min(source.height(), face.y + face.height);
  if (right <= left || bottom <= top) return Picture();
  Picture crop = emptyCopyOf(source, right - left, bottom - top);
  if (!crop.hasBitmap()) return crop;
  const PixelRows from(source);
  PixelRows to(crop);
  const size_t bytesPerPixel = static_cast<size_t>(source.bitsPerPixel() / 8);
  for (int r = top; r < bottom; ++r)
    std::copy_n(from.row(r) + left * bytesPerPixel, (right - left) * bytesPerPixel, to.row(r - top));
  to.writeBack(crop);
  return crop;
}

// Samples the picture at a point (pixel edges at whole numbers), pixel
// centres at half-numbers, and writes the sample as one pixel.
class PointSampler {
 public:
  explicit PointSampler(const Picture& source)
      : rows(source), format(source), width(source.width()), height(source.height()),
        nearestOnly(source.bitsPerPixel() == 8) {}

  void sample(double x, double y, uint8_t* pixel) {
    // Palette indices cannot be blended, as the number between two indices may stand for an
    // unrelated colour, so the pixel holding the point is taken.
    if (nearestOnly) {
      *pixel = *rows.pixel(edgePixel(x, width), edgePixel(y, height));
      return;
    }
    // Shifting by half a pixel makes whole numbers fall on pixel centres: x = 10.5 takes column 10
    // alone, and x = 11 mixes columns 10 and 11 equally.
    const double fx = x - 0.5, fy = y - 0.5;
    const double fx0 = std::floor(std::clamp(fx, -1.0, static_cast<double>(width)));
    const double fy0 = std::floor(std::clamp(fy, -1.0, static_cast<double>(height)));
    // Beyond the picture both columns or both rows resolve to the same edge pixel, so the border
    // colour is repeated outwards.
    const double ax = std::clamp(fx - fx0, 0.0, 1.0), ay = std::clamp(fy - fy0, 0.0, 1.0);
    const int c0 = edgePixel(fx0 + 0.5, width), c1 = edgePixel(fx0 + 1.5, width);
    const int r0 = edgePixel(fy0 + 0.5, height), r1 = edgePixel(fy0 + 1.5, height);
    int a[4], b[4], c[4], d[4], mixed[4];
    format.decode(rows.pixel(c0, r0), a);
    format.decode(rows.pixel(c1, r0), b);
    format.decode(rows.pixel(c0, r1), c);
    format.decode(rows.pixel(c1, r1), d);
    for (int k = 0; k < format.channels(); ++k) {
      const double top = a[k] + (b[k] - a[k]) * ax, bottom = c[k] + (d[k] - c[k]) * ax;
      mixed[k] = static_cast<int>(std::lround(top + (bottom - top) * ay));
    }
    format.encode(mixed, pixel);
  }

 private:
  PixelRows rows;
  PixelFormat format;
  int width, height;
  bool nearestOnly;
};

// The turned square stood upright: crop pixel (i, j) is the point a fraction
// (i + 0.5) / width along its top edge and (j + 0.5) / height down its left
// edge, both taken from the square's own corners.
Picture turnedCrop(const Picture& source, const Face& face) {
  // No square the finder reports is larger than the picture turned whole.
  const double largest = static_cast<double>(source.width()) + source.height();
  // Written as a negated "less than" so that a NaN size is refused too. It also bounds the values
  // before they are rounded and narrowed to int.
  if (!(face.turnedWidth < largest) || !(face.turnedHeight < largest)) return Picture();
  const long width = std::lround(face.turnedWidth), height = std::lround(face.turnedHeight);
  if (width <= 0 || height <= 0) return Picture();
  Picture crop = emptyCopyOf(source, static_cast<int>(width), static_cast<int>(height));
  if (!crop.hasBitmap()) return crop;
  const std::array<FacePoint, 4> corners = faceCorners(face);
  const FacePoint& topLeft = corners[0];
  // Corner 1 ends the top edge and corner 3 the left edge. Steps along these two vectors follow
  // the tilt without further trigonometry.
  const FacePoint along{corners[1].x - topLeft.x, corners[1].y - topLeft.y};
  const FacePoint down{corners[3].x - topLeft.x, corners[3].y - topLeft.y};
  PointSampler sampler(source);
  PixelRows to(crop);
  for (int j = 0; j < height; ++j) {
    const double t = (j + 0.5) / height;
    for (int i = 0; i < width; ++i) {
      const double s = (i + 0.5) / width;
      sampler.sample(topLeft.x + s * along.x + t * down.x, topLeft.y + s * along.y + t * down.y, to.pixel(i, j));
    }
  }
  to.writeBack(crop);
  return crop;
}

}  // namespace

Picture cropFace(const Picture& picture, const Face& face) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() < 8) return Picture();
  // The crop takes the face as found, without the margin used for anonymising. A face with no
  // turned size or no angle is cut by its whole-pixel box.
  if (face.turnedWidth > 0.0 && face.angle != 0.0) return turnedCrop(picture, face);
  return uprightCrop(picture, face);
}

bool insideGrownFace(const Face& face, double x, double y) {
  const MOLBRIC::Point inFace = MOLBRIC::intoFrame(x - face.centreX, y - face.centreY, face.angle);
  // Half of a width grown by the margin on both sides is width * (0.5 + margin), the same growth
  // grownFaceBox uses, so the box encloses the points accepted here.
  return std::fabs(inFace.x) <= face.turnedWidth * (0.5 + kAnonymiseMargin) &&
         std::fabs(inFace.y) <= face.turnedHeight * (0.5 + kAnonymiseMargin);
}

Face grownFaceBox(const Face& face, int pictureWidth, int pictureHeight) {
  if (face.turnedWidth > 0.0 && face.angle != 0.0) {
    // The upright box of the grown turned square, clipped to the picture.
    Face grown = face;
    grown.turnedWidth = face.turnedWidth * (1 + 2 * kAnonymiseMargin);
    grown.turnedHeight = face.turnedHeight * (1 + 2 * kAnonymiseMargin);
    double left = face.centreX, right = face.centreX, top = face.centreY, bottom = face.centreY;
    for (const FacePoint& p : faceCorners(grown)) {
      left = std::min(left, p.x);
      right = std::max(right, p.x);
      top = std::min(top, p.y);
      bottom = std::max(bottom, p.y);
    }
    Face box;
    // Rounding outwards takes in pixels the square only partly covers: edges at 12.3 and 40.2 give
    // columns 12 to 40, a width of 29.
    const int x0 = std::clamp(static_cast<int>(std::floor(left)), 0, pictureWidth);
    const int y0 = std::clamp(static_cast<int>(std::floor(top)), 0, pictureHeight);
    const int x1 = std::clamp(static_cast<int>(std::ceil(right)), 0, pictureWidth);
    const int y1 = std::clamp(static_cast<int>(std::ceil(bottom)), 0, pictureHeight);
    if (x1 <= x0 || y1 <= y0) return box;
    box = Face{x0, y0, x1 - x0, y1 - y0, face.score};
    return box;
  }
  Face box;
  if (face.width <= 0 || face.height <= 0) return box;
  const int marginX = static_cast<int>(std::lround(face.width * kAnonymiseMargin));
  const int marginY = static_cast<int>(std::lround(face.height * kAnonymiseMargin));
  // The left and top sums are widened to long first, so that subtracting the margin is not done in
  // int. Clipping takes the margin off at a border: with a margin of 5, x = 3 starts at 0.
  const long left = std::max<long>(0, static_cast<long>(face.x) - marginX);
  const long top = std::max<long>(0, static_cast<long>(face.y) - marginY);
  const long right = std::min<long>(pictureWidth, static_cast<long>(face.x) + face.width + marginX);
  const long bottom = std::min<long>(pictureHeight, static_cast<long>(face.y) + face.height + marginY);
  if (right <= left || bottom <= top) return box;
  box.x = static_cast<int>(left);
  box.y = static_cast<int>(top);
  box.width = static_cast<int>(right - left);
  box.height = static_cast<int>(bottom - top);
  box.score = face.score;
  return box;
}

int anonymiseBlockSize(int grownWidth) {
  // Dividing upwards keeps the number of blocks across within the limit. Were the limit 8, a width
  // of 100 would give blocks of 13 and so 8 of them, where rounding down to 12 would give 9. The
  // minimum makes small faces use fewer blocks.
  return std::max(kAnonymiseMinBlock, (grownWidth + kAnonymiseBlocksAcross - 1) / kAnonymiseBlocksAcross);
}

bool pixelateFaces(Picture& picture, const std::vector<Face>& faces) {
  return anonymise(picture, faces, Style::pixelated);
}

bool blurFaces(Picture& picture, const std::vector<Face>& faces) { return anonymise(picture, faces, Style::blurred); }
