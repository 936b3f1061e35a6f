#ifndef VISTAMORRA_CLI_PATHSOURCE_H
#define VISTAMORRA_CLI_PATHSOURCE_H

#include <sys/types.h>

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A file as the system knows it, whatever path names it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const FileIdentity& other) const {
    return std::make_pair(device, inode) < std::make_pair(other.device, other.inode);
  }
};

// One entry of the picture list: a path to search, or a fault of the list
// itself (an over-long line, a folder that cannot be read), which names no
// picture: error says what, and path where (the folder, or "-" for standard
// input).
struct ListedPath {
  std::string path;
  std::string error;
};

// The pictures named on the command line and, for each "-", on standard
// input, one at a time and only as they arrive: nothing is read ahead, so
// results can follow a list that is still being written. With recursion,
// folders are walked depth first, entries in byte order, and only files that
// are pictures by their extension or their first bytes are listed (never the
// temporary files of a save); links to folders are not followed and the
// excluded folders (where copies are written) are never entered.
class PathSource {
 public:
  // Longest path a list line may hold; a longer line ends the reading of
  // standard input, so that endless input without separators stops.
  static constexpr size_t kMaxLine = 4096;

  PathSource(std::vector<std::string> arguments, std::istream& in, char separator, bool recursive);
  ~PathSource();
  void excludeFolder(const FileIdentity& folder) { excluded.insert(folder); }

  // The next entry, false at the end.
  bool next(ListedPath& entry);

 private:
  struct Walk;
  bool nextFromStandardInput(ListedPath& entry);
  bool nextFromWalk(ListedPath& entry);
  // Named: given on the command line or standard input, and walked even when
  // excluded; the exclusion keeps the walk out of folders it comes upon.
  bool startWalkIfFolder(const std::string& path, bool named);

  std::vector<std::string> arguments;
  size_t nextArgument = 0;
  std::istream& in;
  char separator;
  bool recursive;
  bool readingStandardInput = false;
  bool standardInputDone = false;  // read to its end, or given up on
  std::vector<std::unique_ptr<Walk>> walks;  // innermost folder last
  std::set<FileIdentity> excluded;
};

// Whether a file is a picture by its extension, or else by its first bytes.
bool looksLikePicture(const std::string& path);

#endif
