#include "vistamorra/picture/FileAccess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

std::string systemReason(int errnoValue) { return std::generic_category().message(errnoValue); }

namespace {

constexpr const char* kNotRegular = "is not a regular file";

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, for the caller to learn whether the last writes failed.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool readAll(int fd, int64_t size, std::string& out, std::string& error) {
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd, &out[done], out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot be read: " + systemReason(errno);
      return false;
    }
    if (got == 0) {
      error = "cannot be read: the file became shorter while it was read";
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const char* bytes, size_t size, int& failure) {
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      failure = errno;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The file that a save replaces: a symbolic link's target, else the path.
std::string finalTarget(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  const fs::path target = fs::weakly_canonical(path, error);
  return error ? path : target.string();
}

// A name beside the target that no other save, in this process or another,
// is using at the same moment.
std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx.tmp", static_cast<long>(::getpid()), counter++,
                static_cast<unsigned long long>(ticks));
  return target + suffix;
}

// Blocks the ending signals on this thread while it makes a temporary file,
// so that the handler never runs here halfway through.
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

// The live temporary files. A slot is free, claimed while its name is
// written or emptied, being made (the file may appear at any moment), or
// live. The handler reads the slots with no lock and no allocation: it
// first says the process is ending, so that no file is made after it has
// looked, then waits for files being made on other threads (never on its
// own: making blocks the signals there), and unlinks the live ones.
enum SlotState : int { kFree, kClaimed, kBeingMade, kLive };
constexpr int kLiveSlots = 1100;  // more than any number of writing threads
struct LiveSlot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};
LiveSlot liveSlots[kLiveSlots];
std::atomic<bool> ending{false};

LiveSlot* claimSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return nullptr;
  for (LiveSlot& slot : liveSlots) {
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kClaimed)) continue;
    path.copy(slot.name, path.size());
    slot.name[path.size()] = '\0';
    return &slot;
  }
  return nullptr;
}

int createExclusively(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  error = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace

int createLiveTemporaryFile(const std::string& path, int& error) {
  SignalsHeld held;
  LiveSlot* slot = claimSlot(path);
  if (slot == nullptr) return createExclusively(path, error);
  slot->state.store(kBeingMade);
  if (ending.load()) {
    // A handler on another thread has looked already: make nothing it would
    // leave behind, and wait for the signal to end the process.
    slot->state.store(kFree);
    for (;;) ::pause();
  }
  const int fd = createExclusively(path, error);
  slot->state.store(fd >= 0 ? kLive : kFree);
  return fd;
}

void removeLiveTemporaryFile(const std::string& path) {
  for (LiveSlot& slot : liveSlots) {
    if (slot.state.load() != kLive || path != slot.name) continue;
    int live = kLive;
    if (!slot.state.compare_exchange_strong(live, kClaimed)) continue;
    slot.state.store(kFree);
    return;
  }
}

void unlinkLiveTemporaryFiles() {
  ending.store(true);
  for (LiveSlot& slot : liveSlots) {
    while (slot.state.load() == kBeingMade) {
    }
    if (slot.state.load() == kLive) ::unlink(slot.name);
  }
}

FileBytes::~FileBytes() {
  if (mapped_) ::munmap(mapped_, static_cast<size_t>(size_));
}

bool FileBytes::open(const std::string& path, std::string& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error = "cannot be opened: " + systemReason(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = kNotRegular;
    return false;
  }
  // Non-blocking, and checked again once open: the name may have been given
  // to a FIFO between the two looks.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    error = "cannot be opened: " + systemReason(errno);
    return false;
  }
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = kNotRegular;
    return false;
  }
  size_ = status.st_size;
  if (size_ == 0) return true;
  void* mapped = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapped != MAP_FAILED) {
    mapped_ = mapped;
    data_ = static_cast<const uint8_t*>(mapped);
    return true;
  }
  if (!readAll(file.get(), size_, copy_, error)) return false;
  data_ = reinterpret_cast<const uint8_t*>(copy_.data());
  return true;
}

bool replaceFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
  const std::string target = finalTarget(path);
  struct stat existing {};
  const bool replacing = ::stat(target.c_str(), &existing) == 0;
  if (replacing && !S_ISREG(existing.st_mode)) {
    error = "cannot be written: it " + std::string(kNotRegular);
    return false;
  }
  const std::string temporary = temporaryNameFor(target);
  int failure = 0;
  Descriptor file(createLiveTemporaryFile(temporary, failure));
  if (file.get() < 0) {
    error = "cannot be written: " + systemReason(failure);
    return false;
  }
  if (replacing && ::fchmod(file.get(), existing.st_mode & 07777) != 0) failure = errno;
  if (failure == 0) writeAll(file.get(), static_cast<const char*>(bytes), size, failure);
  if (failure == 0 && ::fsync(file.get()) != 0) failure = errno;
  if (file.close() != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temporary.c_str());
  removeLiveTemporaryFile(temporary);
  if (failure != 0) {
    error = "cannot be written: " + systemReason(failure);
    return false;
  }
  return true;
}
