#ifndef VISTAMORRA_CLI_OPTIONS_H
#define VISTAMORRA_CLI_OPTIONS_H

#include <string>
#include <vector>

// What the command line asks for.
struct Options {
  struct FinderChoice {
    int number = -1;          // a Finder-menu number, or -1 for a cascade file
    std::string cascadeFile;  // when number is -1
  };

  std::vector<std::string> pictures;  // "-" reads more paths from standard input
  std::vector<FinderChoice> finders;  // empty: finder 0
  bool listFinders = false;
  bool json = false;
  std::string markFolder;
  std::string markFormat;  // extension without the dot; empty: the picture's own
  bool grey = false;
  bool histogramize = false;
  int jobs = 0;            // 0: one per processor
  long long maxPixels = 0;  // 0: no limit
  bool help = false;
};

// Parses argv. On a usage error returns false with a one-line reason.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char* const kShortUsage;
extern const char* const kFullUsage;

#endif
