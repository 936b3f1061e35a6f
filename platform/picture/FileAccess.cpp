#include "vistamorra/picture/FileAccess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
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

// The live temporary files. A slot is free (0), being filled or emptied
// (1), or holds a name a signal handler may unlink (2); the handler reads
// only slots that hold a name, with no lock and no allocation.
constexpr int kLiveSlots = 1100;  // more than any number of writing threads
struct LiveSlot {
  std::atomic<int> state{0};
  char name[PATH_MAX];
};
LiveSlot liveSlots[kLiveSlots];

}  // namespace

bool addLiveTemporaryFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  for (LiveSlot& slot : liveSlots) {
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    path.copy(slot.name, path.size());
    slot.name[path.size()] = '\0';
    slot.state.store(2);
    return true;
  }
  return false;
}

void removeLiveTemporaryFile(const std::string& path) {
  for (LiveSlot& slot : liveSlots) {
    if (slot.state.load() != 2 || path != slot.name) continue;
    int live = 2;
    if (!slot.state.compare_exchange_strong(live, 1)) continue;
    slot.state.store(0);
    return;
  }
}

void unlinkLiveTemporaryFiles() {
  for (LiveSlot& slot : liveSlots)
    if (slot.state.load() == 2) ::unlink(slot.name);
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
  std::optional<SignalsHeld> held(std::in_place);
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    error = "cannot be written: " + systemReason(errno);
    return false;
  }
  const bool live = addLiveTemporaryFile(temporary);
  held.reset();
  int failure = 0;
  if (replacing && ::fchmod(file.get(), existing.st_mode & 07777) != 0) failure = errno;
  if (failure == 0) writeAll(file.get(), static_cast<const char*>(bytes), size, failure);
  if (failure == 0 && ::fsync(file.get()) != 0) failure = errno;
  if (file.close() != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temporary.c_str());
  if (live) removeLiveTemporaryFile(temporary);
  if (failure != 0) {
    error = "cannot be written: " + systemReason(failure);
    return false;
  }
  return true;
}
