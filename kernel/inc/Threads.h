#ifndef MOLBRIC_THREADS_H
#define MOLBRIC_THREADS_H

// The one way the kernel, the command line and the training tools run work
// side by side. A thread the system cannot start (no memory for its stack, a
// process limit) never ends the program: the work is spread over the threads
// that did start, down to the calling thread alone. The helper threads of
// runTasks are kept from one call to the next and reused by the next call
// (one call at a time; a call made meanwhile starts threads of its own).

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace MOLBRIC {

// Runs task(0), task(1), ... task(count - 1) on up to `threads` threads, the
// calling one included, each index once, in rising order of start. The first
// exception a task throws stops the rest and is thrown here.
void runTasks(size_t count, int threads, const std::function<void(size_t)>& task);

// The same tasks, each index once, but each thread first works through its
// own stretch of neighbouring indices (thread t of n from t x count / n,
// upward), and once that is done takes the last tasks of the stretch with
// the most left. For tasks whose neighbours read the same memory: each
// thread then reads it in its own processor's cache, where the shared
// counter of runTasks would deal neighbours to different threads.
void runTasksInStretches(size_t count, int threads, const std::function<void(size_t)>& task);

// Threads started for work that runs beside the calling thread (the calling
// thread does something else meanwhile). start() returns how many started,
// which may be fewer than asked or none; the destructor joins them.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts up to `count` threads running body(0), body(1), ...
  int start(int count, const std::function<void(int)>& body);
  void join();

 private:
  std::vector<std::thread> threads;
};

}  // namespace MOLBRIC

#endif
