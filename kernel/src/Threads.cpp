/*
 * Spreads task indexes over the calling thread and helper threads, which claim them from one
 * atomic counter, so uneven tasks balance out; the first exception ends further claims and reaches
 * the caller.
 */
#include "Threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace MOLBRIC {

int ThreadGroup::start(int count, const std::function<void(int)>& body) {
  int started = 0;
  for (int t = 0; t < count; ++t) {
    try {
      threads.emplace_back(body, t);
    } catch (const std::system_error&) {
      break;  // the ones started carry the work
    }
    ++started;
  }
  return started;
}

void ThreadGroup::join() {
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

void runTasks(size_t count, int threads, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto work = [&](int) {
    try {
      for (size_t k; (k = next++) < count;) task(k);
    } catch (...) {
      // The exchange lets only one thread write the unguarded failure.
      if (!failed.exchange(true)) failure = std::current_exception();
      next = count;
    }
  };
  // The caller works too: 8 threads and 3 tasks give 2 helpers, and no tasks give -1, hence the
  // test below.
  const int helpers = std::min<int>(std::max(1, threads), static_cast<int>(std::min<size_t>(count, 1 << 20))) - 1;
  {
    ThreadGroup group;
    if (helpers > 0) group.start(helpers, work);
    work(-1);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace MOLBRIC
