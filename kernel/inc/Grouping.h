#ifndef MOLBRIC_GROUPING_H
#define MOLBRIC_GROUPING_H

// The two ways of turning accepted windows into faces.
//
// Touching: windows that overlap or touch merge, a lone window is a face, and
// the box is a running mean of pairs. The desktop program's finders use it.
//
// Neighbour vote: windows of similar position and size form a group, a group
// is a face when it holds more than minNeighbours windows, its box is the mean
// of its windows, and a group lying inside a bigger group with more votes is
// dropped. Its result depends neither on the order of the windows nor on the
// number of threads that found them.

#include <vector>

#include "HaarFeature.h"

namespace MOLBRIC {

// A face in kernel coordinates (1-based, like Rectangle) with its score: the
// number of accepted windows in its group. Keeping only faces whose score
// exceeds k is what a vote with minNeighbours = k would keep, bar the
// nested-group step.
struct Detection {
  int x;
  int y;
  int width;
  int height;
  int score;
};

bool operator==(const Detection& a, const Detection& b);
inline bool operator!=(const Detection& a, const Detection& b) { return !(a == b); }

// A second, smaller box on a face already found (on an eye, beside the
// cheek) is one face counted twice. Off unless maxSizeRatio is above 0.
struct SecondBoxRule {
  // A face at most this many times as wide as another face...
  double maxSizeRatio = 0.0;
  // ...whose centre lies within that face widened by this much of its own
  // width and height on every side, and which has fewer votes, is dropped.
  double reach = 0.5;
  bool on() const { return maxSizeRatio > 0.0; }
  // True when `small` is such a second box of `face`.
  bool isSecondBoxOf(const Detection& small, const Detection& face) const;
};

// Which of the faces are a second box of another among them.
std::vector<bool> secondBoxes(const std::vector<Detection>& faces, const SecondBoxRule& rule);

struct NeighbourVote {
  NeighbourVote() = default;
  NeighbourVote(int minNeighbours, double eps, SecondBoxRule secondBox = SecondBoxRule())
      : minNeighbours(minNeighbours), eps(eps), secondBox(secondBox) {}

  // A group is a face when it holds MORE than this many windows.
  int minNeighbours = 3;
  // Two windows are similar when each of their four edges lies within
  // delta = eps x (smaller width + smaller height) / 2 of the other's.
  double eps = 0.2;
  // Off by default: the vote as OpenCV's groupRectangles has it.
  SecondBoxRule secondBox;
  // minNeighbours of at least 0, eps between 0 and 1, and the second box
  // rule's ratio from 0 to 1 and reach from 0 to 2.
  bool valid() const;
};

// The neighbour vote over the accepted windows (kernel coordinates, any
// order). Appends one Detection per face, sorted by y, x, height, width and
// score, and returns true; returns false and appends nothing when the vote's
// parameters are not valid(). Windows narrower or lower than one pixel take
// no part. Each window is compared only with windows of neighbouring size and
// place, so the time grows with the number of windows, not its square.
bool groupByNeighbours(const std::vector<Rectangle>& accepted, const NeighbourVote& vote,
                       std::vector<Detection>& faces);

enum class GroupingRule { Touching, Neighbours };

// Which grouping a search uses, with the vote's parameters.
struct FaceGrouping {
  GroupingRule rule = GroupingRule::Touching;
  NeighbourVote vote;  // read only for GroupingRule::Neighbours
};

// Merges windows that overlap or touch, appending one rectangle per group to
// faces in window order. Relinks the accepted windows while it works.
void groupRectangles(std::vector<Rectangle>& accepted, std::vector<Rectangle>& faces);

// The same groups and boxes as groupRectangles, in the same order, each with
// the number of windows merged into it as its score.
void groupTouching(std::vector<Rectangle>& accepted, std::vector<Detection>& faces);

}  // namespace MOLBRIC

#endif
