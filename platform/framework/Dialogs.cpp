#include "vistamorra/framework/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QMimeDatabase>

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

// Icons and type names from the file's name alone. Qt's own provider asks
// the MIME database, which reads a file's first bytes when its name does not
// settle the type; in /proc a read can block for ever (/proc/kmsg waits for
// the next kernel message), and the dialog would freeze with it. A file
// dialog has no need to open the files it lists.
class NameOnlyIconProvider : public QFileIconProvider {
 public:
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }

  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return icon(Drive);
    if (info.isDir()) return icon(Folder);
    const QIcon themed = QIcon::fromTheme(mimeTypeByName(info).iconName());
    return themed.isNull() ? icon(File) : themed;
  }

  QString type(const QFileInfo& info) const override {
    if (info.isRoot()) return QStringLiteral("Drive");
    if (info.isDir()) return QStringLiteral("Folder");
    if (!info.isFile()) return QStringLiteral("Special file");
    const QMimeType mime = mimeTypeByName(info);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }

 private:
  QMimeType mimeTypeByName(const QFileInfo& info) const {
    return m_mimeTypes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  }

  QMimeDatabase m_mimeTypes;
};

// One for the whole run: the dialog's model may still ask it from its
// worker thread while the dialog goes away.
QAbstractFileIconProvider* nameOnlyIconProvider() {
  static auto* provider = new NameOnlyIconProvider;
  return provider;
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

const char* const kShownEntriesProperty = "shownEntries";

std::optional<FileDialogChoice> runFileDialog(const FileDialogRequest& request, bool forSaving) {
  auto dialog = QtUserDialogs::makeFileDialog(request, forSaving, QApplication::activeWindow());
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  FileDialogChoice choice;
  choice.path = dialog->selectedFiles().first();
  const QStringList shown = dialog->property(kShownEntriesProperty).toStringList();
  choice.filterIndex = shown.indexOf(dialog->selectedNameFilter()) + 1;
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

QString QtUserDialogs::nativeNameFilter(const FileFilter& filter) {
  QString name = filter.name;
  const int bracket = name.indexOf(QLatin1Char('('));
  if (bracket >= 0) name = name.left(bracket);
  return name.trimmed() + QStringLiteral(" (") +
         caseInsensitivePatterns(filter.patterns).join(QLatin1Char(' ')) + QLatin1Char(')');
}

std::unique_ptr<QFileDialog> QtUserDialogs::makeFileDialog(const FileDialogRequest& request,
                                                           bool forSaving, QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
  dialog->setIconProvider(nameOnlyIconProvider());
  dialog->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(forSaving ? QFileDialog::AnyFile
                                : (request.fileMustExist ? QFileDialog::ExistingFile
                                                         : QFileDialog::AnyFile));
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!request.directory.isEmpty()) dialog->setDirectory(request.directory);
  if (request.filters.empty()) return dialog;

  // Qt builds its own dialog's widgets at once; where the desktop has a
  // dialog of its own, Qt builds none and hands that dialog the entries.
  auto* model = dialog->findChild<QFileSystemModel*>();
  QStringList shown;
  if (!model) {
    // The desktop's dialog takes the patterns from the brackets, separated
    // by spaces.
    for (const FileFilter& filter : request.filters) shown << nativeNameFilter(filter);
    dialog->setNameFilters(shown);
    dialog->setProperty(kShownEntriesProperty, shown);
    return dialog;
  }

  // Qt's dialog shows each entry's name as given. It would take the
  // patterns from the name's brackets, which may hold ";"-separated lists it
  // cannot read: the listing gets the entry's real patterns instead, each
  // time an entry is chosen.
  for (const FileFilter& filter : request.filters) shown << filter.name;
  dialog->setNameFilters(shown);
  dialog->setProperty(kShownEntriesProperty, shown);
  const std::vector<FileFilter> filters = request.filters;
  QFileDialog* raw = dialog.get();
  auto applyPatterns = [raw, model, shown, filters] {
    const int index = shown.indexOf(raw->selectedNameFilter());
    if (index >= 0) model->setNameFilters(caseInsensitivePatterns(filters[index].patterns));
  };
  QObject::connect(raw, &QFileDialog::filterSelected, raw, applyPatterns);
  applyPatterns();
  return dialog;
}
