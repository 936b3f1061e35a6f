#include "Options.h"

#include <cerrno>
#include <cstdlib>

const char* const kShortUsage =
    "usage: vistamorra-find [--finder N | --cascade FILE]... [--json] [--mark DIR [--format EXT]]\n"
    "                       [--grey] [--histogramize] [--jobs N] [--max-pixels N] PICTURE...\n"
    "       vistamorra-find --list-finders\n"
    "Try 'vistamorra-find --help' for more.\n";

const char* const kFullUsage =
    "usage: vistamorra-find [options] PICTURE...\n"
    "\n"
    "Finds faces in pictures with the finders of the desktop program and prints,\n"
    "for each picture, how many it found and where. A PICTURE of '-' reads more\n"
    "picture paths from standard input, one per line.\n"
    "\n"
    "  --finder N        use finder N of the Finder menu (0 or 1; default 0)\n"
    "  --cascade FILE    use any cascade file; --finder and --cascade may be given\n"
    "                    several times: each picture is searched by each in turn\n"
    "  --list-finders    print the finders with their numbers and names\n"
    "  --json            one JSON object per line: path, width, height, finder, ms\n"
    "                    and faces (x, y, width, height from the top-left corner)\n"
    "  --mark DIR        save each picture with the faces framed into DIR\n"
    "  --format EXT      the format of marked pictures (bmp, jpg, gif, png, tif, pgm)\n"
    "  --grey            turn the picture grey first (Graylize > Average)\n"
    "  --histogramize    equalise an 8-bit picture's histogram first\n"
    "  --jobs N          search N pictures at a time (default: one per processor)\n"
    "  --max-pixels N    refuse pictures of more than N pixels (default: no limit)\n"
    "  --help            print this text\n"
    "\n"
    "Output follows the input order. Exit status: 0 when every picture was\n"
    "searched, 1 when a picture, a cascade or an output failed, 2 on a usage error.\n";

namespace {

bool parseNumber(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  bool onlyPictures = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyPictures || arg == "-" || arg.empty() || arg[0] != '-') {
      options.pictures.push_back(arg);
      continue;
    }
    if (arg == "--") { onlyPictures = true; continue; }
    if (arg == "--help" || arg == "-h") { options.help = true; continue; }
    if (arg == "--json") { options.json = true; continue; }
    if (arg == "--grey") { options.grey = true; continue; }
    if (arg == "--histogramize") { options.histogramize = true; continue; }
    if (arg == "--list-finders") { options.listFinders = true; continue; }

    std::string value;
    std::string name = arg;
    const auto equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (arg == "--finder" || arg == "--cascade" || arg == "--mark" || arg == "--format" ||
               arg == "--jobs" || arg == "--max-pixels") {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    } else {
      error = "unknown option " + arg;
      return false;
    }

    long long number = 0;
    if (name == "--finder") {
      if (!parseNumber(value, 0, 1, number)) {
        error = "--finder takes 0 or 1, not '" + value + "'";
        return false;
      }
      options.finders.push_back({static_cast<int>(number), ""});
    } else if (name == "--cascade") {
      options.finders.push_back({-1, value});
    } else if (name == "--mark") {
      options.markFolder = value;
    } else if (name == "--format") {
      options.markFormat = value;
    } else if (name == "--jobs") {
      if (!parseNumber(value, 1, 1024, number)) {
        error = "--jobs takes a number from 1 to 1024, not '" + value + "'";
        return false;
      }
      options.jobs = static_cast<int>(number);
    } else if (name == "--max-pixels") {
      if (!parseNumber(value, 1, 1LL << 40, number)) {
        error = "--max-pixels takes a positive number, not '" + value + "'";
        return false;
      }
      options.maxPixels = number;
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  if (options.help || options.listFinders) return true;
  if (options.pictures.empty()) {
    error = "no picture given";
    return false;
  }
  if (!options.markFormat.empty() && options.markFolder.empty()) {
    error = "--format goes with --mark";
    return false;
  }
  if (options.finders.empty()) options.finders.push_back({0, ""});
  return true;
}
