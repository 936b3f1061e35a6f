#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <tuple>

#include "Grouping.h"

using namespace MOLBRIC;

namespace {

using Boxes = std::vector<std::vector<int>>;  // x, y, width, height[, times]

std::vector<Rectangle> windows(const Boxes& boxes) {
  std::vector<Rectangle> out;
  for (const auto& b : boxes)
    for (int k = 0; k < (b.size() > 4 ? b[4] : 1); ++k) out.emplace_back(b[0], b[1], b[2], b[3]);
  return out;
}

Boxes asBoxes(const std::vector<Detection>& faces) {
  Boxes out;
  for (const Detection& f : faces) out.push_back({f.x, f.y, f.width, f.height, f.score});
  return out;
}

Boxes vote(const Boxes& boxes, int minNeighbours, double eps = 0.2) {
  std::vector<Detection> faces;
  EXPECT_TRUE(groupByNeighbours(windows(boxes), {minNeighbours, eps}, faces));
  return asBoxes(faces);
}

struct VoteCase {
  const char* name;
  int minNeighbours;
  double eps;
  Boxes windows;  // kernel coordinates; a fifth value repeats the window
  Boxes faces;    // x, y, width, height, score
};

void PrintTo(const VoteCase& c, std::ostream* os) { *os << c.name; }

class NeighbourVoteRules : public ::testing::TestWithParam<VoteCase> {};

TEST_P(NeighbourVoteRules, GroupsAsOpenCvDoes) {
  EXPECT_EQ(vote(GetParam().windows, GetParam().minNeighbours, GetParam().eps), GetParam().faces);
}

// 20 x 20 windows with eps 0.2 are similar when every edge moves by at most
// 0.2 x (20 + 20) / 2 = 4 pixels. Means are taken on picture coordinates
// (kernel x - 1) and rounded half to even, as OpenCV rounds.
INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourVoteRules,
    ::testing::Values(
        VoteCase{"similar_at_the_boundary", 1, 0.2, {{1, 1, 20, 20}, {5, 5, 20, 20}}, {{3, 3, 20, 20, 2}}},
        VoteCase{"one_pixel_beyond_is_apart", 0, 0.2, {{1, 1, 20, 20}, {6, 1, 20, 20}},
                 {{1, 1, 20, 20, 1}, {6, 1, 20, 20, 1}}},
        VoteCase{"size_at_the_boundary", 1, 0.2, {{1, 1, 20, 20}, {1, 1, 24, 20}}, {{1, 1, 22, 20, 2}}},
        VoteCase{"size_beyond_is_apart", 1, 0.2, {{1, 1, 20, 20}, {1, 1, 25, 20}}, {}},
        // 1 and 9 are not similar, but both are similar to 5: one group.
        VoteCase{"transitive", 2, 0.2, {{1, 1, 20, 20}, {5, 1, 20, 20}, {9, 1, 20, 20}}, {{5, 1, 20, 20, 3}}},
        VoteCase{"needs_more_than_min_neighbours", 3, 0.2, {{1, 1, 20, 20}, {5, 1, 20, 20}, {9, 1, 20, 20}}, {}},
        VoteCase{"repeated_windows_each_count", 2, 0.2, {{1, 1, 20, 20, 3}}, {{1, 1, 20, 20, 3}}},
        // Picture x 0 and 5 average 2.5, 1 and 6 average 3.5: half to even
        // gives 2 and 4 (half up would give 3, truncation 3 for the second).
        VoteCase{"mean_rounds_half_to_even", 1, 0.2, {{1, 1, 30, 30}, {6, 1, 30, 30}, {2, 41, 30, 30}, {7, 41, 30, 30}},
                 {{3, 1, 30, 30, 2}, {5, 41, 30, 30, 2}}},
        VoteCase{"eps_zero_groups_identical_windows_only", 2, 0.0, {{1, 1, 20, 20, 3}, {2, 1, 20, 20, 2}},
                 {{1, 1, 20, 20, 3}}},
        // A small face inside a bigger one (widened by eps of its size): dropped
        // when the bigger has more votes than 3 and than the small one ...
        VoteCase{"inside_a_stronger_face_is_dropped", 0, 0.2, {{1, 1, 100, 100, 5}, {41, 41, 20, 20, 4}},
                 {{1, 1, 100, 100, 5}}},
        // ... kept when the bigger has no more votes than the small one ...
        VoteCase{"inside_an_equal_face_is_kept", 0, 0.2, {{1, 1, 100, 100, 4}, {41, 41, 20, 20, 4}},
                 {{1, 1, 100, 100, 4}, {41, 41, 20, 20, 4}}},
        // ... or than 3, unless it has fewer than 3 votes itself.
        VoteCase{"inside_a_face_of_three_is_kept", 0, 0.2, {{1, 1, 100, 100, 3}, {41, 41, 20, 20, 2}},
                 {{1, 1, 100, 100, 3}}},
        VoteCase{"small_three_inside_three_is_kept", 0, 0.2, {{1, 1, 100, 100, 3}, {41, 41, 20, 20, 3}},
                 {{1, 1, 100, 100, 3}, {41, 41, 20, 20, 3}}},
        // The margin is eps x the bigger face's size: 20 pixels here.
        VoteCase{"within_the_margin_is_inside", 0, 0.2, {{1, 1, 100, 100, 5}, {-19, 41, 20, 20, 4}},
                 {{1, 1, 100, 100, 5}}},
        VoteCase{"beyond_the_margin_is_outside", 0, 0.2, {{1, 1, 100, 100, 5}, {-20, 41, 20, 20, 4}},
                 {{1, 1, 100, 100, 5}, {-20, 41, 20, 20, 4}}},
        // Two faces of two votes each lying within each other's margin (not
        // similar: 18 > 0.2 x (100 + 50) / 2 = 15) drop each other, as in OpenCV.
        VoteCase{"weak_faces_inside_each_other_both_go", 1, 0.2, {{1, 1, 100, 50, 2}, {19, 1, 100, 50, 2}}, {}},
        VoteCase{"no_windows", 0, 0.2, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(NeighbourVote, RefusesParametersOutsideTheirRange) {
  std::vector<Detection> faces{{1, 1, 1, 1, 1}};
  const auto some = windows({{1, 1, 20, 20, 4}});
  for (const NeighbourVote& bad : {NeighbourVote{-1, 0.2}, NeighbourVote{2, -0.1}, NeighbourVote{2, 1.5},
                                   NeighbourVote{2, std::nan("")}}) {
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(groupByNeighbours(some, bad, faces));
  }
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_TRUE(groupByNeighbours(some, NeighbourVote{3, 1.0}, faces));
  EXPECT_EQ(faces.size(), 2u);  // appended to what the list held
}

// A face of 40 pixels at (101, 101) with 8 votes and one small group of
// windows near it: the second box rule drops the small one only when it is
// at most half as wide, has fewer votes and has its centre within the face
// widened by half its size. Every small box here reaches past the face
// widened by eps, so OpenCV's nested-face step keeps it.
TEST(NeighbourVote, SecondBoxRuleDropsOnlySmallWeakerBoxesOnOrBesideAFace) {
  struct Case {
    const char* name;
    std::vector<int> small;  // x, y, width, height, times
    double maxSizeRatio;
    bool dropped;
  };
  const Case cases[] = {
      {"across the face's right edge", {137, 115, 16, 16, 4}, 0.5, true},
      {"beside it, centre within half a face", {150, 110, 16, 16, 4}, 0.5, true},
      {"below it, centre within half a face", {115, 150, 16, 16, 4}, 0.5, true},
      {"centre beyond half a face", {160, 110, 16, 16, 4}, 0.5, false},
      {"more than half as wide", {150, 110, 21, 21, 4}, 0.5, false},
      {"as many votes as the face", {150, 110, 16, 16, 8}, 0.5, false},
      {"the rule off", {150, 110, 16, 16, 4}, 0.0, false},
  };
  const std::vector<int> face = {101, 101, 40, 40, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NeighbourVote rule{3, 0.2};
    rule.secondBox.maxSizeRatio = c.maxSizeRatio;
    std::vector<Detection> faces;
    ASSERT_TRUE(groupByNeighbours(windows({face, c.small}), rule, faces));
    Boxes expected = {face};
    if (!c.dropped) expected.push_back(c.small);
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return std::tie(a[1], a[0]) < std::tie(b[1], b[0]);
    });
    EXPECT_EQ(asBoxes(faces), expected);
  }
  NeighbourVote outOfRange{3, 0.2};
  outOfRange.secondBox.maxSizeRatio = 1.5;
  EXPECT_FALSE(outOfRange.valid());
}

// Windows at the far ends of the int range group without overflow (the
// sanitizer build checks); their means saturate as OpenCV's do.
TEST(NeighbourVote, GroupsWindowsAtTheEndsOfTheIntRange) {
  const Boxes far = {{INT_MAX - 30, INT_MAX - 30, 20, 20, 3}, {INT_MIN + 1, INT_MIN + 1, 20, 20, 3},
                     {1, 1, INT_MAX, INT_MAX, 3}};
  const Boxes faces = vote(far, 2);
  ASSERT_EQ(faces.size(), 3u);
  for (const auto& face : faces) EXPECT_EQ(face[4], 3);
  EXPECT_EQ(faces[0], (std::vector<int>{INT_MIN + 1, INT_MIN + 1, 20, 20, 3}));
  EXPECT_EQ(faces[2], (std::vector<int>{INT_MAX, INT_MAX, 20, 20, 3}));
}

// OpenCV's grouping written the plain way: every pair compared, classes by
// transitive closure, means and nested faces as in the kernel's rule.
Boxes plainVote(const std::vector<Rectangle>& in, int minNeighbours, double eps) {
  const size_t n = in.size();
  std::vector<size_t> label(n);
  std::iota(label.begin(), label.end(), size_t{0});
  auto root = [&](size_t i) {
    while (label[i] != i) i = label[i];
    return i;
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      const Rectangle &a = in[i], &b = in[j];
      const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
      if (std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
          std::abs(a.x + a.width - b.x - b.width) <= delta && std::abs(a.y + a.height - b.y - b.height) <= delta)
        label[root(j)] = root(i);
    }
  std::vector<std::vector<long long>> sums(n, std::vector<long long>(5, 0));
  for (size_t i = 0; i < n; ++i) {
    auto& s = sums[root(i)];
    s[0] += in[i].x - 1;
    s[1] += in[i].y - 1;
    s[2] += in[i].width;
    s[3] += in[i].height;
    s[4] += 1;
  }
  Boxes groups;
  for (const auto& s : sums) {
    if (s[4] <= minNeighbours) continue;
    const float k = 1.f / static_cast<float>(s[4]);
    std::vector<int> box;
    for (int c = 0; c < 4; ++c) box.push_back(static_cast<int>(std::lrint(static_cast<float>(s[c]) * k)));
    box.push_back(static_cast<int>(s[4]));
    groups.push_back(box);
  }
  Boxes kept;
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& r1 = groups[i];
    bool inside = false;
    for (size_t j = 0; j < groups.size() && !inside; ++j) {
      const auto& r2 = groups[j];
      const int dx = static_cast<int>(std::lrint(r2[2] * eps)), dy = static_cast<int>(std::lrint(r2[3] * eps));
      inside = j != i && r1[0] >= r2[0] - dx && r1[1] >= r2[1] - dy && r1[0] + r1[2] <= r2[0] + r2[2] + dx &&
               r1[1] + r1[3] <= r2[1] + r2[3] + dy && (r2[4] > std::max(3, r1[4]) || r1[4] < 3);
    }
    if (!inside) kept.push_back({r1[0] + 1, r1[1] + 1, r1[2], r1[3], r1[4]});
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return std::tie(a[1], a[0], a[3], a[2], a[4]) < std::tie(b[1], b[0], b[3], b[2], b[4]);
  });
  return kept;
}

// Clusters of windows around random faces of random sizes and shapes, with
// stray windows between them, as a scan gives.
std::vector<Rectangle> crowd(std::mt19937& random, int faces, int windowsPerFace) {
  std::vector<Rectangle> out;
  std::uniform_int_distribution<int> place(-50, 600), side(8, 160), jitter(-100, 100);
  for (int f = 0; f < faces; ++f) {
    const int x = place(random), y = place(random), w = side(random), h = std::max(4, w + jitter(random) / 4);
    for (int k = 0; k < windowsPerFace; ++k) {
      const double spread = 0.15 * w;
      out.emplace_back(x + static_cast<int>(spread * jitter(random) / 100), y + static_cast<int>(spread * jitter(random) / 100),
                       std::max(1, w + static_cast<int>(spread * jitter(random) / 100)),
                       std::max(1, h + static_cast<int>(spread * jitter(random) / 100)));
    }
  }
  return out;
}

TEST(NeighbourVote, MatchesEveryPairComparedOnRandomCrowds) {
  std::mt19937 random(7);
  int facesSeen = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const auto accepted = crowd(random, 1 + trial % 30, 1 + trial % 9);
    const double eps = std::vector<double>{0.0, 0.05, 0.2, 0.35, 0.5, 1.0}[trial % 6];
    const int minNeighbours = trial % 5;
    std::vector<Detection> faces;
    ASSERT_TRUE(groupByNeighbours(accepted, {minNeighbours, eps}, faces));
    EXPECT_EQ(asBoxes(faces), plainVote(accepted, minNeighbours, eps)) << "trial " << trial;
    facesSeen += static_cast<int>(faces.size());
  }
  EXPECT_GT(facesSeen, 100);
}

TEST(NeighbourVote, OrderOfTheWindowsChangesNothing) {
  std::mt19937 random(11);
  auto accepted = crowd(random, 25, 6);
  std::vector<Detection> first;
  ASSERT_TRUE(groupByNeighbours(accepted, {2, 0.2}, first));
  ASSERT_GT(first.size(), 5u);
  for (int shuffle = 0; shuffle < 10; ++shuffle) {
    std::shuffle(accepted.begin(), accepted.end(), random);
    std::vector<Detection> again;
    ASSERT_TRUE(groupByNeighbours(accepted, {2, 0.2}, again));
    EXPECT_EQ(asBoxes(again), asBoxes(first));
  }
}

// A large input: 1,000 faces of 100 windows each, far apart, at many sizes.
// Every pair compared would take 5 x 10^9 comparisons; the vote looks only at
// near neighbours.
TEST(NeighbourVote, GroupsAHundredThousandWindows) {
  std::vector<Rectangle> accepted;
  Boxes expected;
  for (int f = 0; f < 1000; ++f) {
    const int side = 20 + 4 * (f % 40);
    const int x = 1 + (f % 40) * 400, y = 1 + (f / 40) * 400;
    for (int k = 0; k < 100; ++k) accepted.emplace_back(x + k % 3, y + (k / 3) % 3, side + k % 2, side);
    expected.push_back({x + 1, y + 1, side, side, 100});
  }
  std::vector<Detection> faces;
  ASSERT_TRUE(groupByNeighbours(accepted, {3, 0.2}, faces));
  // Picture x: mean of 0, 1, 2 (34, 33, 33 times) is 0.99 -> 1; width 0.5 -> 0 more.
  EXPECT_EQ(asBoxes(faces), expected);
}

TEST(TouchingGrouping, ScoresCountTheWindowsOfEachGroupAndKeepTheBoxes) {
  const Boxes cases[] = {{{1, 1, 20, 20}, {21, 1, 20, 20}, {100, 100, 10, 10}},
                         {{1, 1, 10, 10}, {11, 1, 10, 10}, {16, 1, 10, 10}, {40, 40, 5, 5}, {44, 44, 5, 5}},
                         {}};
  for (const Boxes& c : cases) {
    auto forRectangles = windows(c);
    auto forDetections = windows(c);
    std::vector<Rectangle> rectangles;
    std::vector<Detection> detections;
    groupRectangles(forRectangles, rectangles);
    groupTouching(forDetections, detections);
    ASSERT_EQ(detections.size(), rectangles.size());
    int total = 0;
    for (size_t i = 0; i < rectangles.size(); ++i) {
      EXPECT_EQ(std::vector<int>({detections[i].x, detections[i].y, detections[i].width, detections[i].height}),
                std::vector<int>({rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height}));
      total += detections[i].score;
    }
    EXPECT_EQ(total, static_cast<int>(c.size()));
  }
  std::vector<Rectangle> three = windows({{1, 1, 10, 10}, {11, 1, 10, 10}, {16, 1, 10, 10}, {40, 40, 5, 5}});
  std::vector<Detection> faces;
  groupTouching(three, faces);
  EXPECT_EQ(asBoxes(faces), (Boxes{{11, 1, 10, 10, 3}, {40, 40, 5, 5, 1}}));
}

}  // namespace
