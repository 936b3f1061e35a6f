#ifndef VISTAMORRA_TIFFMESSAGES_H
#define VISTAMORRA_TIFFMESSAGES_H

// Private to the platform library. The TIFF library that Qt's TIFF reader
// uses prints its warnings and errors on standard error; a batch over many
// pictures wants one line of ours per bad file instead.

#include <string>

namespace pictureio {

// From the first call on, the TIFF library's messages in this process are
// kept, per thread, instead of printed. Safe to call from any thread.
void keepTiffMessagesOffStandardError();

// The last error the TIFF library reported on this thread since the last
// call, or empty; the kept text is cleared.
std::string takeTiffError();

}  // namespace pictureio

#endif
