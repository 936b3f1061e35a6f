#ifndef VISTAMORRA_CLI_WORKERPLAN_H
#define VISTAMORRA_CLI_WORKERPLAN_H

// How the processors are shared. --jobs N asks for N processors in all: up to
// N pictures are searched at a time (workers), and a worker's scan runs on
// the processors that no other worker takes, so that workers x scan threads
// never exceeds N. Workers are further bounded by the processors this
// process may run on (more would only take turns) and by the memory
// available (each worker holds a decoded picture and its grey values, the
// desktop's scan also the grey image's tables, and the neighbour vote's scan
// a resampled picture per further scan thread), and by
// the number of pictures when that is known in advance; a single picture
// gets all N processors for its scan.
struct WorkerPlan {
  int workers = 1;
  int scanThreads = 1;
};

struct PlanInputs {
  int jobsAsked = 0;           // 0: every available processor
  int processors = 1;          // available to this process
  long long availableMemory = 0;  // bytes; 0: unknown
  long long picturePixels = 0;    // the pixels a worker is planned for; 0: no memory bound
  long long pictureCount = -1;  // -1: not known in advance
  bool greyTables = false;      // some search builds the desktop's grey image (--group touching)
  bool turnedCanvases = false;  // some search turns the picture (the vote at a tilt)
};

WorkerPlan planWorkers(const PlanInputs& inputs);

// The processors this process may run on.
int availableProcessors();
// MemAvailable of /proc/meminfo in bytes; 0 when unknown.
long long availableMemory();
// What one worker holds while it searches a picture of this many pixels on
// this many scan threads, with or without the desktop's grey tables and the
// turned copies of a search at a tilt.
long long bytesPerWorker(long long pixels, int scanThreads, bool greyTables, bool turnedCanvases = false);

// The picture size a worker is planned for without --max-pixels: a 16
// megapixel photo.
constexpr long long kPlannedPixels = 16LL * 1000 * 1000;

#endif
