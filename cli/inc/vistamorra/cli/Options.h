#ifndef VISTAMORRA_CLI_OPTIONS_H
#define VISTAMORRA_CLI_OPTIONS_H

#include <string>
#include <vector>

// Pictures of more pixels are refused from their header by default: a
// picture much larger cannot be searched in memory anyway (its grey tables
// would pass 1 GiB), and decoding it first would cost gigabytes for nothing.
constexpr long long kDefaultMaxPixels = 50LL * 1000 * 1000;

// What the command line asks for.
struct Options {
  struct FinderChoice {
    int number = -1;          // a Finder-menu number, or -1 for a cascade file
    std::string cascadeFile;  // when number is -1
  };
  // Calibrated: the neighbour vote where the cascade has its vote model
  // beside it (or --min-neighbours is given), else the touching grouping the
  // cascade's thresholds were tuned for.
  enum class Group { Calibrated, Neighbours, Touching };
  enum class Anonymise { None, Blur, Pixelate };

  std::vector<std::string> pictures;  // "-" reads more paths from standard input
  std::vector<FinderChoice> finders;  // empty: finder 0
  bool listFinders = false;
  bool json = false;
  bool nullSeparated = false;  // -0: lists and text records end in NUL
  bool recursive = false;
  std::string markFolder;
  std::string cropFolder;
  std::string markFormat;  // extension without the dot; empty: the picture's own
  Anonymise anonymise = Anonymise::None;
  bool grey = false;
  bool histogramize = false;
  Group group = Group::Calibrated;
  int minNeighbours = -1;  // -1: the vote model's
  int minSize = 0;         // smallest window width scanned; 0: no limit
  int maxSize = 0;         // largest; 0: no limit
  int minFace = 0;         // the vote only: smallest face looked for in pixels; 0: the default scan
  int tilt = -1;           // largest tilt searched under the vote, degrees; -1: the default
  int jobs = 0;             // 0: one per processor
  long long maxPixels = kDefaultMaxPixels;  // 0: only the picture library's own limit
  bool maxPixelsGiven = false;
  bool overwrite = false;  // copies may replace files that are there
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Parses argv. On a usage error returns false with a one-line reason.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// The formats a marked copy or a cropped face can be written in, as
// extensions: "bmp, gif, jpg, ...".
const std::vector<std::string>& writableFormats();
bool isWritableFormat(std::string extension);

extern const char* const kShortUsage;
extern const char* const kFullUsage;

#endif
