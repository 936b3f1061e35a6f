#include "ScanGeometry.h"

#include <algorithm>

namespace MOLBRIC {

Rectangle ScanScale::windowAt(int x, int y) const {
  Rectangle window(x, y, windowWidth, windowHeight);
  window.area = area;
  window.offsetTopLeft = topLeftAt(x, y);
  window.offsetTopRight = topRightOf(window.offsetTopLeft);
  window.offsetBottomLeft = bottomLeftOf(window.offsetTopLeft);
  window.offsetBottomRight = bottomRightOf(window.offsetTopLeft);
  return window;
}

namespace {

ScanScale rung(double scale, int stride, int baseWidth, int baseHeight) {
  ScanScale at;
  at.scale = scale;
  at.windowWidth = static_cast<int>(baseWidth * scale + 0.5);
  at.windowHeight = static_cast<int>(baseHeight * scale + 0.5);
  at.step = static_cast<int>(scale * kScaleFactor + 0.5);
  at.area = static_cast<double>(at.windowWidth * at.windowHeight);
  at.ratio = static_cast<double>(at.windowWidth) / baseWidth;
  at.stride = stride;
  return at;
}

}  // namespace

std::vector<ScanScale> scaleLadder(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                   const WindowWidthLimits& limits) {
  std::vector<ScanScale> ladder;
  if (baseWidth < 1 || baseHeight < 1) return ladder;
  const double maxScale = std::min(imageWidth / baseWidth, imageHeight / baseHeight);
  for (double s = 1.0; s <= maxScale; s = s * kScaleFactor) {
    const ScanScale at = rung(s, imageWidth + 1, baseWidth, baseHeight);
    if (limits.admits(at.windowWidth)) ladder.push_back(at);
  }
  return ladder;
}

}  // namespace MOLBRIC
