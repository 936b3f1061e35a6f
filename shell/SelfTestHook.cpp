#include "SelfTestHook.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>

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
  QTimer::singleShot(0, this, [this, &app] { runCommands(app); });
}

void SelfTestHook::runCommands(CVistamorraApp& app) {
  CMainFrame* frame = app.mainFrame();
  if (!frame) return;
  for (unsigned id : m_commands) {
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
  frame->commands().action(ID_APP_EXIT)->trigger();
}
