#include "BatchRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "Finder.h"
#include "PictureFilters.h"

namespace fs = std::filesystem;

namespace {

using FinderSet = std::vector<std::unique_ptr<HaarDABFinder>>;

struct FinderSource {
  std::string label;  // how the user named it, for messages
  std::string path;
};

// What one picture gave: its output lines and messages, printed in order.
struct PictureReport {
  std::string out;
  std::string err;
  bool failed = false;
  bool ready = false;
};

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          quoted += escaped;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

std::vector<FinderSource> finderSources(const Options& options) {
  std::vector<FinderSource> sources;
  for (const Options::FinderChoice& choice : options.finders) {
    if (choice.number >= 0)
      sources.push_back({"finder " + std::to_string(choice.number),
                         resolveCascadePath(kFinderCascadeFiles[choice.number])});
    else
      sources.push_back({choice.cascadeFile, choice.cascadeFile});
  }
  return sources;
}

// Checks that a cascade can be opened before the detector reads it, so the
// user gets the system's reason rather than a failed check.
std::string unreadableReason(const std::string& path) {
  std::ifstream probe(path);
  if (probe) return "";
  return path + ": cannot be opened: " + std::strerror(errno);
}

// One set of finders per worker: a detector rescales its cascade in place
// while it scans, so two pictures at a time need two detectors. Detectors
// are built one after the other, as the kernel requires.
std::vector<FinderSet> buildFinderSets(const std::vector<FinderSource>& sources, int workers,
                                       int threadsPerDetector, std::ostream& err, bool& failed) {
  std::vector<FinderSet> sets(workers);
  for (const FinderSource& source : sources) {
    const std::string reason = unreadableReason(source.path);
    auto first = reason.empty() ? std::make_unique<HaarDABFinder>(source.path.c_str()) : nullptr;
    if (!first || !first->canRun()) {
      err << "vistamorra-find: " << (first ? first->loadError() : reason) << "\n";
      failed = true;
      continue;
    }
    sets[0].push_back(std::move(first));
    for (int w = 1; w < workers; ++w) sets[w].push_back(std::make_unique<HaarDABFinder>(source.path.c_str()));
    for (FinderSet& set : sets) set.back()->detector->setThreadCount(threadsPerDetector);
  }
  return sets;
}

std::vector<std::string> expandPictureList(const std::vector<std::string>& given, std::istream& in) {
  std::vector<std::string> pictures;
  for (const std::string& p : given) {
    if (p != "-") {
      pictures.push_back(p);
      continue;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) pictures.push_back(line);
    }
  }
  return pictures;
}

std::string markedPath(const Options& options, const std::string& picturePath) {
  fs::path name = fs::path(picturePath).filename();
  if (!options.markFormat.empty()) {
    std::string format = options.markFormat;
    if (format.front() == '.') format.erase(0, 1);
    name.replace_extension(format);
  }
  return (fs::path(options.markFolder) / name).string();
}

bool hasPgmExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  return extension == ".pgm";
}

struct Found {
  std::string finderName;
  std::vector<MOLBRIC::Rectangle> faces;
  long long ms = 0;
};

void formatText(const std::string& path, const Found& found, bool nameFinder, std::ostream& out) {
  out << path;
  if (nameFinder) out << " [" << found.finderName << "]";
  out << ": " << found.faces.size() << " faces";
  for (const MOLBRIC::Rectangle& f : found.faces)
    out << " " << f.x - 1 << "," << f.y - 1 << "," << f.width << "," << f.height;
  out << "\n";
}

void formatJson(const std::string& path, const Picture& picture, const Found& found, std::ostream& out) {
  out << "{\"path\":" << jsonString(path) << ",\"width\":" << picture.width()
      << ",\"height\":" << picture.height() << ",\"finder\":" << jsonString(found.finderName)
      << ",\"ms\":" << found.ms << ",\"faces\":[";
  for (size_t i = 0; i < found.faces.size(); ++i) {
    const MOLBRIC::Rectangle& f = found.faces[i];
    out << (i ? "," : "") << "{\"x\":" << f.x - 1 << ",\"y\":" << f.y - 1 << ",\"width\":" << f.width
        << ",\"height\":" << f.height << "}";
  }
  out << "]}\n";
}

class PictureJob {
 public:
  PictureJob(const Options& options, const std::string& path, FinderSet& finders, PictureReport& report)
      : options(options), path(path), finders(finders), report(report) {}

  void run() {
    Picture picture;
    if (picture.load(path) < 0) return fail("", picture.errorString());
    const long long pixels = static_cast<long long>(picture.width()) * picture.height();
    if (options.maxPixels > 0 && pixels > options.maxPixels) {
      return fail(path, std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
                            " pixels is more than --max-pixels " + std::to_string(options.maxPixels));
    }
    if (options.grey) graylizeAverage(picture);
    if (options.histogramize) histogramize(picture);

    std::vector<Found> results;
    for (auto& finder : finders) {
      Picture searched = picture;
      Found found;
      found.finderName = finder->name();
      const auto start = std::chrono::steady_clock::now();
      const int count = finder->find(searched);
      found.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (count < 0) return fail(path, finder->lastError());
      found.faces = finder->lastFaces();
      results.push_back(std::move(found));
    }
    std::ostringstream out;
    for (const Found& found : results) {
      if (options.json) formatJson(path, picture, found, out);
      else formatText(path, found, finders.size() > 1, out);
    }
    report.out = out.str();
    if (!options.markFolder.empty()) mark(picture, results);
  }

 private:
  void mark(const Picture& picture, const std::vector<Found>& results) {
    Picture marked = picture;
    for (const Found& found : results) drawDetections(marked, found.faces);
    const std::string target = markedPath(options, path);
    std::error_code error;
    fs::create_directories(options.markFolder, error);
    if (error) return fail(options.markFolder, "cannot be made: " + error.message(), false);
    const int written = hasPgmExtension(target) ? writePgm(marked, target) : marked.save(target);
    if (written < 0) {
      const std::string reason = marked.errorString().empty() ? "cannot be written" : marked.errorString();
      fail(target, reason, false);
    }
  }

  void fail(const std::string& what, const std::string& reason, bool asOutput = true) {
    report.failed = true;
    report.err += "vistamorra-find: " + (what.empty() ? "" : what + ": ") + reason + "\n";
    if (asOutput && options.json) report.out += "{\"path\":" + jsonString(path) + ",\"error\":" + jsonString(reason) + "}\n";
  }

  const Options& options;
  const std::string& path;
  FinderSet& finders;
  PictureReport& report;
};

class ProgressBar {
 public:
  ProgressBar(std::ostream& err, size_t total, bool shown) : err(err), total(total), shown(shown && total > 1) {}
  void update(size_t done) {
    if (!shown) return;
    const int width = 30;
    const int filled = static_cast<int>(width * done / total);
    err << "\r[" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << done << "/" << total << std::flush;
  }
  void finish() {
    if (shown) err << "\r" << std::string(50, ' ') << "\r" << std::flush;
  }

 private:
  std::ostream& err;
  size_t total;
  bool shown;
};

}  // namespace

int runBatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err, bool showProgress) {
  const std::vector<std::string> pictures = expandPictureList(options.pictures, in);
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int jobs = options.jobs > 0 ? options.jobs : processors;
  const int workers = std::max(1, std::min<int>(jobs, static_cast<int>(pictures.size())));

  bool failed = false;
  std::vector<FinderSet> finderSets = buildFinderSets(finderSources(options), workers, workers > 1 ? 1 : processors, err, failed);
  if (finderSets.empty() || finderSets[0].empty()) {
    err << "vistamorra-find: no finder can run\n";
    return 1;
  }

  std::vector<PictureReport> reports(pictures.size());
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<size_t> next{0};
  auto work = [&](FinderSet& finders) {
    for (size_t i; (i = next++) < pictures.size();) {
      PictureReport report;
      PictureJob(options, pictures[i], finders, report).run();
      std::lock_guard<std::mutex> lock(mutex);
      reports[i] = std::move(report);
      reports[i].ready = true;
      readyChanged.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(work, std::ref(finderSets[w]));

  // Print in input order as soon as each report is ready.
  ProgressBar progress(err, pictures.size(), showProgress);
  for (size_t i = 0; i < pictures.size(); ++i) {
    PictureReport report;
    {
      std::unique_lock<std::mutex> lock(mutex);
      readyChanged.wait(lock, [&] { return reports[i].ready; });
      report = std::move(reports[i]);
    }
    progress.finish();
    out << report.out << std::flush;
    err << report.err;
    failed = failed || report.failed;
    progress.update(i + 1);
  }
  progress.finish();
  for (std::thread& t : threads) t.join();
  return failed ? 1 : 0;
}

int listFinders(std::ostream& out, std::ostream& err) {
  int status = 0;
  for (int i = 0; i < 2; ++i) {
    const std::string path = resolveCascadePath(kFinderCascadeFiles[i]);
    const std::string reason = unreadableReason(path);
    if (!reason.empty()) {
      err << "vistamorra-find: " << reason << "\n";
      status = 1;
      continue;
    }
    HaarDABFinder finder(path.c_str());
    if (!finder.canRun()) {
      err << "vistamorra-find: " << finder.loadError() << "\n";
      status = 1;
    }
    out << i << " " << finder.name() << "\n";
  }
  return status;
}
