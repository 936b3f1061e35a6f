#include <QApplication>

#include "NativeNames.h"
#include "SelfTestHook.h"
#include "VistamorraApp.h"

int main(int argc, char* argv[]) {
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
