#ifndef VISTAMORRA_FILEACCESS_H
#define VISTAMORRA_FILEACCESS_H

// Files on disk named by their bytes (a name need not be UTF-8), with the
// system's own reason when something fails. Errors are phrased to follow
// the file's name: "cannot be written: No space left on device".

#include <pthread.h>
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

// Temporary files being written, so that a signal that ends the process
// takes them away too. A name is added only once the file was made by its
// caller (never a file someone else had), and taken out once it is renamed
// or removed. False when too many are being written at once: the file is
// then written unprotected.
// The signals that end the process and take the live temporary files along.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the ending signals while a temporary file is made and entered as
// live, so that none is left between the two.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : kEndingSignals) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous;
};

bool addLiveTemporaryFile(const std::string& path);
void removeLiveTemporaryFile(const std::string& path);
// Unlinks every live temporary file. Async-signal-safe: for a handler of
// SIGINT or SIGTERM, which then lets the signal end the process.
void unlinkLiveTemporaryFiles();

#endif
