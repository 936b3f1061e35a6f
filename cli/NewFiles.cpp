/*
 * Writes a picture under a temporary name beside its target and moves it into place only once it
 * is whole. The temporary file is registered as live from its making until its owner is destroyed,
 * so both an early return and an ending signal remove it. The same name mark serves to make
 * temporary names and to recognise them later.
 */
#include "NewFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "vistamorra/picture/FileAccess.h"
#include "vistamorra/finder/PictureFilters.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemporaryMark = ".vistamorra-tmp.";

// The cast matters: tolower is undefined for negative char values. A name without an extension
// gives an empty string.
std::string lowerExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension;
}

// The process id separates runs and the atomic counter separates threads: for "b.JPG" in process
// 812 the first name is "b.JPG.vistamorra-tmp.812.0.jpg". The extension is repeated at the end
// because writeWhole chooses the writer by it.
std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + kTemporaryMark + std::to_string(::getpid()) + "." + std::to_string(counter++) +
         lowerExtension(target);
}


// The temporary file, made exclusively and live until it is gone.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : name(temporaryNameFor(target)) {}
  ~TemporaryFile() {
    // Unlinking comes before unregistering; the other way round, a signal between the two would
    // leave the file behind.
    if (made) ::unlink(name.c_str());
    if (created) removeLiveTemporaryFile(name);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool make(std::string& reason) {
    int error = 0;
    const int fd = createLiveTemporaryFile(name, error);
    if (fd < 0) {
      reason = "cannot be written: " + systemReason(error);
      return false;
    }
    ::close(fd);
    // Set only on success, so when the name could not be made the destructor leaves whatever holds
    // it alone.
    made = created = true;
    return true;
  }
  // The file now has the target's name; only the temporary name goes.
  void movedAway() { made = false; }

  const std::string name;

 private:
  bool made = false;
  bool created = false;
};

bool writeWhole(const Picture& picture, const std::string& path, std::string& reason) {
  std::string why;
  const int written = lowerExtension(path) == ".pgm" ? writePgm(picture, path, &why) : picture.save(path);
  if (written >= 0) return true;
  if (why.empty()) why = picture.errorString();
  reason = why.empty() ? "cannot be written" : why;
  return false;
}

// Runs as a signal handler, so only async-signal-safe calls belong here. The signal is blocked
// while its handler runs; the raised one stays pending until the return, and then the default
// action ends the process, so the parent sees a death by that signal.
void endAfterRemovingTemporaryFiles(int signal) {
  unlinkLiveTemporaryFiles();
  struct sigaction original {};
  original.sa_handler = SIG_DFL;
  sigemptyset(&original.sa_mask);
  sigaction(signal, &original, nullptr);
  raise(signal);
}

// Reads the parts from the right: in "a.jpg.812.0.3f.tmp" it takes "3f" as hex, then "0" and
// "812", which must be decimal. "photo.tmp" fails at once, since "o" is no hex digit.
bool endsWithPlatformTemporary(const std::string& name) {
  // NAME.PID.N.HEX.tmp
  const std::string tail = ".tmp";
  if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  size_t end = name.size() - tail.size();
  for (int part = 0; part < 3; ++part) {
    size_t start = end;
    while (start > 0 && std::isxdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    // Testing start for 0 first keeps name[start - 1] inside the string.
    if (start == end || start == 0 || name[start - 1] != '.') return false;
    if (part > 0 && !std::all_of(name.begin() + start, name.begin() + end, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return false;
    end = start - 1;
  }
  return true;
}

}  // namespace

int moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors lead to the fallback; others, EEXIST among them, go back to the caller
  // as they are.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without that rename: a hard link also refuses a name taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// rename swaps the name in one step, so a reader finds either the old file or the whole new one.
int moveReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool writeNewPicture(const Picture& picture, const std::string& target, const MoveIntoPlace& move,
                     std::string& reason) {
  TemporaryFile temporary(target);
  std::string why;
  if (!temporary.make(why) || !writeWhole(picture, temporary.name, why)) {
    // A reason from the picture names the file it tried; say the copy's name.
    const std::string quoted = "'" + temporary.name + "' ";
    if (why.compare(0, quoted.size(), quoted) == 0) why.erase(0, quoted.size());
    reason = target + ": " + why;
    return false;
  }
  const int failure = move(temporary.name, target);
  if (failure == EEXIST) {
    reason = target + ": exists and is not replaced (--overwrite replaces it)";
    return false;
  }
  if (failure != 0) {
    reason = target + ": cannot be written: " + systemReason(failure);
    return false;
  }
  // Must follow a successful move: called earlier, it would leave the temporary file behind when
  // the move fails.
  temporary.movedAway();
  return true;
}

// Looks at the last path component only, so a folder with the mark in its name does not hide the
// pictures in it.
bool isTemporaryName(const std::string& name) {
  const std::string base = fs::path(name).filename().string();
  return base.find(kTemporaryMark) != std::string::npos || endsWithPlatformTemporary(base);
}

// Call it before the first temporary file is made; until then a signal ends the run without
// unlinking anything.
void removeTemporaryFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = endAfterRemovingTemporaryFiles;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) {
    struct sigaction previous {};
    // A signal ignored by whoever started us stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}
