/*
 * Shows message boxes and file dialogs through one replaceable UserDialogs object, with the Qt
 * version as the default. Callers reach it with userDialogs, and installUserDialogs exchanges it.
 * File dialogs run as a FileChooser, whose choice is handed back only if the dialog was accepted.
 */
#include "vistamorra/framework/Dialogs.h"

#include "vistamorra/framework/FileChooser.h"

#include <QApplication>
#include <QMessageBox>

std::vector<FileFilter> parseFileFilters(const QString& pipeSeparated) {
  std::vector<FileFilter> filters;
  const QStringList parts = pipeSeparated.split(QLatin1Char('|'));
  // Parts are taken in pairs of name and patterns. "A|*.a;*.b||" splits into four parts: the first
  // two give filter A with two patterns, and the empty third ends the loop. A last part without a
  // partner is ignored.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;  // the closing "||"
    filters.push_back({parts[i], parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)});
  }
  return filters;
}

namespace {

std::unique_ptr<UserDialogs>& installedDialogs() {
  static std::unique_ptr<UserDialogs> dialogs = std::make_unique<QtUserDialogs>();
  return dialogs;
}

QString applicationCaption() { return QCoreApplication::applicationName(); }

QMessageBox::Icon iconFor(MessageBoxFlags flags) {
  switch (flags & kIconMask) {
    case kIconError: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    case kIconWarning: return QMessageBox::Warning;
    case kIconInformation: return QMessageBox::Information;
    default:
      // With no icon asked for, a plain Ok box is shown as a warning and a box that offers a
      // choice gets none.
      return (flags & kButtonsMask) == kButtonsOk ? QMessageBox::Warning : QMessageBox::NoIcon;
  }
}

std::optional<FileDialogChoice> runFileDialog(const FileDialogRequest& request,
                                              FileDialogPurpose purpose) {
  auto dialog = QtUserDialogs::makeFileDialog(request, purpose, QApplication::activeWindow());
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  return dialog->choice();
}

}  // namespace

UserDialogs& userDialogs() { return *installedDialogs(); }

std::unique_ptr<UserDialogs> installUserDialogs(std::unique_ptr<UserDialogs> dialogs) {
  if (!dialogs) dialogs = std::make_unique<QtUserDialogs>();
  // After the swap the parameter holds the previous object, so the caller can put it back later.
  // References obtained from userDialogs before this point last only as long as that returned
  // object. Null has already been turned into the Qt version, so userDialogs can dereference
  // without a test.
  std::swap(installedDialogs(), dialogs);
  return dialogs;
}

MessageBoxAnswer QtUserDialogs::messageBox(const QString& text, MessageBoxFlags flags) {
  QMessageBox box(iconFor(flags), applicationCaption(), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  // Otherwise Qt guesses the format, and text that looks like HTML, such as a file name with tags,
  // would be rendered.
  box.setTextFormat(Qt::PlainText);
  switch (flags & kButtonsMask) {
    case kButtonsOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case kButtonsYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return MessageBoxAnswer::Cancel;
    case QMessageBox::Yes: return MessageBoxAnswer::Yes;
    case QMessageBox::No: return MessageBoxAnswer::No;
    default: return MessageBoxAnswer::Ok;
  }
}

std::optional<FileDialogChoice> QtUserDialogs::openFileDialog(const FileDialogRequest& request) {
  return runFileDialog(request, FileDialogPurpose::Open);
}

std::optional<FileDialogChoice> QtUserDialogs::saveFileDialog(const FileDialogRequest& request) {
  return runFileDialog(request, FileDialogPurpose::Save);
}

std::unique_ptr<FileChooser> QtUserDialogs::makeFileDialog(const FileDialogRequest& request,
                                                           FileDialogPurpose purpose,
                                                           QWidget* parent) {
  return std::make_unique<FileChooser>(request, purpose, parent);
}
