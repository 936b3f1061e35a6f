#ifndef VISTAMORRA_CLI_NEWFILES_H
#define VISTAMORRA_CLI_NEWFILES_H

#include <string>

#include "Picture.h"

// Copies a run writes appear under their name only as new files: the
// picture is written whole to a temporary name beside the target, made
// exclusively, and then moved to the target only if no file of that name
// exists by then (a rename that refuses to replace, else a hard link), so a
// file the run did not write is never replaced, however the list goes on.
// With replaceExisting, the move replaces what is there.
//
// Temporary names end in ".vistamorra-tmp.PID.N.EXT"; while written they
// are live temporary files, unlinked when a signal ends the run.
bool writeNewPicture(const Picture& picture, const std::string& target, bool replaceExisting, std::string& reason);

// Whether a file name is one of the temporary names a save writes (ours
// above, or the platform's "NAME.PID.N.HEX.tmp"); a search skips them.
bool isTemporaryName(const std::string& name);

// Signals that end the run (SIGINT, SIGTERM, SIGHUP) first unlink the live
// temporary files, then end it as the signal would have.
void removeTemporaryFilesOnSignals();

#endif
