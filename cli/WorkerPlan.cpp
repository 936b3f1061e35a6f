#include "vistamorra/cli/WorkerPlan.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The decoded picture (up to 4 bytes a pixel), its grey values (1) and a
// copy for marking (4). The vote's scan reads nothing more of the picture;
// the desktop's (--group touching) adds the grey image's three tables.
constexpr long long kBytesPerPixel = 4 + 1 + 4;
constexpr long long kGreyTableBytesPerPixel = 4 + 8 + 8;
// A resampled picture of the vote's scan: one byte a pixel (its tables are
// built a band of rows at a time). Each further scan thread holds one, the
// biggest first, each 1.44 times smaller than the one before; the first
// thread scans the picture's own size on its grey values.
constexpr double kBytesPerResampledPixel = 1;
// A search at a tilt turns the grey values onto a canvas that holds the
// picture whole, one byte a canvas pixel, one angle at a time: at 45 degrees
// a 4:3 photo's canvas holds 2.04 times its pixels and a 16:9 one's 2.17
// (2.2 counted). Each further scan thread may hold a resampled copy of the
// canvas as of the picture.
constexpr double kTurnedCanvasPerPixel = 2.2;
// The worker's detectors and buffers apart from the picture.
constexpr long long kWorkerBaseBytes = 32LL << 20;

int scanThreadsFor(int processorsInAll, long long workers) {
  return std::max(1, static_cast<int>(processorsInAll / workers));
}

}  // namespace

WorkerPlan planWorkers(const PlanInputs& in) {
  const int processors = std::max(1, in.processors);
  const int asked = in.jobsAsked > 0 ? in.jobsAsked : processors;
  const int inAll = std::min(asked, processors);
  long long workers = inAll;
  if (in.pictureCount >= 0) workers = std::min(workers, std::max(1LL, in.pictureCount));
  // Fewer workers give each more scan threads, and so more resampled pictures.
  if (in.availableMemory > 0 && in.picturePixels > 0)
    while (workers > 1 &&
           workers * bytesPerWorker(in.picturePixels, scanThreadsFor(inAll, workers), in.greyTables,
                                     in.turnedCanvases) > in.availableMemory)
      --workers;
  WorkerPlan plan;
  plan.workers = static_cast<int>(std::max(1LL, workers));
  plan.scanThreads = scanThreadsFor(inAll, plan.workers);
  return plan;
}

int availableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

long long availableMemory() {
  std::ifstream info("/proc/meminfo");
  const std::string key = "MemAvailable:";
  for (std::string line; std::getline(info, line);)
    if (line.compare(0, key.size(), key) == 0) return std::atoll(line.c_str() + key.size()) * 1024;
  return 0;
}

long long bytesPerWorker(long long pixels, int scanThreads, bool greyTables, bool turnedCanvases) {
  double resampled = 0.0, share = 1.0 / 1.44;
  for (int t = 1; t < scanThreads; ++t, share /= 1.44) resampled += share;
  const double turned = turnedCanvases ? kTurnedCanvasPerPixel * (1.0 + resampled) : 0.0;
  return kWorkerBaseBytes + pixels * (kBytesPerPixel + (greyTables ? kGreyTableBytesPerPixel : 0)) +
         static_cast<long long>(static_cast<double>(pixels) * (kBytesPerResampledPixel * resampled + turned));
}
