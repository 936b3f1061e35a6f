#include <QApplication>

#include <cstdio>
#include <cstring>

#include "vistamorra/framework/NativeNames.h"
#include "SelfTestHook.h"
#include "VistamorraApp.h"

namespace {

const char kUsage[] =
    "Usage: vistamorra [PICTURE]\n"
    "Shows a picture, unscaled, and frames the faces that a finder of the Finder\n"
    "menu finds in it. PICTURE is opened at the start; File > Open and dropping a\n"
    "file on the window open others.\n"
    "\n"
    "  --help      print this help and end\n"
    "  --version   print the version and end\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before any window, so that they work without a display.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return std::fputs(kUsage, stdout) < 0;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return std::printf("vistamorra %s\n", VISTAMORRA_VERSION) < 0;

  QApplication qtApplication(argc, argv);

  SelfTestHook* selfTest = SelfTestHook::fromEnvironment(&qtApplication);
  if (selfTest) selfTest->watchMessageBoxes();

  CVistamorraApp theApp;
  // Qt has taken its own options out of argv. The rest are file names,
  // taken by their bytes: QApplication::arguments() would turn a name that
  // is not UTF-8 into one that names no file.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << fileNameFromBytes(QByteArray(argv[i]));
  if (!theApp.InitInstance(arguments)) return 1;
  if (selfTest) selfTest->runCommandsLater(theApp);
  return theApp.Run();
}
