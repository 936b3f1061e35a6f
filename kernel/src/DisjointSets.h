#ifndef MOLBRIC_DISJOINTSETS_H
#define MOLBRIC_DISJOINTSETS_H

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace MOLBRIC {

// Groups of indices joined pair by pair. A group's representative is its
// lowest index, so the groups come out in the order of their first member
// whatever order the pairs were joined in.
class DisjointSets {
 public:
  explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t{0}); }
  size_t find(size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(size_t a, size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<size_t> parent;
};

}  // namespace MOLBRIC

#endif
