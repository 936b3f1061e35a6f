// vistamorra-find: the desktop program's finders over many pictures, without
// a window.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <malloc.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "Assert.h"
#include "vistamorra/cli/BatchRun.h"
#include "NewFiles.h"
#include "vistamorra/cli/Options.h"

namespace {

void reportCheck(const char* expression, const char* source, int line) {
  std::fprintf(stderr, "vistamorra-find: internal check failed: %s (%s, line %d)\n", expression, source, line);
}

// Qt makes its image-format plugins on first use, owned by the thread that
// asked. Made by a worker thread, they would be torn down at exit after that
// thread is gone, which corrupts the heap; asked here first, the main thread
// owns them. Bytes that no format claims make Qt ask every plugin.
void loadPictureCodecsOnTheMainThread() {
  QByteArray nothing("\x01\x02\x03\x04 no picture");
  QBuffer device(&nothing);
  device.open(QIODevice::ReadOnly);
  QImageReader reader(&device);
  (void)reader.canRead();
}

}  // namespace

int main(int argc, char** argv) {
  // Grey tables are large and made once per picture: keep freed memory for
  // the next picture instead of returning it to the system each time.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  MOLBRIC::setAssertHandler(reportCheck);

  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << "vistamorra-find: " << error << "\n" << kShortUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kFullUsage;
    return 0;
  }
  if (options.version) {
    std::cout << "vistamorra-find " << VISTAMORRA_VERSION << "\n";
    return 0;
  }
  if (options.listFinders) return listFinders(std::cout, std::cerr);
  loadPictureCodecsOnTheMainThread();
  removeTemporaryFilesOnSignals();
  return runBatch(options, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
