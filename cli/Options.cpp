/*
 * Turns the command line into an Options record and holds the help texts and the list of formats
 * copies can be written in. parseOptions walks the arguments once: pictures are stored, flags go
 * to applyFlag, letters written together to applyShortFlags, and options with a value to
 * applyValue, which checks each range before storing. Rules between options wait for
 * checkCombinations at the end, because options may come in any order. Nothing is printed here: a
 * fault ends the parse with false and a line in error, and options may then be partly filled.
 */
#include "vistamorra/cli/Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "vistamorra/finder/Finder.h"

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to this file.
const char* const kShortUsage =
    "usage: vistamorra-find [options] PICTURE...     (PICTURE '-' reads paths from standard input)\n"
    "       vistamorra-find --list-finders | --help | --version\n"
    "Try 'vistamorra-find --help' for more.\n";

// The ranges quoted in this text are plain words, not taken from the code: when a limit in
// applyValue changes, such as 20 to 1000 for --min-face or 0 to 90 for --tilt, the text has to be
// changed by hand.
const char* const kFullUsage =
    "usage: vistamorra-find [options] PICTURE...\n"
    "\n"
    "Finds faces in pictures with the finders of the desktop program and prints,\n"
    "for each picture and finder, how many it found and where. A PICTURE of '-'\n"
    "reads more picture paths from standard input, one per line, and results are\n"
    "printed as the paths arrive.\n"
    "\n"
    "Finders\n"
    "  --finder N          use finder N of the Finder menu (see --list-finders;\n"
    "                      default 0)\n"
    "  --cascade FILE      use any cascade file; --finder and --cascade may be given\n"
    "                      several times: each picture is searched by each in turn\n"
    "  --list-finders      print the finders with their numbers and names\n"
    "  --group neighbours  a face is a group of more than N similar windows, run\n"
    "                      with the vote model beside the cascade (NAME.vote for\n"
    "                      NAME.xml; its format: README, \"The vote's model\");\n"
    "                      the picture is searched shrunk step by step and mirrored\n"
    "  --group touching    windows that touch merge: the desktop program's faces\n"
    "                      (default: neighbours for a cascade with a vote model,\n"
    "                      touching for one without; a model that cannot be read\n"
    "                      is an error)\n"
    "  --min-neighbours N  the N of the neighbour vote (implies neighbours)\n"
    "  --min-size PX       scan no window narrower than PX pixels\n"
    "  --max-size PX       scan no window wider than PX pixels\n"
    "  --min-face PX       under the vote, also look for faces down to PX pixels\n"
    "                      wide (20 to 1000): windows up to 1.5 x PX are tried at\n"
    "                      every position (slower: 2.6 times the work for 20\n"
    "                      on a 1920-pixel photo)\n"
    "  --tilt DEGREES      under the vote, also search faces tilted by up to\n"
    "                      DEGREES either way, 0 to 90 (default: 45, at 0,\n"
    "                      +-22.5 and +-45 degrees; 0 scans upright only), in\n"
    "                      steps of at most 22.5; each face gets its angle and\n"
    "                      turned corners\n"
    "\n"
    "Input\n"
    "  -r, --recursive     search folders for pictures (by extension or content),\n"
    "                      in sorted order\n"
    "  -0, --null          paths on standard input end in NUL (find -print0), and\n"
    "                      text records end in NUL with the path unescaped\n"
    "  --grey              turn the picture grey first (Graylize > Average)\n"
    "  --histogramize      equalise an 8-bit picture's histogram first\n"
    "  --max-pixels N      refuse pictures of more than N pixels, read from the\n"
    "                      file's header before decoding (default: 50000000;\n"
    "                      0: no limit of ours, though a picture over about 51\n"
    "                      million pixels is too large to search in memory)\n"
    "\n"
    "Output\n"
    "  --json              one JSON object per line: path, width, height, finder,\n"
    "                      ms and faces (x, y, width, height: the upright box;\n"
    "                      score: the number of windows grouped into the face;\n"
    "                      angle: degrees, counter-clockwise; corners: the\n"
    "                      turned square's four corners)\n"
    "                      (default: FACES<tab>BOXES<tab>FINDER<tab>PATH lines)\n"
    "  --mark DIR          save a copy of each picture with the faces framed into\n"
    "                      DIR, named by the picture's path from the current folder\n"
    "  --blur, --pixelate  with --mark: make the faces unrecognisable instead\n"
    "  --crop DIR          save each face as a picture of its own into DIR\n"
    "  --format EXT        the format of copies and faces (bmp, gif, jpg, png, tif,\n"
    "                      pgm; default: the picture's own, else png); JPEG\n"
    "                      copies are encoded anew at quality 90\n"
    "  --overwrite         let copies replace files already there (never a\n"
    "                      picture of the run); without it such a copy is refused\n"
    "  -q, --quiet         no progress and no summary on standard error\n"
    "                      (short options go together: -rq0)\n"
    "\n"
    "  --jobs N            use N processors in all (default: every one available):\n"
    "                      up to N pictures at a time, the rest of the N shared by\n"
    "                      the scans of each picture\n"
    "                      Memory: a picture being searched takes about 8 bytes\n"
    "                      a pixel at its peak (its decoded pixels while they\n"
    "                      are decoded, then its pixels and grey values), about\n"
    "                      1 more for each further scan thread; the default\n"
    "                      --tilt adds about 4 (a turned copy and its levels),\n"
    "                      --group touching 20 (the grey tables): at most\n"
    "                      0.6 GB at the default --max-pixels and --tilt\n"
    "                      without --group touching\n"
    "  --help, --version\n"
    "\n"
    "Output follows the input order. Exit status: 0 when every picture was\n"
    "searched, 1 when a picture, a cascade or an output failed, 2 on a usage error.\n";

namespace {

// Accepts a whole decimal number from low to high, both included. value is written even when the
// result is false, so callers use it only after true.
bool parseNumber(const std::string& text, long long low, long long high, long long& value) {
  // strtoll would turn an empty text into 0 with end at the closing NUL, which the test below
  // would take for a proper number.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  // The end test refuses trailing text: for "12px" strtoll stops at the 'p' and value is 12, but
  // *end is not NUL, so the result is false.
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Tells parseOptions whether to take the next argument as a value, and which names may go on to
// applyValue. The list and the branches of applyValue must match: a name with a branch there but
// no entry here is refused as unknown before applyValue is reached.
bool takesValue(const std::string& name) {
  static const char* const withValue[] = {"--finder", "--cascade", "--mark",     "--crop",     "--format",   "--jobs",
                                          "--group",  "--max-pixels", "--min-neighbours", "--min-size", "--max-size",
                                          "--tilt", "--min-face"};
  return std::find(std::begin(withValue), std::end(withValue), name) != std::end(withValue);
}

std::string lowerCase(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A flag without a value; false when the name is not one.
bool applyFlag(const std::string& arg, Options& options) {
  // Compares the whole argument, so both "-r" typed alone and the "-r" that applyShortFlags builds
  // from "-rq0" arrive here in the same form.
  if (arg == "--help" || arg == "-h") options.help = true;
  else if (arg == "--version") options.version = true;
  else if (arg == "--json") options.json = true;
  else if (arg == "--grey") options.grey = true;
  else if (arg == "--histogramize") options.histogramize = true;
  else if (arg == "--list-finders") options.listFinders = true;
  else if (arg == "-0" || arg == "--null") options.nullSeparated = true;
  else if (arg == "-r" || arg == "--recursive") options.recursive = true;
  else if (arg == "-q" || arg == "--quiet") options.quiet = true;
  else if (arg == "--overwrite") options.overwrite = true;
  else if (arg == "--blur" || arg == "--pixelate") {
    const Options::Anonymise wanted = arg == "--blur" ? Options::Anonymise::Blur : Options::Anonymise::Pixelate;
    // False here means a clash, not an unknown name: --blur after --pixelate, or the reverse.
    // parseOptions tells the two apart by looking at the name again. Giving the same one twice is
    // accepted.
    if (options.anonymise != Options::Anonymise::None && options.anonymise != wanted) return false;
    options.anonymise = wanted;
  } else return false;
  return true;
}

// Checks and stores one option's value. On a bad value error is set and the option's field keeps
// what it had. Given again, --finder and --cascade add to the list, while the other options
// replace the earlier value.
bool applyValue(const std::string& name, const std::string& value, Options& options, std::string& error) {
  long long number = 0;
  // The upper limit follows the cascade table, so a finder added there is accepted here and named
  // in the error text without a change. With 5 entries, 0 to 4 would be valid.
  const long long finderCount = static_cast<long long>(std::size(kFinderCascadeFiles));
  if (name == "--finder") {
    if (!parseNumber(value, 0, finderCount - 1, number)) {
      error = "--finder takes a number from 0 to " + std::to_string(finderCount - 1) + ", not '" + value + "'";
      return false;
    }
    // Finders and cascade files share one list in the order typed, and number tells them apart: 0
    // or more is a menu entry, -1 means that the file name counts.
    options.finders.push_back({static_cast<int>(number), ""});
  } else if (name == "--cascade") {
    options.finders.push_back({-1, value});
  } else if (name == "--mark" || name == "--crop") {
    // An empty folder name stands for "not given" in checkCombinations, so accepting it here would
    // silently drop the option.
    if (value.empty()) {
      error = name + " needs a folder";
      return false;
    }
    (name == "--mark" ? options.markFolder : options.cropFolder) = value;
  } else if (name == "--format") {
    std::string format = value;
    // One leading dot is forgiven: ".PNG" becomes "PNG", passes the check, which ignores case, and
    // is stored as "png". "..png" keeps a dot and is refused.
    if (!format.empty() && format.front() == '.') format.erase(0, 1);
    // Refuses an empty format too, so an empty markFormat after parsing can only mean that
    // --format was not given.
    if (!isWritableFormat(format)) {
      error = "--format takes bmp, gif, jpg, png, tif or pgm, not '" + value + "'";
      return false;
    }
    options.markFormat = lowerCase(format);
  } else if (name == "--group") {
    // An explicit choice is stored as given; whether it agrees with --min-neighbours, --min-face
    // or --tilt is tested later, as those may still follow on the command line.
    if (value == "neighbours") options.group = Options::Group::Neighbours;
    else if (value == "touching") options.group = Options::Group::Touching;
    else {
      error = "--group takes neighbours or touching, not '" + value + "'";
      return false;
    }
  } else if (name == "--min-neighbours") {
    // 0 is a valid setting, which is why checkCombinations tests for >= 0 and not > 0 to see
    // whether this option was given.
    if (!parseNumber(value, 0, 1000, number)) {
      error = "--min-neighbours takes a number from 0 to 1000, not '" + value + "'";
      return false;
    }
    options.minNeighbours = static_cast<int>(number);
  } else if (name == "--min-size" || name == "--max-size") {
    // The upper limit of 1000000 fits an int, so the cast below loses nothing. The order of the
    // two sizes is not tested here, as the other one may not have been read yet.
    if (!parseNumber(value, 1, 1000000, number)) {
      error = name + " takes a number of pixels from 1 to 1000000, not '" + value + "'";
      return false;
    }
    (name == "--min-size" ? options.minSize : options.maxSize) = static_cast<int>(number);
  } else if (name == "--min-face") {
    // The lower limit of 20 keeps 0 out of the accepted values, so minFace > 0 can serve as the
    // sign that the option was given.
    if (!parseNumber(value, 20, 1000, number)) {
      error = "--min-face takes a number of pixels from 20 to 1000, not '" + value + "'";
      return false;
    }
    options.minFace = static_cast<int>(number);
  } else if (name == "--tilt") {
    // 0 is accepted and means upright only, so "--tilt 0 --group touching" passes
    // checkCombinations while "--tilt 10 --group touching" does not.
    if (!parseNumber(value, 0, 90, number)) {
      error = "--tilt takes a number of degrees from 0 to 90, not '" + value + "'";
      return false;
    }
    options.tilt = static_cast<int>(number);
  } else if (name == "--jobs") {
    if (!parseNumber(value, 1, 1024, number)) {
      error = "--jobs takes a number from 1 to 1024, not '" + value + "'";
      return false;
    }
    options.jobs = static_cast<int>(number);
  } else if (name == "--max-pixels") {
    // The limit of 1LL << 40 is 1099511627776, beyond a 32-bit int, so the shift needs the LL and
    // the number is stored without a cast.
    if (!parseNumber(value, 0, 1LL << 40, number)) {
      error = "--max-pixels takes a number of pixels (0: no limit of ours), not '" + value + "'";
      return false;
    }
    options.maxPixels = number;
    // Kept apart from the number so that a limit typed by the user can be told from the default,
    // even when both are equal.
    options.maxPixelsGiven = true;
  } else {
    error = "unknown option " + name;
    return false;
  }
  return true;
}

// Tells whether two folder names mean one folder, whether or not they exist yet.
bool sameFolder(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // b is the crop folder and may be unset; without this test an empty name would be made absolute
  // and compared as the current folder.
  if (b.empty()) return false;
  std::error_code error;
  // Asks the file system first, which sees through links. The error_code form gives false instead
  // of throwing when a folder is missing, and the comparison by name then decides.
  if (fs::equivalent(a, b, error)) return true;
  // Appending "" ends both paths in a slash, so that a slash typed by the user makes no
  // difference. From /w, "out" and "./out/" both become "/w/out/".
  return (fs::absolute(a, error) / "").lexically_normal() == (fs::absolute(b, error) / "").lexically_normal();
}

// Options that only make sense together.
bool checkCombinations(Options& options, std::string& error) {
  // The chain stops at the first rule broken, so one reason is reported even when several apply. A
  // new rule goes in as another branch and only has to set error.
  if (options.pictures.empty()) error = "no picture given";
  else if (!options.markFormat.empty() && options.markFolder.empty() && options.cropFolder.empty())
    error = "--format goes with --mark or --crop";
  else if (options.overwrite && options.markFolder.empty() && options.cropFolder.empty())
    error = "--overwrite goes with --mark or --crop";
  else if (options.anonymise != Options::Anonymise::None && options.markFolder.empty())
    error = "--blur and --pixelate go with --mark DIR, where the copies are written";
  else if (options.group == Options::Group::Touching && options.minNeighbours >= 0)
    error = "--min-neighbours goes with the neighbour grouping, not --group touching";
  else if (options.group == Options::Group::Touching && options.minFace > 0)
    error = "--min-face goes with the neighbour grouping, not --group touching";
  else if (options.group == Options::Group::Touching && options.tilt > 0)
    error = "--tilt goes with the neighbour grouping, not --group touching";
  else if (options.minSize > 0 && options.maxSize > 0 && options.minSize > options.maxSize)
    error = "--min-size is larger than --max-size";
  else if (!options.markFolder.empty() && sameFolder(options.markFolder, options.cropFolder))
    error = "--mark and --crop need folders of their own";
  // error doubles as the result of the chain, so it must be empty when parseOptions is called; old
  // text in it would fail a correct command line.
  if (!error.empty()) return false;
  // Finder 0 is added only after parsing, so that it does not run beside the finders the user
  // chose.
  if (options.finders.empty()) options.finders.push_back({0, ""});
  return true;
}

}  // namespace

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference. Names are lower case and without a dot, the form isWritableFormat compares with.
const std::vector<std::string>& writableFormats() {
  static const std::vector<std::string> formats = {"bmp", "dib", "jpg", "jpeg", "jpe", "gif",
                                                   "png", "tif", "tiff", "pgm"};
  return formats;
}

// Takes its own copy to put in lower case, so "JPG" matches "jpg". The dot must be off already:
// ".png" and an empty text are not found.
bool isWritableFormat(std::string extension) {
  extension = lowerCase(extension);
  const auto& formats = writableFormats();
  return std::find(formats.begin(), formats.end(), extension) != formats.end();
}

// "-rq0": short flags written together, as GNU tools take them. None of
// the short options takes a value.
bool applyShortFlags(const std::string& arg, Options& options, std::string& error) {
  // Starts at 1 to skip the dash: "-rq0" is applied as "-r", "-q" and "-0". Letters before an
  // unknown one have already taken effect when the call fails.
  for (size_t k = 1; k < arg.size(); ++k) {
    if (applyFlag(std::string("-") + arg[k], options)) continue;
    // For "-rx" the text reads "unknown option -x (in -rx)"; for a lone "-x" the part in brackets
    // is left out, as it would say the same again.
    error = "unknown option -" + std::string(1, arg[k]) + (arg.size() > 2 ? " (in " + arg + ")" : "");
    return false;
  }
  return true;
}

// Reads from argv[1] on, argv[0] being the program. Options and pictures may be mixed, and
// pictures keep their order.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  bool onlyPictures = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is a picture, since it stands for standard input. After "--" everything is one,
    // so a file named "-r" can be given as "-- -r".
    if (onlyPictures || arg == "-" || arg.empty() || arg[0] != '-') {
      options.pictures.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPictures = true;
      continue;
    }
    // The whole argument is tried before it is split into letters or at '=', so the branches below
    // see only what is not a plain flag.
    if (applyFlag(arg, options)) continue;
    // arg[1] exists here, because a lone "-" was stored as a picture above.
    if (arg[1] != '-') {
      if (!applyShortFlags(arg, options, error)) return false;
      continue;
    }
    // These names get this far only when applyFlag refused them because the other one was set;
    // without this test they would be reported as unknown options.
    if (arg == "--blur" || arg == "--pixelate") {
      error = "--blur and --pixelate exclude each other";
      return false;
    }

    // Both "--jobs=4" and "--jobs 4" end up as name "--jobs" and value "4". The split is at the
    // first '=', so "--cascade=a=b.xml" keeps "a=b.xml" as its value.
    std::string name = arg, value;
    const auto equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (takesValue(arg)) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like and moves i past it, so a value may begin
      // with a dash and is not read again as an option.
      value = argv[++i];
    }
    // Also catches a flag written with a value: "--json=1" was no match for applyFlag, and
    // "--json" takes none.
    if (!takesValue(name)) {
      error = "unknown option " + name;
      return false;
    }
    if (!applyValue(name, value, options, error)) return false;
  }
  // These requests need no picture, so the combination rules are skipped; finders may then still
  // be empty. A bad option elsewhere on the line has failed before this point.
  if (options.help || options.version || options.listFinders) return true;
  return checkCombinations(options, error);
}
