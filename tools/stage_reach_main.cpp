// How far the vote's stages carry the windows around each labelled face:
// for every face, the number of windows near it (centre inside the face
// box, width 0.5 to 2 times the box's) that pass the first 1, 2, ... stages
// of the vote model, on the vote's upright scan (levels and mirror images,
// no margin, no turned pictures), and the spread of their grey values.
//
// vistamorra-stage-reach VOTE_MODEL --faces LIST... [--root DIR]
//
// One line per face: picture, face number, box, the scan's windows near it,
// then "n1 n2 ... nS" (windows near it passing the first k stages), the
// stage at which fewer than min-neighbours + 1 are left ("lost at k", or
// "kept" when enough pass them all), and the median
// standard deviation of the picture's equalised grey values (in grey levels)
// under the near windows that pass the first stage.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ScanGeometry.h"
#include "VoteModel.h"
#include "VoteScan.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"
#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

using training::Box;
using training::LabelledPicture;

bool near(const MOLBRIC::Rectangle& window, const Box& face) {
  const double cx = window.x - 1 + window.width / 2.0, cy = window.y - 1 + window.height / 2.0;
  return cx >= face.x && cx < face.x + face.width && cy >= face.y && cy < face.y + face.height &&
         window.width >= 0.5 * face.width && window.width <= 2.0 * face.width;
}

// The standard deviation of the grey values under a window, in the picture.
double windowSpread(const MOLBRIC::GreyPlane<uint8_t>& plane, const MOLBRIC::Rectangle& w) {
  double s = 0, q = 0;
  long long n = 0;
  for (int y = std::max(0, w.y - 1); y < std::min(plane.height, w.y - 1 + w.height); ++y)
    for (int x = std::max(0, w.x - 1); x < std::min(plane.width, w.x - 1 + w.width); ++x) {
      const double v = plane.pixels[static_cast<size_t>(y) * plane.stride + x];
      s += v;
      q += v * v;
      ++n;
    }
  if (n == 0) return 0;
  const double mean = s / n;
  return std::sqrt(std::max(0.0, q / n - mean * mean));
}

const char* const kHelp =
    "usage: vistamorra-stage-reach VOTE_MODEL --faces LIST... [--root DIR]\n"
    "\n"
    "For each labelled face, the windows near it that pass the first 1, 2, ...\n"
    "stages of the vote model on the upright vote scan, the stage where fewer\n"
    "than min-neighbours + 1 are left, and the median grey spread of the near\n"
    "windows that pass the first stage.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  if (!args.unknown({"faces", "root"}).empty() || args.operands().size() != 1 || !args.has("faces")) {
    std::fprintf(stderr, "usage: %s VOTE_MODEL --faces LIST... [--root DIR]\n", argv[0]);
    return 2;
  }
  std::string why = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}});
  if (why.empty()) why = training::inputFileProblem(args.operands()[0], MOLBRIC::kMaxVoteModelBytes);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  MOLBRIC::VoteModel model;
  if (!MOLBRIC::readVoteModel(args.operands()[0], model, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  std::vector<LabelledPicture> pictures;
  if (!training::readListedPictures(args, pictures, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  const int stageCount = static_cast<int>(model.stages.size());
  std::vector<MOLBRIC::VoteLaneModel> prefixes;
  for (int k = 1; k <= stageCount; ++k)
    prefixes.push_back(MOLBRIC::makeVoteLaneModel(
        std::vector<MOLBRIC::ModelStage>(model.stages.begin(), model.stages.begin() + k), model.windowWidth,
        model.windowHeight, 0.0));
  for (const LabelledPicture& labelled : pictures) {
    Picture picture;
    if (picture.load(labelled.path) < 0) {
      std::fprintf(stderr, "%s: %s\n", labelled.path.c_str(), picture.errorString().c_str());
      return 1;
    }
    std::vector<unsigned char> raster;
    if (!makeGreyRaster(picture, raster)) {
      std::fprintf(stderr, "%s: cannot be made grey\n", labelled.path.c_str());
      return 1;
    }
    const int width = picture.width(), height = picture.height();
    MOLBRIC::equaliseRaster(raster.data(), width, height);
    const size_t stride = static_cast<size_t>(width) + 1;
    const MOLBRIC::GreyPlane<uint8_t> plane{raster.data() + stride + 1, width, height, stride};
    const std::vector<MOLBRIC::PyramidLevel> levels =
        MOLBRIC::pyramidLevels(width, height, model.windowWidth, model.windowHeight);
    // Every window of the scan: a first stage that accepts all.
    std::vector<MOLBRIC::ModelStage> none{model.stages[0]};
    none[0].threshold = -1e30;
    std::vector<std::vector<MOLBRIC::Rectangle>> passing(stageCount + 1);
    MOLBRIC::scanVoteLevels(MOLBRIC::makeVoteLaneModel(none, model.windowWidth, model.windowHeight, 0.0), plane,
                            levels, 0.0, 1, MOLBRIC::VoteLanes::Fastest, passing[0]);
    for (int k = 1; k <= stageCount; ++k)
      MOLBRIC::scanVoteLevels(prefixes[k - 1], plane, levels, 0.0, 1, MOLBRIC::VoteLanes::Fastest, passing[k]);
    const std::string name = std::filesystem::path(labelled.path).filename().string();
    for (size_t f = 0; f < labelled.faces.size(); ++f) {
      const Box& face = labelled.faces[f];
      std::printf("%s %zu %d,%d,%d,%d", name.c_str(), f + 1, face.x, face.y, face.width, face.height);
      int lostAt = 0;
      std::vector<double> spreads;
      for (int k = 0; k <= stageCount; ++k) {
        int count = 0;
        for (const MOLBRIC::Rectangle& w : passing[k])
          if (near(w, face)) {
            ++count;
            if (k == 1) spreads.push_back(windowSpread(plane, w));
          }
        std::printf(" %d", count);
        if (k > 0 && !lostAt && count <= model.minNeighbours) lostAt = k;
      }
      std::sort(spreads.begin(), spreads.end());
      const double medianSpread = spreads.empty() ? 0.0 : spreads[spreads.size() / 2];
      if (lostAt)
        std::printf(" lost at %d spread %.1f\n", lostAt, medianSpread);
      else
        std::printf(" kept spread %.1f\n", medianSpread);
    }
  }
  return 0;
}
