#include "TurnedSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "DisjointSets.h"
#include "FaceSearch.h"
#include "ScanGeometry.h"
#include "Threads.h"

namespace MOLBRIC {

namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

// The inverse of intoFrame.
Point outOfFrame(double u, double v, double angle) {
  const double c = std::cos(radians(angle)), s = std::sin(radians(angle));
  return {c * u + s * v, -s * u + c * v};
}

}  // namespace

Point intoFrame(double dx, double dy, double angle) {
  const double c = std::cos(radians(angle)), s = std::sin(radians(angle));
  return {c * dx - s * dy, s * dx + c * dy};
}

std::vector<double> TiltRange::angles() const {
  std::vector<double> list{0.0};
  if (!(maxTilt > 0.0) || !(maxStep > 0.0)) return list;
  const int steps = static_cast<int>(std::ceil(maxTilt / maxStep - 1e-9));
  for (int k = 1; k <= steps; ++k) {
    const double angle = maxTilt * k / steps;
    list.push_back(angle);
    list.push_back(-angle);
  }
  return list;
}

double TiltRange::step() const {
  const std::vector<double> list = angles();
  return list.size() > 1 ? list[1] : 0.0;
}

std::array<Point, 4> turnedCorners(double centreX, double centreY, double width, double height, double angle) {
  std::array<Point, 4> corners;
  const double u[4] = {-width / 2, width / 2, width / 2, -width / 2};
  const double v[4] = {-height / 2, -height / 2, height / 2, height / 2};
  for (int k = 0; k < 4; ++k) {
    const Point d = outOfFrame(u[k], v[k], angle);
    corners[k] = {centreX + d.x, centreY + d.y};
  }
  return corners;
}

std::array<Point, 4> TurnedDetection::corners() const {
  return turnedCorners(centreX, centreY, width, height, angle);
}

// ---- the turned picture ----

TurnedPicture::TurnedPicture(const GreyPlane<uint8_t>& picture, double angle, double shrink, int threads)
    : angle(angle), shrink(std::max(1.0, shrink)) {
  turn(picture, threads);
}

TurnedPicture::TurnedPicture(const GreyPlane<uint32_t>& picture, double angle, double shrink, int threads)
    : angle(angle), shrink(std::max(1.0, shrink)) {
  turn(picture, threads);
}

namespace {

// Rows of the canvas turned at a time on one thread.
constexpr int kTurnBandRows = 64;

// The products c x u and s x u of every canvas column, computed once.
struct ColumnProducts {
  std::vector<double> cu, su;
};
ColumnProducts columnProducts(const SamplePlacement& at, int width) {
  const double step = at.side / width;
  const double c = std::cos(at.angle), s = std::sin(at.angle);
  ColumnProducts products{std::vector<double>(width), std::vector<double>(width)};
  for (int i = 0; i < width; ++i) {
    const double u = (i + 0.5 - width / 2.0) * step;
    products.cu[i] = c * u;
    products.su[i] = s * u;
  }
  return products;
}

// The bilinear sample at picture point (x, y), clamped into the picture.
template <class Pixel>
inline unsigned char bilinearSample(const GreyPlane<Pixel>& picture, double x, double y) {
  x = std::clamp(x, 0.0, picture.width - 1.0);
  y = std::clamp(y, 0.0, picture.height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, picture.width - 1), y1 = std::min(y0 + 1, picture.height - 1);
  const double fx = x - x0, fy = y - y0;
  const Pixel* top = picture.pixels + static_cast<size_t>(y0) * picture.stride;
  const Pixel* bottom = picture.pixels + static_cast<size_t>(y1) * picture.stride;
  const double upper = top[x0] * (1 - fx) + top[x1] * fx;
  const double lower = bottom[x0] * (1 - fx) + bottom[x1] * fx;
  const double value = upper * (1 - fy) + lower * fy;
  return static_cast<unsigned char>(std::clamp(value + 0.5, 0.0, 255.0));
}

// Canvas row j's pixels from column `from` on.
template <class Pixel>
void turnRowFrom(const GreyPlane<Pixel>& picture, const SamplePlacement& at, const ColumnProducts& columns, int width,
                 int height, int j, int from, unsigned char* row) {
  const double step = at.side / width;
  const double v = (j + 0.5 - height / 2.0) * step;
  const double sv = std::sin(at.angle) * v, cv = std::cos(at.angle) * v;
  for (int i = from; i < width; ++i)
    row[i] = bilinearSample(picture, at.centreX + columns.cu[i] - sv - 0.5, at.centreY + columns.su[i] + cv - 0.5);
}

// sampleGrid's turned placement with one sample a canvas pixel (a canvas
// not shrunk), in its arithmetic: each sample point is the same sum of the
// same products, centre + c * u - s * v - 0.5, with the products of a
// column and of a row computed once instead of once a pixel, and the same
// bilinear weights. So the bytes are sampleGrid's, and the canvas's rows
// can be turned in bands on any number of threads.
template <class Pixel>
void turnRows(const GreyPlane<Pixel>& picture, const SamplePlacement& at, int width, int height, int firstRow,
              int endRow, unsigned char* out, size_t outStride) {
  const ColumnProducts columns = columnProducts(at, width);
  for (int j = firstRow; j < endRow; ++j)
    turnRowFrom(picture, at, columns, width, height, j, 0, out + static_cast<size_t>(j) * outStride);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256d values(const int* four) {
  return _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(four)));
}

// turnRows for grey bytes, four canvas pixels at a time in double lanes:
// the same sums of the same products in the same order, so the same bytes.
// Only the four picture pixels around each sample are read one by one.
__attribute__((target("avx2"))) void turnByteRowsAvx2(const GreyPlane<uint8_t>& picture, const SamplePlacement& at,
                                                      int width, int height, int firstRow, int endRow,
                                                      unsigned char* out, size_t outStride) {
  const double step = at.side / width;
  const double c = std::cos(at.angle), s = std::sin(at.angle);
  const ColumnProducts columns = columnProducts(at, width);
  const double* cu = columns.cu.data();
  const double* su = columns.su.data();
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d maxX = _mm256_set1_pd(picture.width - 1.0), maxY = _mm256_set1_pd(picture.height - 1.0);
  const __m256d white = _mm256_set1_pd(255.0);
  const __m128i lastX = _mm_set1_epi32(picture.width - 1), lastY = _mm_set1_epi32(picture.height - 1);
  const __m128i next = _mm_set1_epi32(1);
  const __m256d centreX = _mm256_set1_pd(at.centreX), centreY = _mm256_set1_pd(at.centreY);
  const int whole = width / 4 * 4;
  for (int j = firstRow; j < endRow; ++j) {
    const double v = (j + 0.5 - height / 2.0) * step;
    const __m256d sv = _mm256_set1_pd(s * v), cv = _mm256_set1_pd(c * v);
    unsigned char* row = out + static_cast<size_t>(j) * outStride;
    for (int i = 0; i < whole; i += 4) {
      __m256d x = _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(centreX, _mm256_loadu_pd(&cu[i])), sv), half);
      __m256d y = _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(centreY, _mm256_loadu_pd(&su[i])), cv), half);
      x = _mm256_min_pd(_mm256_max_pd(x, zero), maxX);
      y = _mm256_min_pd(_mm256_max_pd(y, zero), maxY);
      const __m128i x0 = _mm256_cvttpd_epi32(x), y0 = _mm256_cvttpd_epi32(y);
      const __m128i x1 = _mm_min_epi32(_mm_add_epi32(x0, next), lastX);
      const __m128i y1 = _mm_min_epi32(_mm_add_epi32(y0, next), lastY);
      const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0)), fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(y0));
      alignas(16) int left[4], right[4], upperRow[4], lowerRow[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(left), x0);
      _mm_store_si128(reinterpret_cast<__m128i*>(right), x1);
      _mm_store_si128(reinterpret_cast<__m128i*>(upperRow), y0);
      _mm_store_si128(reinterpret_cast<__m128i*>(lowerRow), y1);
      alignas(16) int topLeft[4], topRight[4], bottomLeft[4], bottomRight[4];
      for (int k = 0; k < 4; ++k) {
        const uint8_t* top = picture.pixels + static_cast<size_t>(upperRow[k]) * picture.stride;
        const uint8_t* bottom = picture.pixels + static_cast<size_t>(lowerRow[k]) * picture.stride;
        topLeft[k] = top[left[k]];
        topRight[k] = top[right[k]];
        bottomLeft[k] = bottom[left[k]];
        bottomRight[k] = bottom[right[k]];
      }
      const __m256d restX = _mm256_sub_pd(one, fx), restY = _mm256_sub_pd(one, fy);
      const __m256d upper = _mm256_add_pd(_mm256_mul_pd(values(topLeft), restX), _mm256_mul_pd(values(topRight), fx));
      const __m256d lower =
          _mm256_add_pd(_mm256_mul_pd(values(bottomLeft), restX), _mm256_mul_pd(values(bottomRight), fx));
      const __m256d value = _mm256_add_pd(_mm256_mul_pd(upper, restY), _mm256_mul_pd(lower, fy));
      const __m128i grey = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_add_pd(value, half), zero), white));
      const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(grey, grey), grey);
      const int four = _mm_cvtsi128_si32(bytes);
      std::memcpy(row + i, &four, 4);
    }
    turnRowFrom(picture, at, columns, width, height, j, whole, row);
  }
}
#endif

// turnRows in the widest lanes the processor has for the picture's pixels.
template <class Pixel>
void turnRowsFastest(const GreyPlane<Pixel>& picture, const SamplePlacement& at, int width, int height, int firstRow,
                     int endRow, unsigned char* out, size_t outStride) {
#if defined(__x86_64__)
  if constexpr (std::is_same_v<Pixel, uint8_t>) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return turnByteRowsAvx2(picture, at, width, height, firstRow, endRow, out, outStride);
  }
#endif
  turnRows(picture, at, width, height, firstRow, endRow, out, outStride);
}

}  // namespace

template <class Pixel>
void TurnedPicture::turn(const GreyPlane<Pixel>& picture, int threads) {
  pictureWidth = picture.width;
  pictureHeight = picture.height;
  pictureCentreX = picture.width / 2.0;
  pictureCentreY = picture.height / 2.0;
  const double c = std::fabs(std::cos(radians(angle))), s = std::fabs(std::sin(radians(angle)));
  // The turned picture's extent in picture pixels; a whisker less so that a
  // turn by a right angle's multiple does not round up to a pixel more.
  const double extentX = picture.width * c + picture.height * s - 1e-9;
  const double extentY = picture.width * s + picture.height * c - 1e-9;
  canvasWidth = std::max(1, static_cast<int>(std::ceil(extentX / shrink)));
  canvasHeight = std::max(1, static_cast<int>(std::ceil(extentY / shrink)));

  SamplePlacement placement;
  placement.centreX = pictureCentreX;
  placement.centreY = pictureCentreY;
  placement.side = canvasWidth * shrink;
  // The canvas's x axis runs along the turned face: counter-clockwise on the
  // picture, which the sampler's clockwise-positive turn writes as minus.
  placement.angle = -radians(angle);
  const size_t stride = static_cast<size_t>(canvasWidth) + 1;
  raster.assign(stride * (canvasHeight + 1), 0);
  unsigned char* out = &raster[stride + 1];
  // sampleGrid takes one sample a canvas pixel when the canvas is not
  // shrunk, and several otherwise.
  if (std::ceil(placement.side / canvasWidth) > 1.0 || picture.width < 1 || picture.height < 1) {
    sampleGrid(picture, placement, canvasWidth, canvasHeight, out, stride);
    return;
  }
  const int bands = (canvasHeight + kTurnBandRows - 1) / kTurnBandRows;
  runTasks(static_cast<size_t>(bands), threads, [&](size_t band) {
    const int first = static_cast<int>(band) * kTurnBandRows;
    turnRowsFastest(picture, placement, canvasWidth, canvasHeight, first,
                    std::min(canvasHeight, first + kTurnBandRows), out, stride);
  });
}

GreyPlane<uint8_t> TurnedPicture::samples() const {
  const size_t stride = static_cast<size_t>(canvasWidth) + 1;
  return {raster.data() + stride + 1, canvasWidth, canvasHeight, stride};
}

GreyPlane<uint8_t> TurnedPicture::equalised() {
  if (!isEqualised) equaliseRaster(raster.data(), canvasWidth, canvasHeight);
  isEqualised = true;
  return samples();
}

std::unique_ptr<GreyImagerie> TurnedPicture::greyImage() const {
  std::vector<unsigned char> copy = raster;
  return std::make_unique<GreyImagerie>(canvasWidth, canvasHeight, copy.data());
}

namespace {

// Where the horizontal line at height y crosses a convex polygon: from
// first to last, or last < first when it misses it.
std::pair<double, double> acrossPolygon(const std::array<Point, 4>& polygon, double y) {
  double first = std::numeric_limits<double>::infinity(), last = -first;
  for (int k = 0; k < 4; ++k) {
    const Point& a = polygon[k];
    const Point& b = polygon[(k + 1) % 4];
    if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
    const double x = a.y == b.y ? std::min(a.x, b.x) : a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
    const double xEnd = a.y == b.y ? std::max(a.x, b.x) : x;
    first = std::min(first, x);
    last = std::max(last, xEnd);
  }
  return {first, last};
}

}  // namespace

VoteWindowLimits TurnedPicture::insideThePicture(double margin) const {
  VoteWindowLimits limits;
  limits.mirror = true;
  limits.leftColumns = [this, margin](const PyramidLevel& level, int top) -> std::pair<int, int> {
    // The level's window and row in the canvas's pixels, rounded as the
    // scan's windows are (PyramidLevel::toPicture), the row a pixel shorter
    // at either end: a wider range, never a narrower one.
    const double f = level.factor;
    const double side = std::lround(level.base.windowWidth * f), tall = std::lround(level.base.windowHeight * f);
    const double y0 = std::lround(top * f) + 1.0, y1 = y0 + tall - 2.0;
    // The picture grown by the margin, in the canvas.
    const double grow = margin * std::max(side, tall) * shrink;
    std::array<Point, 4> picture;
    const double xs[4] = {-grow, pictureWidth + grow, pictureWidth + grow, -grow};
    const double ys[4] = {-grow, -grow, pictureHeight + grow, pictureHeight + grow};
    for (int k = 0; k < 4; ++k) picture[k] = toTurned({xs[k], ys[k]});
    const auto [topFirst, topLast] = acrossPolygon(picture, y0);
    const auto [bottomFirst, bottomLast] = acrossPolygon(picture, y1);
    const double first = std::max(topFirst, bottomFirst), last = std::min(topLast, bottomLast) - side;
    if (!(first <= last)) return {0, -1};
    // Rounding of the level's windows into the canvas stays within a pixel
    // or two of a level's; a window more or less costs nothing.
    const int slack = 2 + level.base.step;
    return {static_cast<int>(std::floor(first / f)) - slack, static_cast<int>(std::ceil(last / f)) + slack};
  };
  return limits;
}

TurnedWindow TurnedPicture::toPicture(const Rectangle& window) const {
  const double u = (window.x - 1 + window.width / 2.0 - canvasWidth / 2.0) * shrink;
  const double v = (window.y - 1 + window.height / 2.0 - canvasHeight / 2.0) * shrink;
  const Point d = outOfFrame(u, v, angle);
  return {pictureCentreX + d.x, pictureCentreY + d.y, window.width * shrink, window.height * shrink, angle};
}

Point TurnedPicture::toTurned(Point inPicture) const {
  const Point d = intoFrame(inPicture.x - pictureCentreX, inPicture.y - pictureCentreY, angle);
  return {d.x / shrink + canvasWidth / 2.0, d.y / shrink + canvasHeight / 2.0};
}

// ---- the vote across angles ----

namespace {

bool similar(const TurnedWindow& a, const TurnedWindow& b, double eps, double angleApart) {
  if (std::fabs(a.angle - b.angle) > angleApart + 1e-9) return false;
  const Point d = intoFrame(b.centreX - a.centreX, b.centreY - a.centreY, (a.angle + b.angle) / 2);
  const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) / 2;
  auto edgesClose = [delta](double offset, double sizeA, double sizeB) {
    return std::fabs(offset - sizeB / 2 + sizeA / 2) <= delta && std::fabs(offset + sizeB / 2 - sizeA / 2) <= delta;
  };
  return edgesClose(d.x, a.width, b.width) && edgesClose(d.y, a.height, b.height);
}

// Windows filed by size level and grid cell of that level's size, so that
// each is compared only with windows of similar size nearby.
class WindowIndex {
 public:
  WindowIndex(const std::vector<TurnedWindow>& windows, double eps)
      : windows(windows),
        levelReach(static_cast<int>(std::ceil(std::log1p(2 * eps) / std::log(kScaleFactor))) + 1),
        cellReach(static_cast<int>(std::floor(2 * eps)) + 1) {
    for (size_t i = 0; i < windows.size(); ++i) {
      const int level = levelOf(windows[i]);
      cells[key(level, windows[i].centreX, windows[i].centreY)].push_back(i);
    }
  }

  template <class Visit>
  void visitNear(size_t i, Visit visit) const {
    const TurnedWindow& w = windows[i];
    const int level = levelOf(w);
    for (int l = level - levelReach; l <= level + levelReach; ++l) {
      const auto [unused, cx, cy] = key(l, w.centreX, w.centreY);
      (void)unused;
      for (long long gx = cx - cellReach; gx <= cx + cellReach; ++gx)
        for (long long gy = cy - cellReach; gy <= cy + cellReach; ++gy) {
          const auto found = cells.find({l, gx, gy});
          if (found == cells.end()) continue;
          for (size_t j : found->second) visit(j);
        }
    }
  }

 private:
  using Key = std::tuple<int, long long, long long>;
  static int levelOf(const TurnedWindow& w) {
    return static_cast<int>(std::floor(std::log(std::max({1.0, w.width, w.height})) / std::log(kScaleFactor)));
  }
  static Key key(int level, double x, double y) {
    const double cell = std::pow(kScaleFactor, level + 1);
    return {level, static_cast<long long>(std::floor(x / cell)), static_cast<long long>(std::floor(y / cell))};
  }

  const std::vector<TurnedWindow>& windows;
  int levelReach;
  int cellReach;
  std::map<Key, std::vector<size_t>> cells;
};

// Whether a face lies inside another widened by eps of its size on each
// side, and the other outvotes it as the upright vote requires.
bool swallowedBy(const TurnedDetection& inner, const TurnedDetection& outer, double eps) {
  if (!(outer.score > std::max(3, inner.score) || inner.score < 3)) return false;
  const double halfWidth = outer.width / 2 + eps * outer.width, halfHeight = outer.height / 2 + eps * outer.height;
  for (const Point& corner : inner.corners()) {
    const Point d = intoFrame(corner.x - outer.centreX, corner.y - outer.centreY, outer.angle);
    if (std::fabs(d.x) > halfWidth + 1e-9 || std::fabs(d.y) > halfHeight + 1e-9) return false;
  }
  return true;
}

// Groups of one face seen at different angles (two steps apart cannot vote
// together; a group over a face's eyes at another angle did not) are one
// face: the one with fewer votes (on a tie, the later) goes when its centre
// lies within samePlaceReach of the smaller face's size of the other's.
// Neighbouring faces of a crowd lie a whole face apart. Groups seen at about
// one angle were kept apart by the vote itself, and only a quarter of a
// face makes them one.
bool outvotedAtItsPlace(const TurnedDetection& face, size_t index, const TurnedDetection& other, size_t otherIndex,
                        double angleApart, double samePlaceReach) {
  if (other.score < face.score || (other.score == face.score && otherIndex > index)) return false;
  const bool otherAngle = std::fabs(face.angle - other.angle) > angleApart / 2;
  const double reach = (otherAngle ? samePlaceReach : 0.25) * std::min(std::min(face.width, face.height), std::min(other.width, other.height));
  return std::hypot(face.centreX - other.centreX, face.centreY - other.centreY) <= reach;
}

}  // namespace

bool groupTurnedWindows(const std::vector<TurnedWindow>& windows, const NeighbourVote& vote, double angleApart,
                        std::vector<TurnedDetection>& faces, double samePlaceReach) {
  if (!vote.valid()) return false;
  DisjointSets groups(windows.size());
  const WindowIndex index(windows, vote.eps);
  for (size_t i = 0; i < windows.size(); ++i)
    index.visitNear(i, [&](size_t j) {
      if (j > i && similar(windows[i], windows[j], vote.eps, angleApart)) groups.join(i, j);
    });

  std::map<size_t, TurnedDetection> sums;
  for (size_t i = 0; i < windows.size(); ++i) {
    TurnedDetection& g = sums[groups.find(i)];
    const TurnedWindow& w = windows[i];
    g.centreX += w.centreX;
    g.centreY += w.centreY;
    g.width += w.width;
    g.height += w.height;
    g.angle += w.angle;
    ++g.score;
  }
  std::vector<TurnedDetection> voted;
  for (auto& [root, g] : sums) {
    (void)root;
    if (g.score <= vote.minNeighbours) continue;
    const double n = g.score;
    g.centreX /= n;
    g.centreY /= n;
    g.width /= n;
    g.height /= n;
    g.angle /= n;
    voted.push_back(g);
  }
  std::vector<TurnedDetection> kept;
  for (size_t i = 0; i < voted.size(); ++i) {
    bool swallowed = false;
    for (size_t j = 0; j < voted.size() && !swallowed; ++j)
      swallowed = j != i && (swallowedBy(voted[i], voted[j], vote.eps) || outvotedAtItsPlace(voted[i], i, voted[j], j, angleApart, samePlaceReach));
    if (!swallowed) kept.push_back(voted[i]);
  }
  std::sort(kept.begin(), kept.end(), [](const TurnedDetection& a, const TurnedDetection& b) {
    return std::tie(a.centreY, a.centreX, a.height, a.width) < std::tie(b.centreY, b.centreX, b.height, b.width);
  });
  faces.insert(faces.end(), kept.begin(), kept.end());
  return true;
}

namespace {

using Polygon = std::vector<Point>;

// Twice the signed area: positive when the corners run clockwise as the
// picture is seen (y grows downwards), as turnedCorners gives them.
double doubledArea(const Polygon& polygon) {
  double sum = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// The part of a polygon on the inner side of the edge from a to b of a
// convex polygon whose corners run as turnedCorners gives them.
Polygon clippedBy(const Polygon& polygon, Point a, Point b) {
  auto side = [&](Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
  Polygon inside;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point& p = polygon[i];
    const Point& q = polygon[(i + 1) % polygon.size()];
    const double sp = side(p), sq = side(q);
    if (sp >= 0) inside.push_back(p);
    if ((sp >= 0) != (sq >= 0)) {
      const double t = sp / (sp - sq);
      inside.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  return inside;
}

}  // namespace

double overlapOfSmaller(const TurnedDetection& a, const TurnedDetection& b) {
  const auto cornersA = a.corners(), cornersB = b.corners();
  Polygon common(cornersA.begin(), cornersA.end());
  for (size_t i = 0; i < cornersB.size() && !common.empty(); ++i)
    common = clippedBy(common, cornersB[i], cornersB[(i + 1) % cornersB.size()]);
  const double smaller = std::min(a.width * a.height, b.width * b.height);
  if (common.size() < 3 || !(smaller > 0)) return 0.0;
  return std::fabs(doubledArea(common)) / 2 / smaller;
}

std::vector<TurnedDetection> withoutOverlappedSquares(const std::vector<TurnedDetection>& faces, double overlap) {
  std::vector<TurnedDetection> kept;
  for (size_t i = 0; i < faces.size(); ++i) {
    bool second = false;
    for (size_t j = 0; j < faces.size() && !second; ++j) {
      const bool outvotes = faces[j].score > faces[i].score || (faces[j].score == faces[i].score && j < i);
      second = j != i && outvotes && overlapOfSmaller(faces[i], faces[j]) >= overlap;
    }
    if (!second) kept.push_back(faces[i]);
  }
  return kept;
}

Detection uprightBox(const TurnedDetection& face, int pictureWidth, int pictureHeight) {
  double left = face.centreX, right = face.centreX, top = face.centreY, bottom = face.centreY;
  for (const Point& corner : face.corners()) {
    left = std::min(left, corner.x);
    right = std::max(right, corner.x);
    top = std::min(top, corner.y);
    bottom = std::max(bottom, corner.y);
  }
  // Corners within rounding of a whole pixel stay on it.
  const double slack = 1e-6;
  const int x0 = std::clamp(static_cast<int>(std::floor(left + slack)), 0, pictureWidth);
  const int y0 = std::clamp(static_cast<int>(std::floor(top + slack)), 0, pictureHeight);
  const int x1 = std::clamp(static_cast<int>(std::ceil(right - slack)), x0, pictureWidth);
  const int y1 = std::clamp(static_cast<int>(std::ceil(bottom - slack)), y0, pictureHeight);
  return {x0 + 1, y0 + 1, x1 - x0, y1 - y0, face.score};
}

// ---- the search ----

namespace {

TurnedWindow uprightWindow(const Rectangle& r) {
  return {r.x - 1 + r.width / 2.0, r.y - 1 + r.height / 2.0, static_cast<double>(r.width),
          static_cast<double>(r.height), 0.0};
}

// The window widths on a picture shrunk by `shrink` that stand for the
// picture's limits.
WindowWidthLimits shrunkLimits(const WindowWidthLimits& limits, double shrink) {
  WindowWidthLimits shrunk;
  if (limits.minWidth > 0) shrunk.minWidth = static_cast<int>(std::floor(limits.minWidth / shrink));
  if (limits.maxWidth > 0) shrunk.maxWidth = std::max(1, static_cast<int>(std::ceil(limits.maxWidth / shrink)));
  return shrunk;
}

// Most of a turned picture's canvas beyond the picture is filled with its
// edge pixels' streaks, where a face cannot be: a window whose square
// reaches past the picture by more than a tenth of its size is no face.
constexpr double kFillMargin = 0.1;

bool insidePicture(const TurnedWindow& w, int width, int height) {
  const double margin = kFillMargin * std::max(w.width, w.height);
  for (const Point& corner : turnedCorners(w.centreX, w.centreY, w.width, w.height, w.angle))
    if (corner.x < -margin || corner.y < -margin || corner.x > width + margin || corner.y > height + margin)
      return false;
  return true;
}

}  // namespace

namespace {

// The largest canvas of the range's angles, in canvas pixels.
double largestCanvas(int width, int height, const TiltRange& tilt) {
  const double shrink = std::max(1.0, tilt.turnedShrink);
  double largest = 0;
  for (const double angle : tilt.angles()) {
    const double c = std::fabs(std::cos(radians(angle))), s = std::fabs(std::sin(radians(angle)));
    largest = std::max(largest, (width * c + height * s) / shrink * (width * s + height * c) / shrink);
  }
  return largest;
}

bool fitsInMemory(int width, int height, const TiltRange& tilt, double bytesPerCanvasPixel, std::string& why) {
  if (largestCanvas(width, height, tilt) * bytesPerCanvasPixel <= static_cast<double>(kMaxTurnedGreyBytes)) return true;
  why = std::to_string(width) + " x " + std::to_string(height) +
        " pixels is too large to search at a tilt in memory (--tilt 0 searches it upright)";
  return false;
}

void uprightFaces(const std::vector<Detection>& upright, std::vector<TurnedDetection>& faces) {
  for (const Detection& d : upright) {
    TurnedDetection face;
    face.centreX = d.x - 1 + d.width / 2.0;
    face.centreY = d.y - 1 + d.height / 2.0;
    face.width = d.width;
    face.height = d.height;
    face.score = d.score;
    face.box = d;
    faces.push_back(face);
  }
}

// The windows a turned scan accepted, back in the picture, but for those in
// the canvas's fill.
void keepInsidePicture(const TurnedPicture& turned, const std::vector<Rectangle>& accepted, int width, int height,
                       std::vector<TurnedWindow>& windows) {
  for (const Rectangle& r : accepted) {
    const TurnedWindow w = turned.toPicture(r);
    if (insidePicture(w, width, height)) windows.push_back(w);
  }
}

// A face's square as the upright second-box rule sees it: its centre and
// size, its votes as its score.
Detection squareOf(const TurnedDetection& face) {
  return Detection{static_cast<int>(std::lround(face.centreX - face.width / 2)),
                   static_cast<int>(std::lround(face.centreY - face.height / 2)),
                   static_cast<int>(std::lround(face.width)), static_cast<int>(std::lround(face.height)), face.score};
}

// The faces that are no second box (on an eye, beside a cheek) of a larger
// face with more votes, at whatever angles either was found.
std::vector<TurnedDetection> withoutSecondBoxes(const std::vector<TurnedDetection>& faces, const SecondBoxRule& rule) {
  std::vector<Detection> squares;
  for (const TurnedDetection& face : faces) squares.push_back(squareOf(face));
  const std::vector<bool> second = secondBoxes(squares, rule);
  std::vector<TurnedDetection> kept;
  for (size_t i = 0; i < faces.size(); ++i)
    if (!second[i]) kept.push_back(faces[i]);
  return kept;
}

// The second look at a face found at a tilt scans the picture around it
// shrunk so that the face is about this many pixels wide.
constexpr double kConfirmFaceWidth = 40.0;
// How far around a face's centre, in face sizes, the picture must reach
// for the second look to judge it.
constexpr double kSecondLookRoom = 0.75;

// The part of the picture within `reach` of a point, clipped to it.
template <class Pixel>
GreyPlane<Pixel> around(const GreyPlane<Pixel>& picture, Point centre, double reach, int& left, int& top) {
  left = std::clamp(static_cast<int>(std::floor(centre.x - reach)), 0, picture.width);
  top = std::clamp(static_cast<int>(std::floor(centre.y - reach)), 0, picture.height);
  const int right = std::clamp(static_cast<int>(std::ceil(centre.x + reach)), left, picture.width);
  const int bottom = std::clamp(static_cast<int>(std::ceil(centre.y + reach)), top, picture.height);
  return {picture.pixels + static_cast<size_t>(top) * picture.stride + left, right - left, bottom - top,
          picture.stride};
}

void collectTurned(const CascadeScan& stages, const TurnedPicture& turned, const ScanRequest& request,
                   std::vector<Rectangle>& accepted) {
  if (stages.readsGreyValuesOnly(request))
    stages.collect(turned.samples(), request, accepted);
  else
    stages.collect(*turned.greyImage(), request, accepted);
}

// How many windows lie on the face when the picture around it, turned
// upright by the face's own angle (the scan's angles lie up to half a step
// from it) and shrunk to about kConfirmFaceWidth, is scanned at every
// position and half-level, its mirror image too. A face's windows crowd on
// it at its own angle; a texture that fooled a few windows of one turned
// canvas's sparser grid rarely fools many around it.
template <class Pixel>
int windowsOnSecondLook(const CascadeScan& stages, const GreyPlane<Pixel>& picture, const ScanRequest& request,
                        const TurnedDetection& face, double stricter) {
  const double size = std::max(face.width, face.height);
  int left = 0, top = 0;
  const GreyPlane<Pixel> part = around(picture, {face.centreX, face.centreY}, size, left, top);
  if (part.width < 1 || part.height < 1) return 0;
  const TurnedPicture turned(part, face.angle, size / kConfirmFaceWidth);
  ScanRequest look = request;
  look.stageOffset += stricter;
  look.widths = WindowWidthLimits();
  look.reach = ScanReach();
  look.reach.denseUpTo = static_cast<int>(std::ceil(2 * kConfirmFaceWidth));
  look.threads = 1;
  std::vector<Rectangle> accepted;
  collectTurned(stages, turned, look, accepted);
  int on = 0;
  for (const Rectangle& r : accepted) {
    const TurnedWindow w = turned.toPicture(r);
    const double offCentre = std::hypot(w.centreX + left - face.centreX, w.centreY + top - face.centreY);
    if (offCentre <= 0.25 * size && w.width >= 0.7 * size && w.width <= 1.4 * size) ++on;
  }
  return on;
}

// The second look's windows reach half a face beyond the face's centre and
// more; a face with less picture than that around it (a close-up filling
// its picture, a face cut by the edge) would lose on the look for want of
// room, not for want of a face, so it keeps the vote's verdict.
bool roomForSecondLook(const TurnedDetection& face, int width, int height) {
  const double reach = kSecondLookRoom * std::max(face.width, face.height);
  return face.centreX - reach >= 0.0 && face.centreY - reach >= 0.0 && face.centreX + reach <= width &&
         face.centreY + reach <= height;
}

// Every angle's windows, voted into faces with their upright boxes. The
// faces' second looks are independent small scans, shared out over the
// threads (each look on one), so they do not leave the other threads idle.
template <class ScanAt, class Confirm>
void voteAtEveryAngle(const TiltRange& tilt, const NeighbourVote& vote, int width, int height, int threads,
                      ScanAt scanAt, Confirm confirmed, std::vector<TurnedDetection>& faces) {
  std::vector<TurnedWindow> windows;
  for (const double angle : tilt.angles()) scanAt(angle, windows);
  std::vector<TurnedDetection> found;
  groupTurnedWindows(windows, vote, tilt.step(), found, tilt.samePlaceReach);
  if (vote.secondBox.on()) found = withoutSecondBoxes(found, vote.secondBox);
  if (tilt.squareOverlap <= 1.0) found = withoutOverlappedSquares(found, tilt.squareOverlap);
  const int needed = static_cast<int>(std::ceil(tilt.confirmWindows * vote.minNeighbours - 1e-9));
  std::vector<char> kept(found.size(), 1);
  if (needed > 0)
    runTasks(found.size(), threads, [&](size_t i) {
      if (roomForSecondLook(found[i], width, height)) kept[i] = confirmed(found[i], needed);
    });
  for (size_t i = 0; i < found.size(); ++i) {
    if (!kept[i]) continue;
    found[i].box = uprightBox(found[i], width, height);
    faces.push_back(found[i]);
  }
}

ScanRequest turnedRequest(const ScanRequest& request, const TiltRange& tilt) {
  ScanRequest turned = request;
  turned.widths = shrunkLimits(request.widths, std::max(1.0, tilt.turnedShrink));
  // A turned canvas already holds the picture with a margin around it, and
  // its windows are limited to the picture's own square: no widened levels.
  turned.reach = ScanReach();
  return turned;
}

// The upright search alone, its faces as found at no angle.
template <class Picture>
bool searchUprightOnly(const CascadeScan& stages, Picture& picture, const ScanRequest& request,
                       const NeighbourVote& vote, std::vector<TurnedDetection>& faces, std::string& why) {
  FaceGrouping grouping;
  grouping.rule = GroupingRule::Neighbours;
  grouping.vote = vote;
  std::vector<Detection> upright;
  if (!searchFaces(stages, picture, request, grouping, upright, why)) return false;
  uprightFaces(upright, faces);
  return true;
}

}  // namespace

bool searchTurnedFaces(const CascadeScan& stages, const GreyPlane<uint8_t>& equalised, const ScanRequest& request,
                       const NeighbourVote& vote, const TiltRange& tilt, std::vector<TurnedDetection>& faces,
                       std::string& why) {
  if (tilt.angles().size() == 1) return searchUprightOnly(stages, equalised, request, vote, faces, why);
  if (!vote.valid()) {
    why = "the neighbour vote needs at least 0 neighbours and a similarity between 0 and 1";
    return false;
  }
  // A turned picture is one byte a canvas pixel while it is scanned.
  if (!fitsInMemory(equalised.width, equalised.height, tilt, 1.0, why)) return false;
  const int width = equalised.width, height = equalised.height;
  std::vector<Rectangle> accepted;
  auto scanAt = [&](double angle, std::vector<TurnedWindow>& windows) {
    accepted.clear();
    if (angle == 0.0) {
      stages.collect(equalised, request, accepted);
      for (const Rectangle& r : accepted) windows.push_back(uprightWindow(r));
      return;
    }
    TurnedPicture turned(equalised, angle, tilt.turnedShrink, request.threads);
    VoteWindowLimits limits = turned.insideThePicture(kFillMargin);
    limits.mirror = tilt.mirrorTurned;
    stages.collect(turned.equalised(), turnedRequest(request, tilt), limits, accepted);
    keepInsidePicture(turned, accepted, width, height, windows);
  };
  auto confirmed = [&](const TurnedDetection& face, int needed) {
    return windowsOnSecondLook(stages, equalised, request, face, tilt.confirmOffset) >= needed;
  };
  voteAtEveryAngle(tilt, vote, width, height, request.threads, scanAt, confirmed, faces);
  return true;
}

bool searchTurnedFaces(const CascadeScan& stages, GreyImagerie& image, const ScanRequest& request,
                       const NeighbourVote& vote, const TiltRange& tilt, std::vector<TurnedDetection>& faces,
                       std::string& why) {
  if (tilt.angles().size() == 1) return searchUprightOnly(stages, image, request, vote, faces, why);
  if (stages.readsGreyValuesOnly(request)) {
    // The grey image's values are bytes; the scan reads nothing else.
    std::vector<uint8_t> bytes(static_cast<size_t>(image.width) * image.height);
    const GreyPlane<uint32_t> grey = greyPlane(image);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        bytes[static_cast<size_t>(y) * image.width + x] = static_cast<uint8_t>(grey.pixels[y * grey.stride + x]);
    const GreyPlane<uint8_t> equalised{bytes.data(), image.width, image.height, static_cast<size_t>(image.width)};
    return searchTurnedFaces(stages, equalised, request, vote, tilt, faces, why);
  }
  if (!vote.valid()) {
    why = "the neighbour vote needs at least 0 neighbours and a similarity between 0 and 1";
    return false;
  }
  // The turned grey image holds its raster and three tables (21 bytes a
  // canvas pixel) while it is scanned.
  if (!fitsInMemory(image.width, image.height, tilt, 21.0, why)) return false;
  std::vector<Rectangle> accepted;
  auto scanAt = [&](double angle, std::vector<TurnedWindow>& windows) {
    accepted.clear();
    if (angle == 0.0) {
      stages.collect(image, request, accepted);
      for (const Rectangle& r : accepted) windows.push_back(uprightWindow(r));
      return;
    }
    TurnedPicture turned(greyPlane(image), angle, tilt.turnedShrink, request.threads);
    ScanRequest turnedScan = turnedRequest(request, tilt);
    turnedScan.mirror = request.mirror && tilt.mirrorTurned;
    stages.collect(*turned.greyImage(), turnedScan, accepted);
    keepInsidePicture(turned, accepted, image.width, image.height, windows);
  };
  auto confirmed = [&](const TurnedDetection& face, int needed) {
    return windowsOnSecondLook(stages, greyPlane(image), request, face, tilt.confirmOffset) >= needed;
  };
  voteAtEveryAngle(tilt, vote, image.width, image.height, request.threads, scanAt, confirmed, faces);
  return true;
}

}  // namespace MOLBRIC
