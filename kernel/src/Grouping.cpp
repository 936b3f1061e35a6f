#include "Grouping.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "DisjointSets.h"

namespace MOLBRIC {

bool operator==(const Detection& a, const Detection& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.score == b.score;
}

// ---- touching ----

namespace {

Rectangle* findRoot(Rectangle* r) {
  Rectangle* root = r;
  while (root->link != root) root = root->link;
  while (r != root) {
    Rectangle* next = r->link;
    r->link = root;
    r = next;
  }
  return root;
}

bool overlapOrTouch(const Rectangle& e, const Rectangle& r) {
  return e.x <= r.x + r.width && e.y <= r.y + r.height && r.x <= e.x + e.width &&
         r.y <= e.y + e.height;
}

// Every copy links to itself, so each window starts as its own group. The
// merged box is a running mean of pairs, as stored results expect. Afterwards
// the windows that still link to themselves are the faces.
void mergeTouching(std::vector<Rectangle>& accepted) {
  const size_t n = accepted.size();
  std::vector<Rectangle*> windows(n);
  for (size_t i = 0; i < n; ++i) windows[i] = &accepted[i];

  for (size_t i = 0; i < n; ++i) {
    Rectangle* e = findRoot(windows[i]);
    for (size_t j = 0; j < n; ++j) {
      Rectangle* r = findRoot(windows[j]);
      if (r == e || !overlapOrTouch(*e, *r)) continue;
      r->link = e;
      e->x = (e->x + r->x) / 2;
      e->y = (e->y + r->y) / 2;
      e->width = (e->width + r->width) / 2;
      e->height = (e->height + r->height) / 2;
    }
  }
}

}  // namespace

void groupRectangles(std::vector<Rectangle>& accepted, std::vector<Rectangle>& faces) {
  mergeTouching(accepted);
  for (Rectangle& w : accepted)
    if (w.link == &w) faces.push_back(w);
}

void groupTouching(std::vector<Rectangle>& accepted, std::vector<Detection>& faces) {
  mergeTouching(accepted);
  std::vector<int> members(accepted.size(), 0);
  for (Rectangle& w : accepted) ++members[findRoot(&w) - accepted.data()];
  for (size_t i = 0; i < accepted.size(); ++i) {
    const Rectangle& w = accepted[i];
    if (w.link == &w) faces.push_back({w.x, w.y, w.width, w.height, members[i]});
  }
}

// ---- neighbour vote ----

bool NeighbourVote::valid() const {
  return minNeighbours >= 0 && eps >= 0.0 && eps <= 1.0 && secondBox.maxSizeRatio >= 0.0 &&
         secondBox.maxSizeRatio <= 1.0 && secondBox.reach >= 0.0 && secondBox.reach <= 2.0;
}

// The faces left after a vote are few, so each is compared with every other.
std::vector<bool> secondBoxes(const std::vector<Detection>& faces, const SecondBoxRule& rule) {
  std::vector<bool> second(faces.size());
  for (size_t i = 0; i < faces.size(); ++i)
    second[i] = std::any_of(faces.begin(), faces.end(),
                            [&](const Detection& face) { return rule.isSecondBoxOf(faces[i], face); });
  return second;
}

bool SecondBoxRule::isSecondBoxOf(const Detection& small, const Detection& face) const {
  if (small.score >= face.score || small.width > maxSizeRatio * face.width) return false;
  const double centreX = small.x + small.width / 2.0, centreY = small.y + small.height / 2.0;
  const double marginX = reach * face.width, marginY = reach * face.height;
  return centreX >= face.x - marginX && centreX <= face.x + face.width + marginX && centreY >= face.y - marginY &&
         centreY <= face.y + face.height + marginY;
}

namespace {

// A window with how many times it was given (identical windows are one box).
struct Box {
  long long x, y, width, height;
  int count;
};

bool sameBox(const Box& a, const Box& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool boxBefore(const Box& a, const Box& b) {
  return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
}

std::vector<Box> distinctBoxes(const std::vector<Rectangle>& accepted) {
  std::vector<Box> boxes;
  boxes.reserve(accepted.size());
  for (const Rectangle& r : accepted)
    if (r.width >= 1 && r.height >= 1) boxes.push_back({r.x, r.y, r.width, r.height, 1});
  std::sort(boxes.begin(), boxes.end(), boxBefore);
  size_t kept = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (kept > 0 && sameBox(boxes[kept - 1], boxes[i]))
      ++boxes[kept - 1].count;
    else
      boxes[kept++] = boxes[i];
  }
  boxes.resize(kept);
  return boxes;
}

// OpenCV's rule: each edge within eps x (smaller width + smaller height) / 2.
bool similar(const Box& a, const Box& b, double eps) {
  const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
  return std::llabs(a.x - b.x) <= delta && std::llabs(a.y - b.y) <= delta &&
         std::llabs(a.x + a.width - b.x - b.width) <= delta && std::llabs(a.y + a.height - b.y - b.height) <= delta;
}

// A bucket of boxes: a size level and a grid cell of that level.
struct Cell {
  long long level, column, row;
  bool operator==(const Cell& o) const { return level == o.level && column == o.column && row == o.row; }
};

struct CellHash {
  size_t operator()(const Cell& c) const {
    uint64_t h = static_cast<uint64_t>(c.level) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(c.column) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(c.row) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h ^ (h >> 31));
  }
};

long long floorDivide(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Boxes filed by size level and grid cell. A box's size is the mean of its
// width and height, its level the whole part of the size's logarithm in
// `base`, and each level has square cells of side cellSide(level).
class SpatialIndex {
 public:
  SpatialIndex(double base, double cellScale) : logBase(std::log(base)), base(base), cellScale(cellScale) {}

  long long levelOf(double size) const { return static_cast<long long>(std::floor(std::log(size) / logBase)); }
  long long cellSide(long long level) const {
    return std::max(1LL, static_cast<long long>(std::ceil(cellScale * std::pow(base, level + 1))));
  }

  void add(size_t item, double size, long long x, long long y) {
    const long long level = levelOf(size);
    const long long side = cellSide(level);
    cells[{level, floorDivide(x, side), floorDivide(y, side)}].push_back(item);
  }

  // Calls visit(item) for every item filed at `level` whose point may lie
  // within [x0, x1] x [y0, y1].
  template <typename Visit>
  void visit(long long level, long long x0, long long x1, long long y0, long long y1, Visit&& visit) const {
    const long long side = cellSide(level);
    for (long long cx = floorDivide(x0, side), cxEnd = floorDivide(x1, side); cx <= cxEnd; ++cx)
      for (long long cy = floorDivide(y0, side), cyEnd = floorDivide(y1, side); cy <= cyEnd; ++cy) {
        const auto found = cells.find({level, cx, cy});
        if (found == cells.end()) continue;
        for (size_t item : found->second) visit(item);
      }
  }

 private:
  double logBase;
  double base;
  double cellScale;
  std::unordered_map<Cell, std::vector<size_t>, CellHash> cells;
};

double sizeOf(const Box& b) { return (b.width + b.height) * 0.5; }

// Joins every pair of similar boxes. Similar boxes differ in size by a factor
// of at most 1 + 2 eps and in place by at most eps x the smaller size, so
// with levels in a base a little above 1 + 2 eps a box need only look at its
// own level and the ones beside it, near its own place.
void joinSimilar(const std::vector<Box>& boxes, double eps, DisjointSets& groups) {
  if (eps <= 0.0) return;  // only identical windows are similar, and they are one box already
  SpatialIndex index((1.0 + 2.0 * eps) * 1.001, eps);
  for (size_t i = 0; i < boxes.size(); ++i) index.add(i, sizeOf(boxes[i]), boxes[i].x, boxes[i].y);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    const long long reach = static_cast<long long>(eps * sizeOf(a)) + 1;
    const long long level = index.levelOf(sizeOf(a));
    // A pair of one level is met from its first box, a pair of two levels
    // from the box of the lower one.
    index.visit(level, a.x - reach, a.x + reach, a.y - reach, a.y + reach, [&](size_t j) {
      if (j > i && similar(a, boxes[j], eps)) groups.join(i, j);
    });
    index.visit(level + 1, a.x - reach, a.x + reach, a.y - reach, a.y + reach, [&](size_t j) {
      if (similar(a, boxes[j], eps)) groups.join(i, j);
    });
  }
}

// OpenCV's rounding of a group's mean: the sum as a float times the float
// reciprocal of the count, rounded half to even and saturated.
int roundedMean(long long sum, int count) {
  const float reciprocal = 1.f / static_cast<float>(count);
  const float mean = static_cast<float>(sum) * reciprocal;
  if (!(mean < 2147483647.f)) return INT_MAX;
  if (mean <= -2147483648.f) return INT_MIN;
  return static_cast<int>(std::lrint(mean));
}

int roundedInt(double value) {
  if (!(value < 2147483647.0)) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return static_cast<int>(std::lrint(value));
}

struct Group {
  long long sumX = 0, sumY = 0, sumWidth = 0, sumHeight = 0;
  int count = 0;
  Detection box{};
};

// The mean box of each group, in picture coordinates (0-based), so that its
// rounding is the one OpenCV gives on the same picture.
std::vector<Group> groupMeans(const std::vector<Box>& boxes, DisjointSets& groups) {
  std::vector<long long> slot(boxes.size(), -1);
  std::vector<Group> out;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const size_t root = groups.find(i);
    if (slot[root] < 0) {
      slot[root] = static_cast<long long>(out.size());
      out.emplace_back();
    }
    Group& g = out[static_cast<size_t>(slot[root])];
    const Box& b = boxes[i];
    g.sumX += (b.x - 1) * b.count;
    g.sumY += (b.y - 1) * b.count;
    g.sumWidth += b.width * b.count;
    g.sumHeight += b.height * b.count;
    g.count += b.count;
  }
  for (Group& g : out)
    g.box = {roundedMean(g.sumX, g.count), roundedMean(g.sumY, g.count), roundedMean(g.sumWidth, g.count),
             roundedMean(g.sumHeight, g.count), g.count};
  return out;
}

// OpenCV's last step: a face lying inside another face widened by eps of its
// size on each side is dropped when that face has more votes than both 3 and
// its own, or when it has fewer than 3 votes itself.
bool swallowedBy(const Detection& inner, const Detection& outer, double eps) {
  const long long dx = roundedInt(outer.width * eps);
  const long long dy = roundedInt(outer.height * eps);
  return inner.x >= outer.x - dx && inner.y >= outer.y - dy &&
         static_cast<long long>(inner.x) + inner.width <= static_cast<long long>(outer.x) + outer.width + dx &&
         static_cast<long long>(inner.y) + inner.height <= static_cast<long long>(outer.y) + outer.height + dy &&
         (outer.score > std::max(3, inner.score) || inner.score < 3);
}

// Faces not swallowed by another face. A face that holds another has its
// top-left corner above and left of the inner one's, by at most its own width
// (height) and eps more; faces are filed by the corner in cells of their size
// level, so each face looks only at the cells near its own corner.
std::vector<Detection> dropSwallowed(const std::vector<Detection>& faces, double eps) {
  std::vector<Detection> kept;
  if (faces.empty()) return kept;
  SpatialIndex index(2.0, 2.0);
  std::vector<long long> levels;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Detection& f = faces[i];
    const double size = std::max(1.0, (static_cast<double>(f.width) + f.height) * 0.5);
    index.add(i, size, f.x, f.y);
    levels.push_back(index.levelOf(size));
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  for (size_t i = 0; i < faces.size(); ++i) {
    const Detection& inner = faces[i];
    bool swallowed = false;
    for (long long level : levels) {
      // Faces at this level are at most 2^(level+2) wide or high, their
      // margin at most eps times that, plus one for rounding.
      const double largest = std::pow(2.0, static_cast<double>(level + 2));
      const long long margin = static_cast<long long>(eps * largest) + 1;
      const long long span = static_cast<long long>(largest) + margin;
      index.visit(level, inner.x - span, static_cast<long long>(inner.x) + margin, inner.y - span,
                  static_cast<long long>(inner.y) + margin, [&](size_t j) {
                    if (!swallowed && j != i && swallowedBy(inner, faces[j], eps)) swallowed = true;
                  });
      if (swallowed) break;
    }
    if (!swallowed) kept.push_back(inner);
  }
  return kept;
}

std::vector<Detection> dropSecondBoxes(const std::vector<Detection>& faces, const SecondBoxRule& rule) {
  const std::vector<bool> second = secondBoxes(faces, rule);
  std::vector<Detection> kept;
  for (size_t i = 0; i < faces.size(); ++i)
    if (!second[i]) kept.push_back(faces[i]);
  return kept;
}

bool detectionBefore(const Detection& a, const Detection& b) {
  return std::tie(a.y, a.x, a.height, a.width, a.score) < std::tie(b.y, b.x, b.height, b.width, b.score);
}

}  // namespace

bool groupByNeighbours(const std::vector<Rectangle>& accepted, const NeighbourVote& vote,
                       std::vector<Detection>& faces) {
  if (!vote.valid()) return false;
  const std::vector<Box> boxes = distinctBoxes(accepted);
  DisjointSets groups(boxes.size());
  joinSimilar(boxes, vote.eps, groups);

  std::vector<Detection> voted;
  for (const Group& g : groupMeans(boxes, groups))
    if (g.count > vote.minNeighbours) voted.push_back(g.box);
  std::vector<Detection> kept = dropSwallowed(voted, vote.eps);
  if (vote.secondBox.on()) kept = dropSecondBoxes(kept, vote.secondBox);
  std::sort(kept.begin(), kept.end(), detectionBefore);
  for (Detection& face : kept) {
    // Back from picture coordinates to the kernel's 1-based ones (a mean
    // saturated at the largest int stays there).
    face.x += face.x < INT_MAX;
    face.y += face.y < INT_MAX;
    faces.push_back(face);
  }
  return true;
}

}  // namespace MOLBRIC
