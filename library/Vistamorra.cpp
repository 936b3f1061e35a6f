// The public face of the finders: everything behind it (kernel, finder layer,
// picture library) stays out of the installed header.
#include "vistamorra/vistamorra.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "Assert.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"

namespace vistamorra {

Error::Error(const std::string& what) : std::runtime_error(what) {}
// A virtual destructor defined out of line lets the class's vtable and type information live in
// this library instead of in each caller that throws or catches the type.
Error::~Error() = default;

namespace {

namespace fs = std::filesystem;

// Detectors share the kernel's rectangle registry while they are read and
// freed, so that happens one at a time; scans run side by side.
std::mutex& registryMutex() {
  // A function-local static is built on first use, so the lock also works for a finder created
  // during static initialisation. The mutex is not recursive: a function that holds it must not
  // call readCascade or freeFinder, which lock it themselves.
  static std::mutex mutex;
  return mutex;
}

// The kernel's checks while a cascade is read report into the load error;
// this library's copy of the kernel never prints them.
void ignoreCheck(const char*, const char*, int) {}
// The comma expression runs setAssertHandler while the library's statics are initialised; the bool
// exists only to give that call a place to happen.
const bool checksQuiet = (MOLBRIC::setAssertHandler(&ignoreCheck), true);

// The shipped cascades: beside this library (the build tree), then in the
// data folder of the prefix it is installed in, then where the programs look.
std::string shippedCascadePath(const char* relativePath) {
  const std::string fileName = fs::path(relativePath).filename().string();
  Dl_info info;
  // The function passes its own address, so dladdr names the binary that contains this code,
  // wherever it was loaded from, and not the calling program.
  if (dladdr(reinterpret_cast<void*>(&shippedCascadePath), &info) != 0 && info.dli_fname) {
    std::error_code error;
    // canonical resolves symbolic links, so the search starts in the folder of the real library
    // file. If it fails, error is set and both candidates are passed over.
    const fs::path folder = fs::canonical(info.dli_fname, error).parent_path();
    for (const fs::path& candidate :
         {folder / "plugin" / fileName, folder / VISTAMORRA_LIB_TO_DATA / "vistamorra" / "plugin" / fileName})
      if (!error && fs::exists(candidate, error)) return candidate.lexically_normal().string();
  }
  return resolveCascadePath(relativePath);
}

// Path problems are reported before the lock is taken, so they never wait for another load. The
// finder is declared after the lock and is therefore destroyed first: when canRun() refuses it,
// the throw still frees it with the registry held.
std::unique_ptr<HaarDABFinder> readCascade(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw Error(path + ": cannot be opened: " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw Error(path + ": cannot be read: not a regular file");
  std::lock_guard<std::mutex> lock(registryMutex());
  auto finder = std::make_unique<HaarDABFinder>(path.c_str());
  if (!finder->canRun()) throw Error(finder->loadError());
  return finder;
}

// The cascade and the vote model beside it, which is read whole or the
// finder is refused: a model is never silently replaced by another
// grouping, and a shipped finder always comes with its model.
std::unique_ptr<HaarDABFinder> readFinder(const std::string& path, bool shipped) {
  auto finder = readCascade(path);
  std::string why;
  if (!loadVoteModelBeside(*finder, path, shipped, why)) throw Error(why);
  return finder;
}

// Takes ownership by value and resets inside the lock; left to the parameter's own destructor, the
// finder could be freed after the lock is released. A null pointer is fine and does nothing.
void freeFinder(std::unique_ptr<HaarDABFinder> finder) {
  std::lock_guard<std::mutex> lock(registryMutex());
  finder.reset();
}

// The position in shippedFinders() is also the index into kFinderCascadeFiles, so the result can
// go straight to shippedPath. With duplicate names the first wins; -1 means no match.
int shippedIndex(const std::string& name) {
  const std::vector<std::string> names = Finder::shippedFinders();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

std::string shippedPath(int index) {
  const int count = static_cast<int>(std::size(kFinderCascadeFiles));
  if (index < 0 || index >= count)
    throw Error("finder " + std::to_string(index) + " does not exist; the shipped finders are 0 to " +
                std::to_string(count - 1));
  return shippedCascadePath(kFinderCascadeFiles[index]);
}

// The comparison is of text, not of files: a path counts as shipped only when spelled exactly as
// shippedPath returns it.
bool isShippedPath(const std::string& path) {
  for (int i = 0; i < static_cast<int>(std::size(kFinderCascadeFiles)); ++i)
    if (shippedPath(i) == path) return true;
  return false;
}

// Zero leaves a size limit open, so the two are compared only when both are set: minSize 80 with
// maxSize 0 passes, 80 with 40 is refused. A negative minNeighbours counts as not given, which is
// the only form the touching grouping accepts.
void checkOptions(const Options& options) {
  if (options.minNeighbours > 1000) throw Error("minNeighbours is above 1000");
  if (options.minSize < 0 || options.maxSize < 0 || options.threads < 0)
    throw Error("minSize, maxSize and threads cannot be negative");
  if (options.minSize > 0 && options.maxSize > 0 && options.minSize > options.maxSize)
    throw Error("minSize is larger than maxSize");
  if (options.grouping == Grouping::Touching && options.minNeighbours >= 0)
    throw Error("minNeighbours goes with the neighbour grouping, not touching");
}

DetectOptions scanOptions(const HaarDABFinder& finder, const Options& options) {
  const GroupingChoice grouping = options.grouping == Grouping::Neighbours ? GroupingChoice::Neighbours
                                  : options.grouping == Grouping::Touching ? GroupingChoice::Touching
                                                                           : GroupingChoice::ByFinder;
  DetectOptions scan =
      chosenOptions(finder, grouping, options.minNeighbours, {options.minSize, options.maxSize}, options.threads);
  // The vote's reach past the picture's edge and its one-box rule, as the
  // command line has them, so that both find the same faces.
  scan.reach = commandLineReach();
  scan.secondBox = commandLineSecondBox();
  return scan;
}

// The caller's pixels as a picture of 8 (grey), 24 (BGR) or 32 (BGRA) bits.
Picture pictureOf(const Image& image) {
  const int channels = channelCount(image.channels);
  if (!image.pixels) throw Error("the image has no pixels");
  if (image.width < 1 || image.height < 1)
    throw Error("an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels cannot be searched");
  // The stride may exceed the row but not fall below it: 5 RGB pixels need at least 15 bytes. A
  // negative stride, as for a bottom-up image, is refused here too. The cast makes the product
  // wider than int on 64-bit platforms.
  if (image.stride < static_cast<std::ptrdiff_t>(image.width) * channels)
    throw Error("a stride of " + std::to_string(image.stride) + " bytes is shorter than a row of " +
                std::to_string(image.width) + " pixels of " + std::to_string(channels) + " bytes");
  Picture picture;
  // searchable comes first, so an oversized image is turned down before create is asked for
  // memory.
  if (!searchable(image.width, image.height) || !picture.create(image.width, image.height, channels * 8))
    throw Error(std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels is too large to search");
  const bool swapRedBlue = image.channels == Channels::RGB || image.channels == Channels::RGBA;
  const long rowSize = picture.bytesPerRow();
  // The buffer follows the picture's own row size, which may differ from the caller's stride, so
  // rows are copied one by one. Bytes past the pixels of a row stay zero.
  std::vector<unsigned char> rows(static_cast<size_t>(rowSize) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* from = image.pixels + y * image.stride;
    unsigned char* to = rows.data() + static_cast<size_t>(y) * rowSize;
    // Only the pixel bytes are read, so the caller's last row need not be padded out to the full
    // stride.
    std::memcpy(to, from, static_cast<size_t>(image.width) * channels);
    // Swapping bytes 0 and 2 of each pixel turns RGB into BGR; with four channels, byte 3, the
    // alpha, stays where it is.
    if (swapRedBlue)
      for (int x = 0; x < image.width; ++x) std::swap(to[x * channels], to[x * channels + 2]);
  }
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  return picture;
}

Picture pictureFile(const std::string& path) {
  struct stat status;
  // Only a folder is singled out here; a failed stat falls through so that load gives the reason.
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) throw Error(path + ": is a folder");
  Picture picture;
  if (picture.load(path) < 0) {
    const std::string reason = picture.errorString();
    throw Error(reason.empty() ? path + ": cannot be read" : reason);
  }
  return picture;
}

}  // namespace

int channelCount(Channels channels) {
  switch (channels) {
    case Channels::Grey: return 1;
    case Channels::BGR:
    case Channels::RGB: return 3;
    case Channels::BGRA:
    case Channels::RGBA: return 4;
  }
  // Reached only by a value outside the enumeration, such as an integer cast to Channels.
  throw Error("unknown channel order");
}

const char* version() { return VISTAMORRA_VERSION; }

bool searchable(int width, int height) { return greyImageFits(width, height); }

// One finder read once; every caller's scan reads it and changes nothing.
struct Finder::State {
  std::string path;
  std::string name;
  std::unique_ptr<HaarDABFinder> finder;

  // Also runs when the Finder constructor throws before a finder was read; the pointer is then
  // null.
  ~State() { freeFinder(std::move(finder)); }

  // Works on local copies only and is const, so several threads can search with one State. Inside
  // this namespace Face is the public type and ::Face the finder layer's, hence the field-by-field
  // copy.
  std::vector<Face> search(const Picture& picture, const Options& options) const {
    checkOptions(options);
    std::vector<::Face> found;
    std::string why;
    if (!finder->search(picture, found, scanOptions(*finder, options), why)) throw Error(why);
    std::vector<Face> faces;
    faces.reserve(found.size());
    for (const ::Face& f : found) faces.push_back(Face{f.x, f.y, f.width, f.height, f.score});
    return faces;
  }

  std::vector<TurnedFace> searchTurned(const Picture& picture, const Options& options, int maxTilt) const {
    checkOptions(options);
    if (maxTilt < 0 || maxTilt > 90) throw Error("maxTilt must be from 0 to 90 degrees");
    // A maxTilt of 0 stays allowed with the touching grouping; only a real tilt needs the
    // neighbour grouping.
    if (options.grouping == Grouping::Touching && maxTilt > 0)
      throw Error("a search at a tilt goes with the neighbour grouping, not touching");
    DetectOptions scan = scanOptions(*finder, options);
    scan.tilt = tiltRange(maxTilt);
    std::vector<::Face> found;
    std::string why;
    if (!finder->search(picture, found, scan, why)) throw Error(why);
    std::vector<TurnedFace> faces;
    faces.reserve(found.size());
    for (const ::Face& f : found) {
      TurnedFace face;
      face.box = Face{f.x, f.y, f.width, f.height, f.score};
      face.angle = f.angle;
      const std::array<FacePoint, 4> corners = faceCorners(f);
      for (int k = 0; k < 4; ++k) face.corners[k] = Corner{corners[k].x, corners[k].y};
      faces.push_back(face);
    }
    return faces;
  }
};

Finder::Finder() : Finder(0) {}

Finder::Finder(int index) : Finder(shippedPath(index)) {}

// An existing file wins over a shipped finder of the same name. Text that is neither is kept as a
// path, and readCascade then reports why it cannot be opened. The first name lookup reads every
// shipped cascade, through shippedFinders().
Finder::Finder(const std::string& nameOrPath) : state(std::make_unique<State>()) {
  std::error_code error;
  const int index = fs::exists(nameOrPath, error) ? -1 : shippedIndex(nameOrPath);
  state->path = index >= 0 ? shippedPath(index) : nameOrPath;
  state->finder = readFinder(state->path, index >= 0 || isShippedPath(state->path));
  state->name = state->finder->fullName();
}

Finder::~Finder() = default;
// A moved-from Finder has no state: it may be destroyed or assigned to, but name(), path() and the
// detect calls would dereference null.
Finder::Finder(Finder&&) noexcept = default;
Finder& Finder::operator=(Finder&&) noexcept = default;

const std::string& Finder::name() const { return state->name; }
const std::string& Finder::path() const { return state->path; }

// The picture is built before search checks the options, so when both are bad the image's error is
// the one thrown.
std::vector<Face> Finder::detect(const Image& image, const Options& options) const {
  return state->search(pictureOf(image), options);
}

std::vector<Face> Finder::detectFile(const std::string& path, const Options& options) const {
  return state->search(pictureFile(path), options);
}

std::vector<TurnedFace> Finder::detectTurned(const Image& image, const Options& options, int maxTilt) const {
  return state->searchTurned(pictureOf(image), options, maxTilt);
}

std::vector<TurnedFace> Finder::detectTurnedFile(const std::string& path, const Options& options, int maxTilt) const {
  return state->searchTurned(pictureFile(path), options, maxTilt);
}

std::vector<std::string> Finder::shippedFinders() {
  // The cascades are read once, on the first call, and concurrent first callers wait for it. If
  // one cannot be read the exception leaves the static unset, and the next call tries again.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> found;
    for (const char* file : kFinderCascadeFiles) {
      auto finder = readCascade(shippedCascadePath(file));
      // A cascade without a name still adds an entry, which keeps positions in step with
      // kFinderCascadeFiles.
      found.push_back(finder->name() ? finder->name() : "");
      freeFinder(std::move(finder));
    }
    return found;
  }();
  return names;
}

}  // namespace vistamorra
