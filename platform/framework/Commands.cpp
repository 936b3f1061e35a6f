/*
 * Routes numbered commands to handlers and keeps the Qt actions that stand for them enabled or
 * disabled to match. A CommandTarget looks an id up in one table for running and in another for
 * state, and can be asked whether it handles an id without running anything. A triggered action
 * goes through execute, which has the root target work out the state afresh, and then through
 * dispatch, which runs the handler and refreshes the actions. Actions are also refreshed when the
 * event loop goes idle and when a watched menu opens.
 */
#include "vistamorra/framework/Commands.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>

void CommandUI::DoUpdate(CommandTarget& target, bool disableIfNoHandler) {
  m_enableCalled = false;
  // The update handler has the first word. If it leaves m_enableCalled false and the caller asked
  // for it, the presence of a command handler decides instead.
  target.OnCmdMsg(m_nID, kCommandUpdate, this, nullptr);
  if (m_enableCalled || !disableIfNoHandler) return;

  CommandHandlerInfo info;
  // Passing info turns the notification into a question: CommandTarget::OnCmdMsg then reports a
  // handler without running it.
  const bool handled = target.OnCmdMsg(m_nID, kCommandNotify, this, &info);
  Enable(handled);
}

bool CommandTarget::OnCmdMsg(unsigned nID, int nCode, void* pExtra,
                             CommandHandlerInfo* pHandlerInfo) {
  if (nCode == kCommandNotify) {
    auto handler = m_commandHandlers.find(nID);
    if (handler == m_commandHandlers.end()) return false;
    if (pHandlerInfo) {
      pHandlerInfo->target = this;
      return true;
    }
    // A copy, because the handler may change the table it came from.
    auto run = handler->second;
    run(nID);
    return true;
  }
  if (nCode == kCommandUpdate) {
    auto handler = m_updateHandlers.find(nID);
    if (handler == m_updateHandlers.end()) return false;
    if (pHandlerInfo) {
      pHandlerInfo->target = this;
      return true;
    }
    // Here pExtra must point to a CommandUI, as the cast cannot check it. The handler runs in
    // place, not from a copy, so it must not replace its own table entry.
    handler->second(*static_cast<CommandUI*>(pExtra));
    return true;
  }
  return false;
}

void CommandTarget::onCommand(unsigned id, std::function<void()> handler) {
  m_commandHandlers[id] = [handler = std::move(handler)](unsigned) { handler(); };
}

void CommandTarget::onCommandRange(unsigned first, unsigned last,
                                   std::function<void(unsigned)> handler) {
  // Both ends are included: 5 to 7 fills three entries, each replacing an earlier handler for its
  // id.
  for (unsigned id = first; id <= last; ++id) m_commandHandlers[id] = handler;
}

void CommandTarget::onUpdateCommand(unsigned id, std::function<void(CommandUI&)> handler) {
  m_updateHandlers[id] = std::move(handler);
}

void CommandTarget::onUpdateCommandRange(unsigned first, unsigned last,
                                         std::function<void(CommandUI&)> handler) {
  for (unsigned id = first; id <= last; ++id) m_updateHandlers[id] = handler;
}

namespace {
const char* const kCommandIdProperty = "commandId";
}

CommandActions::CommandActions(CommandTarget& root, QObject* parent)
    : QObject(parent), m_root(root) {
  // The event loop is idle when it is about to wait for new events; that is
  // when a command's enabled state is brought up to date, as the tool bar
  // and the accelerators have no "about to show" of their own.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            &CommandActions::updateWhenIdle);
  }
}

QAction* CommandActions::action(unsigned id) {
  if (QAction* existing = find(id)) return existing;
  QAction* created = makeAction(id);
  m_actions[id] = created;
  return created;
}

QAction* CommandActions::accelerator(unsigned id, const QKeySequence& key) {
  // Not stored in m_actions, so action(id) does not find it; m_accelerators keeps it in the
  // refresh.
  QAction* created = makeAction(id);
  created->setShortcut(key);
  m_accelerators.push_back(created);
  return created;
}

QAction* CommandActions::makeAction(unsigned id) {
  auto* created = new QAction(this);
  created->setProperty(kCommandIdProperty, id);
  connect(created, &QAction::triggered, this, [this, id] { execute(id); });
  // Reads the id back from the property, which must therefore be set by now.
  updateAction(created);
  return created;
}

QAction* CommandActions::find(unsigned id) const {
  auto found = m_actions.find(id);
  return found == m_actions.end() ? nullptr : found->second;
}

unsigned CommandActions::commandId(const QAction* action) {
  if (!action) return 0;
  return action->property(kCommandIdProperty).toUInt();
}

bool CommandActions::execute(unsigned id) {
  CommandUI state(id);
  // Asked again at the moment of running, because the action's own flag dates from the last
  // refresh and may be stale.
  state.DoUpdate(m_root);
  if (!state.isEnabled()) {
    updateAll();
    return false;
  }
  return dispatch(id);
}

bool CommandActions::dispatch(unsigned id) {
  const bool handled = m_root.OnCmdMsg(id, kCommandNotify, nullptr, nullptr);
  if (handled) emit commandExecuted(id);
  updateAll();
  return handled;
}

void CommandActions::updateAll() {
  for (const auto& entry : m_actions) updateAction(entry.second);
  for (QAction* key : m_accelerators) updateAction(key);
}

void CommandActions::updateActions(const QList<QAction*>& actions) {
  for (QAction* action : actions) {
    // Separators and actions made elsewhere carry no id, which reads as 0, and keep their state.
    if (commandId(action) != 0) updateAction(action);
  }
}

void CommandActions::watchMenu(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateActions(menu->actions()); });
}

void CommandActions::updateAction(QAction* action) {
  CommandUI state(commandId(action));
  state.DoUpdate(m_root);
  action->setEnabled(state.isEnabled());
}

void CommandActions::updateWhenIdle() {
  // Guards against a refresh that itself spins the event loop.
  if (m_updating) return;
  m_updating = true;
  updateAll();
  m_updating = false;
}
