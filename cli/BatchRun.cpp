#include "vistamorra/cli/BatchRun.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vistamorra/cli/Finders.h"
#include "OutputNames.h"
#include "PathSource.h"
#include "PictureJob.h"
#include "vistamorra/cli/Records.h"
#include "Threads.h"
#include "vistamorra/cli/WorkerPlan.h"

namespace fs = std::filesystem;

namespace {

// How many pictures may be finished ahead of the one printed next: a slow
// picture holds back printing, and this bounds what waits behind it.
constexpr size_t kPicturesAhead = 64;

SearchSettings searchSettings(const Options& options, int scanThreads) {
  SearchSettings settings;
  settings.group = options.group;
  settings.minNeighbours = options.minNeighbours;
  settings.minSize = options.minSize;
  settings.maxSize = options.maxSize;
  if (options.tilt >= 0) settings.maxTilt = options.tilt;
  settings.minFace = options.minFace;
  settings.scanThreads = scanThreads;
  return settings;
}

WorkerPlan plan(const Options& options) {
  PlanInputs inputs;
  inputs.jobsAsked = options.jobs;
  inputs.processors = availableProcessors();
  inputs.availableMemory = availableMemory();
  // A limit given is planned for; the default one is far above most photos.
  inputs.picturePixels = options.maxPixelsGiven && options.maxPixels > 0 ? options.maxPixels : kPlannedPixels;
  bool countKnown = !options.recursive;
  for (const std::string& p : options.pictures) countKnown = countKnown && p != "-";
  inputs.pictureCount = countKnown ? static_cast<long long>(options.pictures.size()) : -1;
  // The desktop's grey tables are built for --group touching, and for a
  // cascade file of the user's that may come without a vote model.
  inputs.greyTables = options.group == Options::Group::Touching;
  for (const Options::FinderChoice& choice : options.finders)
    inputs.greyTables = inputs.greyTables || (options.group == Options::Group::Calibrated && choice.number < 0);
  // The vote searches at a tilt on turned copies of the picture.
  inputs.turnedCanvases = options.group != Options::Group::Touching && searchSettings(options, 1).maxTilt > 0;
  return planWorkers(inputs);
}

// Makes an output folder before anything is searched, so that one that
// cannot be written stops the run at once rather than failing every picture.
bool prepareFolder(const std::string& folder, std::ostream& err) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error && ::access(folder.c_str(), W_OK | X_OK) != 0) error = std::error_code(errno, std::generic_category());
  if (!error) return true;
  err << messageLine(folder + ": cannot be written: " + error.message());
  return false;
}

// A picture that exhausts memory fails alone; the batch goes on.
PictureOutcome searchOrExplain(const JobContext& context, const std::string& path, const PictureTargets& targets,
                               const FinderSet& finders) {
  try {
    return runPictureJob(context, path, targets, finders);
  } catch (const std::bad_alloc&) {
    PictureOutcome outcome;
    outcome.failed = true;
    outcome.record.path = path;
    outcome.record.results.push_back({"", {}, 0, "cannot be searched: out of memory"});
    outcome.messages = messageLine(path + ": cannot be searched: out of memory");
    return outcome;
  }
}

// A fault of the list (a folder that cannot be read, a line that is no
// path) has its failure record like a picture's, under the folder's path or
// "-" for standard input.
PictureOutcome listFailure(const ListedPath& entry) {
  PictureOutcome outcome;
  outcome.failed = true;
  outcome.record.path = entry.path;
  outcome.record.results.push_back({"", {}, 0, entry.error});
  outcome.messages = messageLine((entry.path == "-" ? "standard input" : entry.path) + ": " + entry.error);
  return outcome;
}

class Summary {
 public:
  void add(const PictureOutcome& outcome, bool isPicture) {
    pictures += isPicture;
    faces += outcome.faces;
    failures += outcome.failed;
  }
  void print(std::ostream& err) const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    err << "vistamorra-find: " << pictures << (pictures == 1 ? " picture, " : " pictures, ") << faces
        << (faces == 1 ? " face, " : " faces, ") << failures << (failures == 1 ? " failure, " : " failures, ") << time
        << "\n";
  }
  long long failureCount() const { return failures; }
  long long pictureCount() const { return pictures; }
  long long faceCount() const { return faces; }

 private:
  long long pictures = 0, faces = 0, failures = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

class Batch {
 public:
  Batch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err, bool showProgress)
      : options(options),
        out(out),
        err(err),
        showProgress(showProgress && !options.quiet),
        source(options.pictures, in, options.nullSeparated ? '\0' : '\n', options.recursive),
        names(options.markFormat) {}

  int run() {
    for (const std::string& folder : {options.markFolder, options.cropFolder}) {
      if (folder.empty()) continue;
      if (!prepareFolder(folder, err)) return 1;
      FileIdentity identity;
      if (identityOf(folder, identity)) source.excludeFolder(identity);
    }
    for (const std::string& p : options.pictures) {
      FileIdentity identity;
      if (p != "-" && identityOf(p, identity)) names.addInput(identity);
    }

    const WorkerPlan workers = plan(options);
    const SearchSettings settings = searchSettings(options, workers.scanThreads);
    bool failed = false;
    std::ostringstream loadMessages;
    const FinderSet finders = loadFinders(options, settings, loadMessages, failed);
    err << escapedMessages(loadMessages.str());
    if (finders.empty()) return 1;

    const JobContext context{options, settings, names};
    {
      MOLBRIC::ThreadGroup threads;
      if (threads.start(workers.workers, [&](int) { work(context, finders); }) == 0) {
        // No thread could start: this one searches, printing as it goes.
        alone = true;
        work(context, finders);
      }
      printInOrder();
    }
    if (!options.quiet) summary.print(err);
    return failed || summary.failureCount() > 0 ? 1 : 0;
  }

 private:
  struct Report {
    PictureOutcome outcome;
    bool isPicture = true;
  };

  // Takes the next path in input order and names its copies there, so the
  // same list always gives the same names.
  bool take(size_t& index, ListedPath& entry, PictureTargets& targets) {
    std::lock_guard<std::mutex> taking(sourceMutex);
    if (alone) {
      printReady();
    } else {
      std::unique_lock<std::mutex> lock(stateMutex);
      roomAhead.wait(lock, [&] { return nextIndex - printed < kPicturesAhead; });
    }
    const bool more = source.next(entry);
    if (more && entry.error.empty()) {
      FileIdentity identity;
      if (identityOf(entry.path, identity)) names.addInput(identity);
      if (!options.markFolder.empty()) targets.marked = names.claim(options.markFolder, entry.path);
      if (!options.cropFolder.empty()) targets.cropBase = names.claim(options.cropFolder, entry.path);
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!more) {
      ended = true;
      readyChanged.notify_all();
      return false;
    }
    index = nextIndex++;
    return true;
  }

  void work(const JobContext& context, const FinderSet& finders) {
    for (;;) {
      size_t index = 0;
      ListedPath entry;
      PictureTargets targets;
      if (!take(index, entry, targets)) return;
      Report report;
      if (entry.error.empty()) {
        report.outcome = searchOrExplain(context, entry.path, targets, finders);
      } else {
        report.isPicture = false;
        report.outcome = listFailure(entry);
      }
      std::lock_guard<std::mutex> lock(stateMutex);
      reports[index] = std::move(report);
      readyChanged.notify_all();
    }
  }

  // Prints the reports ready in order without waiting, for a run whose only
  // thread also searches.
  void printReady() {
    for (;;) {
      Report report;
      {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (reports.count(printed) == 0) return;
        report = std::move(reports[printed]);
        reports.erase(printed);
        ++printed;
      }
      print(report);
    }
  }

  void printInOrder() {
    for (size_t i = printed;; ++i) {
      Report report;
      {
        std::unique_lock<std::mutex> lock(stateMutex);
        readyChanged.wait(lock, [&] { return reports.count(i) > 0 || (ended && i >= nextIndex); });
        if (reports.count(i) == 0) break;
        report = std::move(reports[i]);
        reports.erase(i);
        printed = i + 1;
        roomAhead.notify_all();
      }
      print(report);
    }
    clearProgress();
  }

  void print(const Report& report) {
    const PictureOutcome& outcome = report.outcome;
    out << (options.json ? jsonRecords(outcome.record) : textRecords(outcome.record, options.nullSeparated));
    out.flush();
    clearProgress();
    err << outcome.messages;
    summary.add(outcome, report.isPicture);
    if (showProgress) {
      err << "\r" << summary.pictureCount() << " pictures, " << summary.faceCount() << " faces" << std::flush;
      progressShown = true;
    }
  }

  void clearProgress() {
    if (!progressShown) return;
    err << "\r" << std::string(60, ' ') << "\r" << std::flush;
    progressShown = false;
  }

  const Options& options;
  std::ostream& out;
  std::ostream& err;
  bool showProgress;
  bool progressShown = false;
  PathSource source;
  OutputNames names;
  Summary summary;

  std::mutex sourceMutex;  // taking paths; held before stateMutex
  std::mutex stateMutex;
  std::condition_variable readyChanged;
  std::condition_variable roomAhead;
  std::map<size_t, Report> reports;
  size_t nextIndex = 0;
  size_t printed = 0;
  bool ended = false;
  bool alone = false;  // no worker thread could start
};

}  // namespace

int runBatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err, bool showProgress) {
  return Batch(options, in, out, err, showProgress).run();
}

int listFinders(std::ostream& out, std::ostream& err) {
  int status = 0;
  for (size_t i = 0; i < std::size(kFinderCascadeFiles); ++i) {
    Options one;
    one.finders.push_back({static_cast<int>(i), ""});
    bool failed = false;
    std::ostringstream messages;
    const FinderSet finders = loadFinders(one, SearchSettings(), messages, failed);
    err << escapedMessages(messages.str());
    if (finders.empty()) {
      status = 1;
      continue;
    }
    out << i << " " << finders[0]->fullName() << "\n";
  }
  return status;
}
