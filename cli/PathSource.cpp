/*
 * Delivers the picture list one entry at a time from the arguments, standard input and folder
 * walks. Each call of next first serves the innermost open folder, then standard input if it is
 * being read, and then the next argument, so a folder found in a list is finished before the list
 * goes on. Folders are a stack of Walk records instead of recursive calls, which lets a walk pause
 * between entries. Faults travel as entries with error set, in their place in the order.
 */
#include "PathSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>

#include "NewFiles.h"

namespace {

std::string extensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/scan" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension;
}

bool hasPictureExtension(const std::string& path) {
  static const char* const extensions[] = {"bmp", "dib", "jpg", "jpeg", "jpe", "gif", "png",
                                           "tif", "tiff", "pgm", "ppm", "pbm"};
  const std::string extension = extensionOf(path);
  return std::any_of(std::begin(extensions), std::end(extensions), [&](const char* e) { return extension == e; });
}

// n may be -1 after a failed read; each test compares n with its length first, so bytes that were
// never read are not looked at.
bool hasPictureSignature(const unsigned char* b, ssize_t n) {
  auto starts = [&](const char* magic, ssize_t length) { return n >= length && std::memcmp(b, magic, length) == 0; };
  return starts("BM", 2) || starts("\xFF\xD8\xFF", 3) || starts("\x89PNG", 4) || starts("GIF87a", 6) ||
         starts("GIF89a", 6) || starts("II*\0", 4) || starts("MM\0*", 4) ||
         (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && std::isspace(b[2]));
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool looksLikePicture(const std::string& path) {
  if (hasPictureExtension(path)) return true;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[8];
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return hasPictureSignature(head, n);
}

// One folder being walked: its entries in byte order.
struct PathSource::Walk {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
  std::string error;  // why the folder could not be listed
};

PathSource::PathSource(std::vector<std::string> arguments, std::istream& in, char separator, bool recursive)
    : arguments(std::move(arguments)), in(in), separator(separator), recursive(recursive) {}

PathSource::~PathSource() = default;

bool PathSource::next(ListedPath& entry) {
  for (;;) {
    // Clears what an earlier round left behind, such as the path of a folder that has just been
    // opened for walking.
    entry = ListedPath();
    if (!walks.empty()) {
      if (nextFromWalk(entry)) return true;
      continue;
    }
    if (readingStandardInput) {
      if (!nextFromStandardInput(entry)) {
        readingStandardInput = false;
        standardInputDone = true;
        continue;
      }
      if (!entry.error.empty() || !startWalkIfFolder(entry.path, true)) return true;
      continue;
    }
    if (nextArgument >= arguments.size()) return false;
    const std::string& argument = arguments[nextArgument++];
    if (argument == "-") {
      // A second "-" is passed over once standard input has ended.
      readingStandardInput = !standardInputDone;
      continue;
    }
    entry.path = argument;
    if (!startWalkIfFolder(entry.path, true)) return true;
  }
}

// Reads one path, byte by byte, so that nothing beyond it is taken from the
// stream and a path is handed on as soon as its separator arrives.
bool PathSource::nextFromStandardInput(ListedPath& entry) {
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    std::string item;
    bool heldNul = false;
    bool ended = false;
    for (;;) {
      const int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        ended = true;
        break;
      }
      // sbumpc gives bytes as 0 to 255, so the separator is brought to the same range. Testing it
      // before the NUL check lets NUL end a path under -0 without being counted as a fault.
      if (c == static_cast<unsigned char>(separator)) break;
      if (c == 0) heldNul = true;
      // A path of exactly 4096 bytes passes; the next byte that is not the separator ends the
      // reading.
      if (item.size() >= kMaxLine) {
        entry.path = "-";
        entry.error = "a line longer than " + std::to_string(kMaxLine) +
                      " bytes is no picture path; the rest of the list is not read" +
                      (heldNul ? " (for NUL-separated lists use -0)" : "");
        readingStandardInput = false;
        standardInputDone = true;
        return true;
      }
      item.push_back(static_cast<char>(c));
    }
    // Lists with CR LF line ends leave a '\r' behind. With NUL as separator it may be part of the
    // name and stays.
    if (separator == '\n' && !item.empty() && item.back() == '\r') item.pop_back();
    if (heldNul) {
      entry.path = "-";
      entry.error = "a line holds a NUL byte and is skipped (for NUL-separated lists use -0)";
      return true;
    }
    // Empty lines are skipped, and a last path without a separator still counts; the end is then
    // met on the next call.
    if (!item.empty()) {
      entry.path = item;
      return true;
    }
    if (ended) return false;
  }
}

// True means the path has been dealt with as a folder, even if nothing was pushed because it is
// excluded; false leaves it to the caller as a plain path.
bool PathSource::startWalkIfFolder(const std::string& path, bool named) {
  struct stat status;
  if (!recursive || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (!named && excluded.count({status.st_dev, status.st_ino})) return true;
  auto walk = std::make_unique<Walk>();
  walk->folder = path;
  DIR* folder = ::opendir(path.c_str());
  if (!folder) {
    walk->error = std::string("cannot be read: ") + std::strerror(errno);
    // An unreadable folder is pushed as well, so that nextFromWalk reports it in its turn.
    walks.push_back(std::move(walk));
    return true;
  }
  while (const dirent* item = ::readdir(folder)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") walk->names.push_back(name);
  }
  ::closedir(folder);
  std::sort(walk->names.begin(), walk->names.end());
  walks.push_back(std::move(walk));
  return true;
}

// False means only that this step gave no entry; next then looks at the stack again.
bool PathSource::nextFromWalk(ListedPath& entry) {
  Walk& walk = *walks.back();
  if (!walk.error.empty()) {
    entry.path = walk.folder;
    entry.error = walk.error;
    walks.pop_back();
    return true;
  }
  if (walk.next >= walk.names.size()) {
    walks.pop_back();
    return false;
  }
  // Moves on before any test, so an entry that is skipped or faulty is not met twice.
  const std::string name = walk.names[walk.next++];
  if (isTemporaryName(name)) return false;
  const std::string path = joinPath(walk.folder, name);
  struct stat link, target;
  if (::lstat(path.c_str(), &link) != 0) {
    // Gone since the folder was listed: nothing to search. Any other fault
    // (a name too long for the system, say) is reported.
    if (errno == ENOENT) return false;
    entry.path = path;
    entry.error = std::string("cannot be read: ") + std::strerror(errno);
    return true;
  }
  // lstat does not follow links, so a link to a folder fails this test and cannot lead the walk in
  // a circle.
  if (S_ISDIR(link.st_mode)) {
    startWalkIfFolder(path, false);
    return false;
  }
  // Links to files count as the file; links to folders, devices and pipes
  // are passed over.
  if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) || !looksLikePicture(path)) return false;
  entry.path = path;
  return true;
}
