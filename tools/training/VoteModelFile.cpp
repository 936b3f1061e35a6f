#include "vistamorra/training/VoteModelFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace training {

namespace {

MOLBRIC::ModelStump modelStumpOf(const Stump& stump) {
  MOLBRIC::ModelStump out;
  // r0 fills rectangle 0 and r1 rectangle 1, each as x, y, width, height.
  const WeightedRectangle* boxes[2] = {&stump.r0, &stump.r1};
  for (int r = 0; r < 2; ++r) {
    out.rectangles[r][0] = boxes[r]->x;
    out.rectangles[r][1] = boxes[r]->y;
    out.rectangles[r][2] = boxes[r]->width;
    out.rectangles[r][3] = boxes[r]->height;
    out.weights[r] = boxes[r]->weight;
  }
  out.threshold = stump.threshold;
  out.alpha = stump.alpha;
  out.polarity = stump.polarity;
  return out;
}

// Compares the numbers exactly, without tolerance, so a stump that was rounded on its way through
// a file counts as a different one.
bool sameStump(const Stump& a, const Stump& b) {
  auto same = [](const WeightedRectangle& p, const WeightedRectangle& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height && p.weight == q.weight;
  };
  return same(a.r0, b.r0) && same(a.r1, b.r1) && a.threshold == b.threshold && a.alpha == b.alpha &&
         a.polarity == b.polarity;
}

std::string modelText(const MOLBRIC::VoteModel& model) {
  std::ostringstream text;
  MOLBRIC::writeVoteModel(text, model);
  return text.str();
}

}  // namespace

MOLBRIC::VoteModel voteModelOf(const CascadeModel& cascade, int minNeighbours) {
  MOLBRIC::VoteModel model;
  model.windowWidth = cascade.windowWidth;
  model.windowHeight = cascade.windowHeight;
  model.minNeighbours = minNeighbours;
  for (const Stage& from : cascade.stages) {
    MOLBRIC::ModelStage stage;
    stage.threshold = from.threshold;
    for (const Stump& stump : from.stumps) stage.stumps.push_back(modelStumpOf(stump));
    model.stages.push_back(std::move(stage));
  }
  return model;
}

// Accepts distilled only if each stage starts with the cascade's own stumps; thresholds may differ
// and are not compared. The result is all of distilled, and out stays untouched on failure.
bool voteModelFromDistilled(const CascadeModel& cascade, const CascadeModel& distilled, int minNeighbours,
                            MOLBRIC::VoteModel& out, std::string& why) {
  if (distilled.stages.size() != cascade.stages.size() || distilled.windowWidth != cascade.windowWidth ||
      distilled.windowHeight != cascade.windowHeight) {
    why = "the two cascades differ in their stages or base window";
    return false;
  }
  for (size_t s = 0; s < cascade.stages.size(); ++s) {
    const std::vector<Stump>& own = cascade.stages[s].stumps;
    const std::vector<Stump>& more = distilled.stages[s].stumps;
    // The size must be tested first, since std::equal reads as many stumps from more as own has.
    if (more.size() < own.size() || !std::equal(own.begin(), own.end(), more.begin(), sameStump)) {
      why = "stage " + std::to_string(s + 1) + " does not begin with the cascade's own stumps";
      return false;
    }
  }
  out = voteModelOf(distilled, minNeighbours);
  return true;
}

bool appendVoteStages(MOLBRIC::VoteModel& model, const MOLBRIC::VoteModel& more, std::string& why) {
  if (more.windowWidth != model.windowWidth || more.windowHeight != model.windowHeight) {
    why = "the stages are for a " + std::to_string(more.windowWidth) + " x " + std::to_string(more.windowHeight) +
          " window, the model's window is " + std::to_string(model.windowWidth) + " x " +
          std::to_string(model.windowHeight);
    return false;
  }
  size_t stumps = 0;
  for (const MOLBRIC::ModelStage& stage : model.stages) stumps += stage.stumps.size();
  for (const MOLBRIC::ModelStage& stage : more.stages) stumps += stage.stumps.size();
  // Totals equal to the limits are still allowed. Testing before the insert leaves the model whole
  // when it returns false.
  if (model.stages.size() + more.stages.size() > static_cast<size_t>(MOLBRIC::kMaxVoteModelStages) ||
      stumps > static_cast<size_t>(MOLBRIC::kMaxVoteModelStumps)) {
    why = "the model would hold more stages or stumps than a vote model may";
    return false;
  }
  model.stages.insert(model.stages.end(), more.stages.begin(), more.stages.end());
  return true;
}

// Bare stages carry no window size, so the caller gives it; the neighbour count starts at 3 and
// can be changed with calibrateVoteModel.
MOLBRIC::VoteModel stagesModelOf(const std::vector<Stage>& stages, int windowWidth, int windowHeight) {
  CascadeModel cascade;
  cascade.windowWidth = windowWidth;
  cascade.windowHeight = windowHeight;
  cascade.stages = stages;
  return voteModelOf(cascade, 3);
}

void calibrateVoteModel(MOLBRIC::VoteModel& model, double offset, int minNeighbours, size_t last) {
  const size_t first = model.stages.size() - std::min(last, model.stages.size());
  for (size_t s = first; s < model.stages.size(); ++s) model.stages[s].threshold += offset;
  model.minNeighbours = minNeighbours;
}

// Reads the file back and compares the two texts, which catches any value that does not survive
// writing and reading. By then the new file is already in place, so false does not mean that the
// old one is still there.
bool writeVoteModelFile(const MOLBRIC::VoteModel& model, const std::string& path, std::string& why) {
  const std::string text = modelText(model);
  if (!replaceFileWith(path, text, why)) return false;
  MOLBRIC::VoteModel back;
  if (!MOLBRIC::readVoteModel(path, back, why)) return false;
  if (modelText(back) != text) {
    why = path + ": does not read back as the model written";
    return false;
  }
  return true;
}

// The first word decides the format, and anything but the vote model's name is read as a cascade.
// A cascade read this way gets 3 as its neighbour count.
bool readVoteModelOrCascade(const std::string& path, MOLBRIC::VoteModel& out, std::string& why) {
  std::ifstream probe(path);
  std::string first;
  probe >> first;
  if (first == MOLBRIC::kVoteModelName) return MOLBRIC::readVoteModel(path, out, why);
  CascadeModel cascade;
  if (!readCascadeFile(path, cascade, why)) return false;
  out = voteModelOf(cascade, 3);
  return true;
}

}  // namespace training
