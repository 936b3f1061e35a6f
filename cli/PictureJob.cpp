/*
 * Takes one picture through its whole run: load, optional filters, search by each finder, then the
 * marked copy and the cropped faces. Each step adds to one PictureOutcome, which carries the
 * results, the messages and the failed flag. A picture that cannot be loaded ends the job, while a
 * failed search or write is recorded and the rest goes on. Files go through writeCopy, which
 * leaves the question of replacing to the shared OutputNames.
 */
#include "PictureJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vistamorra/finder/Anonymise.h"
#include "vistamorra/finder/Finder.h"
#include "NewFiles.h"
#include "vistamorra/picture/Picture.h"
#include "vistamorra/finder/PictureFilters.h"
#include "vistamorra/picture/PictureTypes.h"

namespace fs = std::filesystem;

namespace {

// Picture::errorString() starts with the quoted path; messages here name the
// path themselves.
std::string reasonOf(const Picture& picture, const std::string& path) {
  std::string reason = picture.errorString();
  const std::string quoted = "'" + path + "' ";
  // Only a prefix that matches exactly is removed: "'a.jpg' is damaged" becomes "is damaged", and
  // other texts stay whole.
  if (reason.compare(0, quoted.size(), quoted) == 0) reason.erase(0, quoted.size());
  return reason.empty() ? "failed" : reason;
}

bool loadPicture(const std::string& path, long long maxPixels, Picture& picture, std::string& reason) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    reason = "is a folder (-r searches folders)";
    return false;
  }
  // A limit of 0 selects the load without one. Only a negative result is a failure.
  const int loaded = maxPixels > 0 ? picture.load(path, maxPixels) : picture.load(path);
  if (loaded < 0) {
    reason = reasonOf(picture, path);
    return false;
  }
  return true;
}

// "out/a/x.jpg" with "-face1" becomes "out/a/x-face1.jpg".
std::string withSuffix(const std::string& name, const std::string& suffix) {
  const fs::path path(name);
  return (path.parent_path() / (path.stem().string() + suffix + path.extension().string())).string();
}

// Writes a copy as a new file, never onto a picture of this run nor, unless
// --overwrite asks, onto any file that is there.
bool writeCopy(const Picture& picture, const std::string& target, const JobContext& context, std::string& reason) {
  FileIdentity existing;
  // Compares the file itself, not its name, so a link to an input picture is caught too. This
  // holds even under --overwrite.
  if (identityOf(target, existing) && context.names.isInput(existing)) {
    reason = target + ": is one of the pictures searched and is never written over";
    return false;
  }
  std::error_code error;
  const fs::path folder = fs::path(target).parent_path();
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error) {
    reason = folder.string() + ": cannot be made: " + error.message();
    return false;
  }
  const auto move = [&](const std::string& temporary, const std::string& name) {
    return context.names.moveIntoPlace(temporary, name, context.options.overwrite);
  };
  return writeNewPicture(picture, target, move, reason);
}

// Serves a single run: the outcome is moved out at the end, and the references it holds must
// outlive it, as they do within runPictureJob.
class Job {
 public:
  Job(const JobContext& context, const std::string& path, const PictureTargets& targets, const FinderSet& finders)
      : context(context), options(context.options), path(path), targets(targets), finders(finders) {
    outcome.record.path = path;
  }

  PictureOutcome run() {
    Picture picture;
    std::string reason;
    if (!loadPicture(path, options.maxPixels, picture, reason)) {
      fail("", reason, path + ": " + reason);
      return std::move(outcome);
    }
    outcome.record.width = picture.width();
    outcome.record.height = picture.height();
    // The filters change the picture itself, so the finders, the marked copy and the crops all see
    // the filtered pixels, with grey applied before the histogram.
    if (options.grey) graylizeAverage(picture);
    if (options.histogramize) histogramize(picture);

    for (auto& finder : finders) search(*finder, picture);
    if (!targets.marked.empty()) mark(picture);
    if (!options.cropFolder.empty()) crop(picture);
    return std::move(outcome);
  }

 private:
  void search(const HaarDABFinder& finder, const Picture& picture) {
    FinderResult result;
    result.finder = finder.fullName();
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    const bool searched = searchPicture(finder, picture, context.settings, result.faces, reason);
    result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!searched) {
      fail(result.finder, reason, path + ": " + result.finder + ": " + reason);
      return;
    }
    outcome.faces += static_cast<long long>(result.faces.size());
    outcome.record.results.push_back(std::move(result));
  }

  std::vector<Face> allFaces() const {
    std::vector<Face> faces;
    // Keeps the order of the finders. Faces that two finders both report appear twice, as nothing
    // is merged here.
    for (const FinderResult& result : outcome.record.results)
      if (result.error.empty()) faces.insert(faces.end(), result.faces.begin(), result.faces.end());
    return faces;
  }

  // Failed writes are stored in the same list, so this answer is about finders alone only while
  // mark runs before crop.
  bool everyFinderSearched() const {
    return std::all_of(outcome.record.results.begin(), outcome.record.results.end(),
                       [](const FinderResult& r) { return r.error.empty(); });
  }

  void mark(const Picture& picture) {
    // Works on a copy, because crop runs afterwards and must cut its faces from the picture
    // without frames or blur.
    Picture copy = picture;
    if (options.anonymise == Options::Anonymise::None) {
      drawDetections(copy, allFaces());
    } else {
      // A copy that might still show a face is not written at all.
      if (!everyFinderSearched())
        return failWrite(targets.marked + ": not written: a finder could not search the picture, so a face may be left");
      const std::vector<Face> faces = allFaces();
      const bool done = options.anonymise == Options::Anonymise::Blur ? blurFaces(copy, faces) : pixelateFaces(copy, faces);
      if (!done) return failWrite(targets.marked + ": not written: a picture of fewer than 8 bits cannot be anonymised");
    }
    std::string reason;
    if (!writeCopy(copy, targets.marked, context, reason)) failWrite(reason);
  }


  void crop(const Picture& picture) {
    // Counts on through all finders and also past a failed write: if the second of three faces
    // fails, the third is still "-face3".
    int number = 0;
    for (const Face& face : allFaces()) {
      const std::string target = withSuffix(targets.cropBase, "-face" + std::to_string(++number));
      std::string reason;
      if (!writeCopy(cropFace(picture, face), target, context, reason)) failWrite(reason);
    }
  }

  // Records a failure twice, as a message line and as a result with error set. finder is empty
  // when the fault belongs to no finder, such as a failed load.
  void fail(const std::string& finder, const std::string& reason, const std::string& message) {
    outcome.failed = true;
    outcome.messages += messageLine(message);
    FinderResult failure;
    failure.finder = finder;
    failure.error = reason;
    outcome.record.results.push_back(std::move(failure));
  }

  // The reason already names the output file, so it serves as the message without the picture's
  // path in front.
  void failWrite(const std::string& reason) { fail("", reason, reason); }

  const JobContext& context;
  const Options& options;
  const std::string& path;
  const PictureTargets& targets;
  const FinderSet& finders;
  PictureOutcome outcome;
};

}  // namespace

PictureOutcome runPictureJob(const JobContext& context, const std::string& path, const PictureTargets& targets,
                             const FinderSet& finders) {
  return Job(context, path, targets, finders).run();
}
