/*
 * Replaces the TIFF library's process-wide message handlers: warnings are dropped, and a thread's
 * latest error waits in a thread-local string until takeTiffError empties it.
 */
#include "TiffMessages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace pictureio {
namespace {

thread_local std::string lastTiffError;

void keepError(const char* /*module*/, const char* format, va_list arguments) {
  char text[512];
  // Text beyond 511 characters is cut, and a new error overwrites the last.
  std::vsnprintf(text, sizeof text, format, arguments);
  lastTiffError = text;
}

void dropWarning(const char* /*module*/, const char* /*format*/, va_list /*arguments*/) {}

}  // namespace

void keepTiffMessagesOffStandardError() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    TIFFSetErrorHandler(keepError);
    TIFFSetWarningHandler(dropWarning);
  });
}

std::string takeTiffError() {
  std::string error;
  error.swap(lastTiffError);
  return error;
}

}  // namespace pictureio
