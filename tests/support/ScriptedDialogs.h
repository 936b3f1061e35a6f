#ifndef VISTAMORRA_SCRIPTED_DIALOGS_H
#define VISTAMORRA_SCRIPTED_DIALOGS_H

#include <deque>
#include <optional>
#include <vector>

#include "vistamorra/framework/Dialogs.h"

// Answers from a script, shows nothing. Message boxes and dialogs that were
// asked for are recorded. Without a queued answer a dialog is cancelled and
// a message box gets the answer that changes least: OK on an OK-only box,
// No to a question, Cancel otherwise.
class ScriptedDialogs : public UserDialogs {
 public:
  struct ShownMessage {
    QString text;
    MessageBoxFlags flags;
  };

  void answerNextMessage(MessageBoxAnswer answer) { m_messageAnswers.push_back(answer); }
  void answerNextOpen(std::optional<FileDialogChoice> choice) { m_openAnswers.push_back(std::move(choice)); }
  void answerNextSave(std::optional<FileDialogChoice> choice) { m_saveAnswers.push_back(std::move(choice)); }

  const std::vector<ShownMessage>& messages() const { return m_messages; }
  const std::vector<FileDialogRequest>& openRequests() const { return m_openRequests; }
  const std::vector<FileDialogRequest>& saveRequests() const { return m_saveRequests; }
  void clearRecords();

  MessageBoxAnswer messageBox(const QString& text, MessageBoxFlags flags) override;
  std::optional<FileDialogChoice> openFileDialog(const FileDialogRequest& request) override;
  std::optional<FileDialogChoice> saveFileDialog(const FileDialogRequest& request) override;

 private:
  std::deque<MessageBoxAnswer> m_messageAnswers;
  std::deque<std::optional<FileDialogChoice>> m_openAnswers;
  std::deque<std::optional<FileDialogChoice>> m_saveAnswers;
  std::vector<ShownMessage> m_messages;
  std::vector<FileDialogRequest> m_openRequests;
  std::vector<FileDialogRequest> m_saveRequests;
};

#endif
