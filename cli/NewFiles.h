#ifndef VISTAMORRA_CLI_NEWFILES_H
#define VISTAMORRA_CLI_NEWFILES_H

#include <functional>
#include <string>

#include "vistamorra/picture/Picture.h"

// Copies a run writes appear under their name only as new files: the
// picture is written whole to a temporary name beside the target, made
// exclusively, and then moved to the target only if no file of that name
// exists by then (a rename that refuses to replace, else a hard link), so a
// file the run did not write is never replaced, however the list goes on.
//
// Temporary names end in ".vistamorra-tmp.PID.N.EXT"; while written they
// are live temporary files, unlinked when a signal ends the run.
//
// move puts the written temporary file in place, returning 0 or an errno
// value (EEXIST: the name is taken and not to be replaced).
using MoveIntoPlace = std::function<int(const std::string& temporary, const std::string& target)>;
bool writeNewPicture(const Picture& picture, const std::string& target, const MoveIntoPlace& move,
                     std::string& reason);

// The two moves: a rename that refuses to replace (a hard link where the
// file system has no such rename), and a plain rename.
int moveWithoutReplacing(const std::string& from, const std::string& to);
int moveReplacing(const std::string& from, const std::string& to);

// Whether a file name is one of the temporary names a save writes (ours
// above, or the platform's "NAME.PID.N.HEX.tmp"); a search skips them.
bool isTemporaryName(const std::string& name);

// Signals that end the run (SIGINT, SIGTERM, SIGHUP) first unlink the live
// temporary files, then end it as the signal would have.
void removeTemporaryFilesOnSignals();

#endif
