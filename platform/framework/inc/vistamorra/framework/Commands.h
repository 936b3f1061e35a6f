#ifndef VISTAMORRA_COMMANDS_H
#define VISTAMORRA_COMMANDS_H

// Numbered commands and their routing.
//
// Every menu item, tool-bar button and accelerator carries a command number.
// A command is offered to a chain of command targets (view, document, frame,
// application); the first one with a handler runs it. Before a command is
// shown or run, an update request travels the same chain so that a target
// can enable or disable it; a command that no target handles and no update
// handler enables is greyed.

#include <QObject>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QKeySequence;
class QMenu;
class CommandTarget;

// Notification codes passed to CommandTarget::OnCmdMsg.
enum CommandCode : int {
  kCommandNotify = 0,   // run the command
  kCommandUpdate = -1,  // pExtra is a CommandUI: say whether it is enabled
};

// Filled in when a caller only asks whether someone handles a command.
struct CommandHandlerInfo {
  CommandTarget* target = nullptr;
};

// The state of one command being refreshed: handlers call Enable.
class CommandUI {
 public:
  explicit CommandUI(unsigned id) : m_nID(id) {}

  void Enable(bool on = true) {
    m_enabled = on;
    m_enableCalled = true;
  }

  unsigned id() const { return m_nID; }
  bool isEnabled() const { return m_enabled; }

  // Routes an update request to the target. When no update handler answers
  // and disableIfNoHandler is set, the command is enabled exactly when some
  // target along the route handles it.
  void DoUpdate(CommandTarget& target, bool disableIfNoHandler = true);

 private:
  unsigned m_nID;
  bool m_enabled = true;
  bool m_enableCalled = false;
};

// Something that can handle commands. The default OnCmdMsg looks in the
// target's own table; classes that route further override it.
class CommandTarget {
 public:
  CommandTarget() = default;
  CommandTarget(const CommandTarget&) = delete;
  CommandTarget& operator=(const CommandTarget&) = delete;
  virtual ~CommandTarget() = default;

  // nCode is kCommandNotify or kCommandUpdate; pExtra is the CommandUI of an
  // update request; a non-null pHandlerInfo asks only whether a handler
  // exists, without running it. True when this target (or one it routes to)
  // dealt with the request.
  virtual bool OnCmdMsg(unsigned nID, int nCode, void* pExtra,
                        CommandHandlerInfo* pHandlerInfo);

 protected:
  void onCommand(unsigned id, std::function<void()> handler);
  // One handler for a range of commands, given the number that was picked.
  void onCommandRange(unsigned first, unsigned last, std::function<void(unsigned)> handler);
  void onUpdateCommand(unsigned id, std::function<void(CommandUI&)> handler);
  void onUpdateCommandRange(unsigned first, unsigned last,
                            std::function<void(CommandUI&)> handler);

 private:
  std::map<unsigned, std::function<void(unsigned)>> m_commandHandlers;
  std::map<unsigned, std::function<void(CommandUI&)>> m_updateHandlers;
};

// The Qt face of the commands: one QAction per command number, shared by
// the menus, the tool bar and the accelerators. Triggering an action routes
// its command through the root target; the actions' enabled state is
// refreshed by routing update requests before a menu opens, after every
// command and whenever the event loop falls idle.
class CommandActions : public QObject {
  Q_OBJECT

 public:
  explicit CommandActions(CommandTarget& root, QObject* parent = nullptr);

  // The action of a command, made on first request. Its data holds the number.
  QAction* action(unsigned id);
  QAction* find(unsigned id) const;
  // A further action for the same command: a key that runs it without
  // being shown beside a menu item. Add it to a widget to make the key live.
  QAction* accelerator(unsigned id, const QKeySequence& key);
  const std::vector<QAction*>& accelerators() const { return m_accelerators; }

  // The command number an action stands for, 0 for any other action.
  static unsigned commandId(const QAction* action);

  // What picking the command does: refreshed first and ignored when disabled.
  bool execute(unsigned id);
  // Offers the command to the route as it stands, whatever its enabled state
  // (what a program-sent command does). True when a target ran it.
  bool dispatch(unsigned id);

  // Refreshes every action, or only the ones given.
  void updateAll();
  void updateActions(const QList<QAction*>& actions);
  // Refreshes a menu's commands each time it is about to open.
  void watchMenu(QMenu* menu);

 signals:
  // After a command has run, with its number.
  void commandExecuted(unsigned id);

 private:
  void updateAction(QAction* action);
  void updateWhenIdle();

  CommandTarget& m_root;
  QAction* makeAction(unsigned id);

  std::map<unsigned, QAction*> m_actions;
  std::vector<QAction*> m_accelerators;
  bool m_updating = false;
};

#endif
