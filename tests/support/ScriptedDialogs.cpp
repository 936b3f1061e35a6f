/*
 * Each request is recorded first and then answered from the front of its own queue, so answers
 * come out in the order the test queued them and must be queued before the dialog is asked for.
 */
#include "ScriptedDialogs.h"

namespace {

std::optional<FileDialogChoice> takeNext(std::deque<std::optional<FileDialogChoice>>& answers) {
  // An empty queue and a queued nullopt both mean cancelled, but the queued one is used up.
  if (answers.empty() || !answers.front()) {
    if (!answers.empty()) answers.pop_front();
    return std::nullopt;
  }
  FileDialogChoice choice = *answers.front();
  answers.pop_front();
  return choice;
}

}  // namespace

// Answers not yet used stay queued for later calls.
void ScriptedDialogs::clearRecords() {
  m_messages.clear();
  m_openRequests.clear();
  m_saveRequests.clear();
}

MessageBoxAnswer ScriptedDialogs::messageBox(const QString& text, MessageBoxFlags flags) {
  m_messages.push_back({text, flags});
  if (m_messageAnswers.empty()) {
    switch (flags & kButtonsMask) {
      case kButtonsYesNo: return MessageBoxAnswer::No;
      case kButtonsOkCancel: return MessageBoxAnswer::Cancel;
      default: return MessageBoxAnswer::Ok;
    }
  }
  MessageBoxAnswer answer = m_messageAnswers.front();
  m_messageAnswers.pop_front();
  return answer;
}

std::optional<FileDialogChoice> ScriptedDialogs::openFileDialog(const FileDialogRequest& request) {
  m_openRequests.push_back(request);
  return takeNext(m_openAnswers);
}

std::optional<FileDialogChoice> ScriptedDialogs::saveFileDialog(const FileDialogRequest& request) {
  m_saveRequests.push_back(request);
  return takeNext(m_saveAnswers);
}
