#ifndef MOLBRIC_VOTEMODEL_H
#define MOLBRIC_VOTEMODEL_H

// The neighbour vote's model: a file of its own beside the cascade file it
// was made from, holding everything the vote scans and groups with. A text
// file of one record per line, words separated by spaces:
//
//   vistamorra-vote-model 1                    name and version, always first
//   note FREE TEXT                             any number, straight after it
//   window 20 20                               base window width and height
//   scan resampled-mirrored-pyramid            or: ladder
//   min-neighbours 3                           0 to 1000
//   stages 22                                  1 to 10000
//   stage 1 0.82274770736694336 12             number, threshold, stump count
//   stump 4 11 12 8 -1 4 15 12 4 2 1.66 0.04 0 (x y w h weight) twice,
//   ...                                        threshold, alpha, polarity
//   check gradients 32 8 9 1 0.5 -1.2          version 2 only: the face check's
//   weights 324 0.013 -0.2 ...                 side, cell, bins, margin,
//   end                                        threshold and bias; its weights
//
// Version 1 files hold no check; version 2 files hold one (FaceCheck.h),
// its weights as many as its descriptor has values.
//
// Stages come in order from 1, each followed by exactly its stumps, in the
// order their votes are added; a stage's threshold is the one the vote
// compares against (the calibration's offset is already in it). Every
// rectangle lies inside the window. Numbers are written with enough digits to
// read back as the same double. Anything else (a misspelt word, a word too
// many or too few, a number that is not one or is out of range, a stage
// twice, missing or out of order, a rectangle outside the window, a version
// this reader does not know, a file that ends before "end" or goes on after
// it) refuses the whole file with the file's name, the line and the reason.

#include <iosfwd>
#include <string>
#include <vector>

#include "FaceCheck.h"
#include "ModelStages.h"
#include "ScanRequest.h"

namespace MOLBRIC {

inline constexpr const char* kVoteModelName = "vistamorra-vote-model";
// The newest version; version 1 (no face check) is read as well.
inline constexpr int kVoteModelVersion = 2;
// Bounds well above any real model; a file beyond them is not one.
inline constexpr int kMaxVoteModelStages = 10000;
inline constexpr int kMaxVoteModelStumps = 1000000;
inline constexpr long long kMaxVoteModelBytes = 64LL << 20;

struct VoteModel {
  std::vector<std::string> notes;  // provenance, one line each
  int windowWidth = 0;
  int windowHeight = 0;
  // The scan the model was calibrated for.
  ScanPlaces places = ScanPlaces::ResampledPyramid;
  bool mirror = true;
  int minNeighbours = 3;
  std::vector<ModelStage> stages;
  FaceCheck check;  // off in a version 1 file
};

// The model file beside a cascade file: its name with ".xml" (or nothing)
// replaced by ".vote".
std::string voteModelPathFor(const std::string& cascadePath);

// Reads a whole model file. False with "FILE:LINE: reason" (or "FILE:
// reason" when it cannot be read at all) and out untouched when the file is
// not a well-formed model.
bool readVoteModel(const std::string& path, VoteModel& out, std::string& why);
// The same for text already in memory; `name` stands for the file in reasons.
bool parseVoteModel(const std::string& text, const std::string& name, VoteModel& out, std::string& why);

// Writes the model in the format above, as version 1 when it has no check.
// Notes must be single lines.
void writeVoteModel(std::ostream& out, const VoteModel& model);

}  // namespace MOLBRIC

#endif
