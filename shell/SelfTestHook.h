#ifndef VISTAMORRA_SELF_TEST_HOOK_H
#define VISTAMORRA_SELF_TEST_HOOK_H

#include <QObject>
#include <QTimer>

#include <vector>

class CVistamorraApp;

// Lets a test drive the real program on a real display. When the variable
// VISTAMORRA_SELFTEST_COMMANDS holds command numbers ("33000" or
// "32774,33000"), the program picks them one after the other once its window
// is up, through their actions as a user's click would, then exits through
// Exit. Every message box is answered as it opens (No to a question, OK
// otherwise) and its text printed as "message: ..."; after each command the
// status text is printed as "status: ...". Line feeds print as \n. The
// commands wait until the window manager has framed and placed the window;
// before exiting, the program prints where the window is with its frame and
// the screen's free area, as "window: X,Y WxH in X,Y WxH". A value without
// numbers ("none") runs no command.
class SelfTestHook : public QObject {
  Q_OBJECT

 public:
  // Null when the variable is not set.
  static SelfTestHook* fromEnvironment(QObject* parent);

  // Starts answering message boxes: call before the program starts up.
  void watchMessageBoxes();
  // Picks the commands once the event loop runs.
  void runCommandsLater(CVistamorraApp& app);

 private:
  explicit SelfTestHook(std::vector<unsigned> commands, QObject* parent);
  void answerOpenMessageBox();
  void runCommands(CVistamorraApp& app);

  std::vector<unsigned> m_commands;
  QTimer m_messageBoxWatch;
};

#endif
