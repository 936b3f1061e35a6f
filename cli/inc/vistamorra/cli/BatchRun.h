#ifndef VISTAMORRA_CLI_BATCHRUN_H
#define VISTAMORRA_CLI_BATCHRUN_H

#include <iosfwd>

#include "vistamorra/cli/Options.h"

// Runs the finders over the pictures as their paths arrive and writes the
// results to out in input order, messages to err. Returns the exit status: 0,
// or 1 when anything failed. showProgress: a running count on err.
int runBatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err, bool showProgress);

// Prints the standard finders with their numbers and names.
int listFinders(std::ostream& out, std::ostream& err);

#endif
