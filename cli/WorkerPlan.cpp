#include "WorkerPlan.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The decoded picture (up to 4 bytes a pixel), the grey raster and its
// three tables (1 + 4 + 8 + 8 bytes), and a copy for marking (4 bytes).
constexpr long long kBytesPerPixel = 4 + 21 + 4;
// The worker's detectors and buffers apart from the picture.
constexpr long long kWorkerBaseBytes = 32LL << 20;

}  // namespace

WorkerPlan planWorkers(const PlanInputs& in) {
  const int processors = std::max(1, in.processors);
  const int asked = in.jobsAsked > 0 ? in.jobsAsked : processors;
  long long workers = std::min(asked, processors);
  if (in.availableMemory > 0 && in.bytesPerWorker > 0)
    workers = std::min(workers, std::max(1LL, in.availableMemory / in.bytesPerWorker));
  if (in.pictureCount >= 0) workers = std::min(workers, std::max(1LL, in.pictureCount));
  WorkerPlan plan;
  plan.workers = static_cast<int>(std::max(1LL, workers));
  plan.scanThreads = std::max(1, std::min(asked, processors) / plan.workers);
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

long long bytesPerWorker(long long pixels) { return kWorkerBaseBytes + pixels * kBytesPerPixel; }
