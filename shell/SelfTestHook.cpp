/*
 * Plays a list of command numbers from the environment through the main window's actions and
 * prints what happens, one line per event. The message-box timer has to be started before the
 * program starts up, and the commands are asked for once the main window exists. A command that
 * opens a modal box blocks in trigger(); the timer answers the box from within the box's own event
 * loop, and control then returns to runCommands.
 */
#include "SelfTestHook.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <cstdio>

#include "MainFrame.h"
#include "Resource.h"
#include "VistamorraApp.h"

namespace {

const char* const kVariable = "VISTAMORRA_SELFTEST_COMMANDS";

void printLine(const char* kind, QString text) {
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  std::printf("%s: %s\n", kind, text.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

// Entries that are not unsigned numbers are dropped: "32774, x,33000" gives 32774 and 33000. With
// no entry left the hook still exists, and runCommands goes straight to Exit.
SelfTestHook* SelfTestHook::fromEnvironment(QObject* parent) {
  const QByteArray value = qgetenv(kVariable);
  if (value.isEmpty()) return nullptr;
  std::vector<unsigned> commands;
  for (const QByteArray& number : value.split(',')) {
    bool ok = false;
    const unsigned id = number.trimmed().toUInt(&ok);
    if (ok) commands.push_back(id);
  }
  return new SelfTestHook(std::move(commands), parent);
}

SelfTestHook::SelfTestHook(std::vector<unsigned> commands, QObject* parent)
    : QObject(parent), m_commands(std::move(commands)) {}

void SelfTestHook::watchMessageBoxes() {
  // A modal box runs its own event loop, in which this timer still fires.
  connect(&m_messageBoxWatch, &QTimer::timeout, this, &SelfTestHook::answerOpenMessageBox);
  m_messageBoxWatch.start(50);
}

void SelfTestHook::answerOpenMessageBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) return;
  // Printed before the click, which ends the box's event loop and lets the waiting command go on
  // to its status line.
  printLine("message", box->text());
  QAbstractButton* answer = box->button(QMessageBox::No);
  if (!answer) answer = box->button(QMessageBox::Ok);
  if (answer) {
    answer->click();
  } else {
    box->reject();
  }
}

void SelfTestHook::runCommandsLater(CVistamorraApp& app) {
  CMainFrame* frame = app.mainFrame();
  if (!frame || frame->isPlacedOnScreen()) {
    QTimer::singleShot(0, this, [this, &app] { runCommands(app); });
    return;
  }
  // The window manager answers a move or resize in its own time; what it
  // made of them has arrived well within this pause.
  const int settleMs = 500;
  // The connection fires once, so a repeated signal cannot play the commands twice. The
  // application is held by reference and must outlive the wait.
  connect(frame, &CMainFrame::placedOnScreen, this,
          [this, &app] { QTimer::singleShot(settleMs, this, [this, &app] { runCommands(app); }); },
          Qt::SingleShotConnection);
}

namespace {

QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

void SelfTestHook::runCommands(CVistamorraApp& app) {
  CMainFrame* frame = app.mainFrame();
  if (!frame) return;
  for (unsigned id : m_commands) {
    // The previous command may have changed what is allowed, and trigger() does nothing on a
    // disabled action.
    frame->commands().updateAll();
    QAction* action = frame->commands().find(id);
    std::printf("command: %u%s\n", id, action && action->isEnabled() ? "" : " (disabled)");
    if (action) {
      action->trigger();
    } else {
      frame->commands().dispatch(id);
    }
    printLine("status", frame->GetMessageBar()->GetPaneText(0));
  }
  const QWindow* window = frame->windowHandle();
  const QScreen* screen = frame->screen();
  if (window && screen) {
    printLine("window", rectText(window->frameGeometry()) + QStringLiteral(" in ") +
                            rectText(screen->availableGeometry()));
  }
  frame->commands().action(ID_APP_EXIT)->trigger();
}
