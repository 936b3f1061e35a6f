#ifndef VISTAMORRA_FILEACCESS_H
#define VISTAMORRA_FILEACCESS_H

// Files on disk named by their bytes (a name need not be UTF-8), with the
// system's own reason when something fails. Errors are phrased to follow
// the file's name: "cannot be written: No space left on device".

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The system's words for an errno value.
std::string systemReason(int errnoValue);

// The whole content of a regular file, mapped where the system allows it.
// What is not a regular file (a folder, a FIFO, a device) is refused before
// it is opened for reading, so a FIFO without a writer never blocks.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool open(const std::string& path, std::string& error);
  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  void* mapped_ = nullptr;
  std::string copy_;
};

// Replaces the file with these bytes as a whole: they go to a temporary file
// beside it, reach the disk and are renamed over it, so a good file of that
// name is never left half-written and no temporary file stays behind. A
// symbolic link is followed to its target; an existing target that is not a
// regular file is refused. A replaced file keeps its permissions.
bool replaceFile(const std::string& path, const void* bytes, size_t size, std::string& error);

// The signals that end the process and take the live temporary files along.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Temporary files being written, so that a signal that ends the process
// takes them away too, whichever thread it lands on. The file is made here,
// exclusively (never a file someone else had), and is live from the moment
// it exists until removeLiveTemporaryFile, called once it is renamed or
// removed. Returns the open descriptor, or -1 with errno's value in error.
// When too many are being written at once the file is made unprotected.
int createLiveTemporaryFile(const std::string& path, int& error);
void removeLiveTemporaryFile(const std::string& path);
// Unlinks every live temporary file. Async-signal-safe: for a handler of
// SIGINT or SIGTERM, which then lets the signal end the process.
void unlinkLiveTemporaryFiles();

#endif
