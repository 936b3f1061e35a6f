#include <QApplication>

#include "SelfTestHook.h"
#include "VistamorraApp.h"

int main(int argc, char* argv[]) {
  QApplication qtApplication(argc, argv);

  SelfTestHook* selfTest = SelfTestHook::fromEnvironment(&qtApplication);
  if (selfTest) selfTest->watchMessageBoxes();

  CVistamorraApp theApp;
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  if (!theApp.InitInstance(arguments)) return 1;
  if (selfTest) selfTest->runCommandsLater(theApp);
  return theApp.Run();
}
