#ifndef VISTAMORRA_TRAINING_VOTEMODELFILE_H
#define VISTAMORRA_TRAINING_VOTEMODELFILE_H

// The tools' side of the neighbour vote's model files (format and reader in
// the kernel's VoteModel.h): making a model from cascades, calibrating it,
// and writing it so that it reads back through the kernel's reader.

#include <string>

#include "vistamorra/training/CascadeModel.h"
#include "VoteModel.h"

namespace training {

// The vote model of a cascade's own stages, thresholds as they are, for the
// vote's scan (resampled and mirrored), with minNeighbours.
MOLBRIC::VoteModel voteModelOf(const CascadeModel& cascade, int minNeighbours);

// The vote model of `distilled`'s stages (each must begin with exactly the
// cascade's stumps of that stage, followed by two-rectangle stumps of its
// own) and its stage thresholds. False with why when they do not fit.
bool voteModelFromDistilled(const CascadeModel& cascade, const CascadeModel& distilled, int minNeighbours,
                            MOLBRIC::VoteModel& out, std::string& why);

// Moves the stage thresholds of the last `last` stages (by default every
// one) by offset (the same addition the scan makes with a stage offset, so
// the model scans as the sweep did) and sets minNeighbours. The first
// stages judge most windows: left as they are, the scan's time stays.
void calibrateVoteModel(MOLBRIC::VoteModel& model, double offset, int minNeighbours,
                        size_t last = static_cast<size_t>(-1));

// Writes the model beside the target and renames it, then reads it back
// through the kernel's reader and checks it is the same model. False with why.
bool writeVoteModelFile(const MOLBRIC::VoteModel& model, const std::string& path, std::string& why);

// Appends `more`'s stages after the model's own, thresholds as they are
// (a stages file is an ordinary vote model file: its scan and min-neighbours
// are not used). False with why when the base windows differ or the stages
// would pass the format's bounds; model is untouched then.
bool appendVoteStages(MOLBRIC::VoteModel& model, const MOLBRIC::VoteModel& more, std::string& why);

// The vote model of stages trained for a base window, with no scan of their
// own to speak of: what a stages file holds.
MOLBRIC::VoteModel stagesModelOf(const std::vector<Stage>& stages, int windowWidth, int windowHeight);

// A vote model file, or a cascade file taken as the vote model of its own
// stages (3 neighbours).
bool readVoteModelOrCascade(const std::string& path, MOLBRIC::VoteModel& out, std::string& why);

}  // namespace training

#endif
