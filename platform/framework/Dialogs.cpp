#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>

std::vector<FileFilter> parseFileFilters(const QString& pipeSeparated) {
  std::vector<FileFilter> filters;
  const QStringList parts = pipeSeparated.split(QLatin1Char('|'));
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

// "*.png" becomes "*.[pP][nN][gG]": file names on this system are matched
// case-sensitively, but a picture called HOLIDAY.JPG is as much a JPEG as
// holiday.jpg.
QString caseInsensitivePattern(const QString& pattern) {
  QString result;
  for (QChar c : pattern) {
    if (c.isLetter() && c.toLower() != c.toUpper()) {
      result += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    } else {
      result += c;
    }
  }
  return result;
}

QStringList caseInsensitivePatterns(const QStringList& patterns) {
  QStringList result;
  for (const QString& pattern : patterns) result << caseInsensitivePattern(pattern);
  return result;
}

QString applicationCaption() { return QCoreApplication::applicationName(); }

QMessageBox::Icon iconFor(MessageBoxFlags flags) {
  switch (flags & kIconMask) {
    case kIconError: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    case kIconWarning: return QMessageBox::Warning;
    case kIconInformation: return QMessageBox::Information;
    default:
      return (flags & kButtonsMask) == kButtonsOk ? QMessageBox::Warning : QMessageBox::NoIcon;
  }
}

std::optional<FileDialogChoice> runFileDialog(const FileDialogRequest& request, bool forSaving) {
  auto dialog = QtUserDialogs::makeFileDialog(request, forSaving, QApplication::activeWindow());
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  FileDialogChoice choice;
  choice.path = dialog->selectedFiles().first();
  QStringList names;
  for (const FileFilter& filter : request.filters) names << filter.name;
  choice.filterIndex = names.indexOf(dialog->selectedNameFilter()) + 1;
  return choice;
}

}  // namespace

UserDialogs& userDialogs() { return *installedDialogs(); }

std::unique_ptr<UserDialogs> installUserDialogs(std::unique_ptr<UserDialogs> dialogs) {
  if (!dialogs) dialogs = std::make_unique<QtUserDialogs>();
  std::swap(installedDialogs(), dialogs);
  return dialogs;
}

MessageBoxAnswer QtUserDialogs::messageBox(const QString& text, MessageBoxFlags flags) {
  QMessageBox box(iconFor(flags), applicationCaption(), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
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
  return runFileDialog(request, false);
}

std::optional<FileDialogChoice> QtUserDialogs::saveFileDialog(const FileDialogRequest& request) {
  return runFileDialog(request, true);
}

std::unique_ptr<QFileDialog> QtUserDialogs::makeFileDialog(const FileDialogRequest& request,
                                                           bool forSaving, QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
  // Qt's own dialog, so that the entries' patterns can be applied as given.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(forSaving ? QFileDialog::AnyFile
                                : (request.fileMustExist ? QFileDialog::ExistingFile
                                                         : QFileDialog::AnyFile));
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!request.directory.isEmpty()) dialog->setDirectory(request.directory);

  QStringList names;
  for (const FileFilter& filter : request.filters) names << filter.name;
  if (names.isEmpty()) return dialog;
  dialog->setNameFilters(names);

  // The dialog would take the patterns from the name's brackets, which hold
  // ";"-separated lists it cannot read. Give the listing the entry's real
  // patterns instead, each time an entry is chosen.
  auto* model = dialog->findChild<QFileSystemModel*>();
  if (!model) return dialog;
  const std::vector<FileFilter> filters = request.filters;
  QFileDialog* raw = dialog.get();
  auto applyPatterns = [raw, model, names, filters] {
    const int index = names.indexOf(raw->selectedNameFilter());
    if (index >= 0) model->setNameFilters(caseInsensitivePatterns(filters[index].patterns));
  };
  QObject::connect(raw, &QFileDialog::filterSelected, raw, applyPatterns);
  applyPatterns();
  return dialog;
}
