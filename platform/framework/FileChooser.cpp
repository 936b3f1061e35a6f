/*
 * Lets the user pick a file while keeping folder and entry names as raw bytes, so that names that
 * are not UTF-8 can be listed and chosen too. showFolder reads a folder into m_allEntries, and
 * relist filters and sorts that into the list widget and m_entries, which run in step. Double
 * clicks, Enter and the Open or Save button end up in enterOrChoose or takeTypedName, which enter
 * a folder, report a problem or accept a path. finishWith then stores the choice and closes the
 * dialog.
 */
#include "vistamorra/framework/FileChooser.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "vistamorra/framework/NativeNames.h"

namespace {

// For display only: different bytes can show as the same U+FFFD, so a path must not be built from
// this text.
QString shownName(const QByteArray& name) { return displayedFileName(fileNameFromBytes(name)); }

// Each byte that is not UTF-8 as \xE9, for the tool tip of a name whose list
// text can only show U+FFFD.
QString escapedName(const QByteArray& name) {
  const QString decoded = fileNameFromBytes(name);
  const QString shown = displayedFileName(decoded);  // same length, U+FFFD for each such byte
  QString escaped;
  for (qsizetype i = 0; i < decoded.size(); ++i) {
    // The second test leaves a U+FFFD that really is in the name as it is.
    if (shown[i] == QChar::ReplacementCharacter && decoded[i] != QChar::ReplacementCharacter) {
      // The mask undoes sign extension: where char is signed, byte E9 is -23 and would otherwise
      // print as FFFFFFE9.
      const unsigned byte = fileNameToBytes(decoded.mid(i, 1)).at(0) & 0xFFu;
      escaped += QStringLiteral("\\x") + QString::number(byte, 16).toUpper();  // 80 to FF
    } else {
      escaped += decoded[i];
    }
  }
  return escaped;
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether the path is a folder, following links. A file is never opened to
// tell: its status says enough.
bool isFolder(const QByteArray& path) {
  struct stat status {};
  return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const QByteArray& path) {
  // lstat looks at the link itself, so a link whose target is gone still counts as existing, and
  // saving over it can ask first.
  struct stat status {};
  return ::lstat(path.constData(), &status) == 0;
}

QByteArray cleanPath(const QByteArray& path) {
  // Works on the text alone: "/a/b/.." becomes "/a" without asking the file system, even if b is a
  // link. The round trip through QString keeps bytes that are not UTF-8.
  return fileNameToBytes(QDir::cleanPath(fileNameFromBytes(path)));
}

QByteArray currentFolder() {
  return fileNameToBytes(absoluteFileName(QStringLiteral(".")));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every entry but the folder itself, its parent and hidden ones, or the
// system's reason why the folder cannot be read.
std::optional<std::vector<FileChooser::Entry>> readFolder(const QByteArray& folder, int& error) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
  if (!dir) {
    error = errno;
    return std::nullopt;
  }
  std::vector<FileChooser::Entry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    // Copied at once, as the next readdir may overwrite the entry.
    const QByteArray name(entry->d_name);
    if (name.startsWith('.')) continue;
    // The type the folder gives settles it, unless the entry is a link or
    // the file system gives none.
    const bool known = entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK;
    const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
    // A stat is spent only on links and unknown types, which keeps large folders quick. A link to
    // a folder is listed as a folder, a broken link as a file.
    entries.push_back({name, known ? entry->d_type == DT_DIR : isFolder(path)});
  }
  return entries;
}

struct ListedEntry {
  FileChooser::Entry entry;
  QString shown;
};

// Folders first, then by the name shown in any letter case, then by bytes
// (two Latin-1 names can look alike once their bytes show as U+FFFD).
bool listedBefore(const ListedEntry& a, const ListedEntry& b) {
  if (a.entry.isFolder != b.entry.isFolder) return a.entry.isFolder;
  const int byShown = QString::compare(a.shown, b.shown, Qt::CaseInsensitive);
  return byShown != 0 ? byShown < 0 : a.entry.name < b.entry.name;
}

// Holds an item's index in m_entries, which leads from the shown text back to the bytes.
constexpr int kEntryRole = Qt::UserRole;

}  // namespace

// The must-exist rule counts only when opening and the overwrite question only when saving,
// whatever the request says for the other purpose.
FileChooser::FileChooser(const FileDialogRequest& request, Purpose purpose, QWidget* parent)
    : QDialog(parent),
      m_purpose(purpose),
      m_fileMustExist(purpose == Purpose::Open && request.fileMustExist),
      m_confirmOverwrite(purpose == Purpose::Save && request.confirmOverwrite),
      m_filters(request.filters) {
  // Keeps m_filters from being empty, which chosenPatterns relies on when it indexes it.
  if (m_filters.empty()) m_filters.push_back({QStringLiteral("All files (*)"), {QStringLiteral("*")}});
  buildWidgets();
  const QByteArray start =
      request.directory.isEmpty() ? currentFolder() : fileNameToBytes(absoluteFileName(request.directory));
  if (!showFolder(start)) {
    // Listed as empty, so that Up and a typed path still lead somewhere.
    m_folder = start;
    m_folderShown->setText(shownName(start));
  }
  (m_purpose == Purpose::Open ? static_cast<QWidget*>(m_list) : m_name)->setFocus();
}

void FileChooser::buildWidgets() {
  setWindowTitle(m_purpose == Purpose::Open ? QStringLiteral("Open") : QStringLiteral("Save As"));
  resize(640, 440);

  m_folderShown = new QLabel(this);
  m_folderShown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A deep folder is cut short rather than widening the dialog; its tool tip
  // holds it whole.
  m_folderShown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* up = new QToolButton(this);
  up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up->setToolTip(QStringLiteral("Up one level (Alt+Up)"));
  up->setFocusPolicy(Qt::NoFocus);
  connect(up, &QToolButton::clicked, this, &FileChooser::goUp);
  auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), this);
  connect(shortcut, &QShortcut::activated, this, &FileChooser::goUp);

  m_list = new QListWidget(this);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets eventFilter see Enter and Backspace before the list does.
  m_list->installEventFilter(this);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &FileChooser::enterOrChoose);
  connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (!item) return;
    const Entry& entry = m_entries[item->data(kEntryRole).toInt()];
    // Moving over a folder leaves the name line alone, so a typed name survives browsing.
    if (!entry.isFolder) m_name->setText(item->text());
  });

  m_problem = new QLabel(this);
  m_problem->setWordWrap(true);
  m_problem->hide();

  m_name = new QLineEdit(this);
  m_types = new QComboBox(this);
  // "All pictures" lists some thirty patterns; the dialog need not be as wide.
  m_types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_types->setMinimumContentsLength(40);
  for (const FileFilter& filter : m_filters) m_types->addItem(filter.name);
  // Connected after the filling, because the first addItem changes the current index and would
  // call relist before a folder has been read.
  connect(m_types, &QComboBox::currentIndexChanged, this, &FileChooser::relist);

  m_buttons = new QDialogButtonBox(
      (m_purpose == Purpose::Open ? QDialogButtonBox::Open : QDialogButtonBox::Save) |
          QDialogButtonBox::Cancel,
      this);
  // Enter in the name line presses the default button, which takes the name.
  connect(m_buttons, &QDialogButtonBox::accepted, this, &FileChooser::takeTypedName);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Look in:"), this));
  top->addWidget(m_folderShown, 1);
  top->addWidget(up);
  auto* bottom = new QGridLayout;
  auto* nameLabel = new QLabel(QStringLiteral("File &name:"), this);
  nameLabel->setBuddy(m_name);
  auto* typeLabel = new QLabel(QStringLiteral("Files of &type:"), this);
  typeLabel->setBuddy(m_types);
  bottom->addWidget(nameLabel, 0, 0);
  bottom->addWidget(m_name, 0, 1);
  bottom->addWidget(typeLabel, 1, 0);
  bottom->addWidget(m_types, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_problem);
  layout->addLayout(bottom);
  layout->addWidget(m_buttons);
}

bool FileChooser::showFolder(const QByteArray& folder) {
  const QByteArray cleaned = cleanPath(folder);
  int error = 0;
  // Read before any member changes: on failure the old folder, its listing and its entries stay in
  // place, and only the problem line tells of it.
  auto entries = readFolder(cleaned, error);
  if (!entries) {
    tell(QStringLiteral("%1: cannot be read: %2").arg(shownName(cleaned), systemReason(error)));
    return false;
  }
  m_folder = cleaned;
  m_folderShown->setText(shownName(m_folder));
  m_folderShown->setToolTip(escapedName(m_folder));
  // Kept unfiltered, so that choosing another type relists without reading the folder again.
  m_allEntries = std::move(*entries);
  tell(QString());
  relist();
  return true;
}

void FileChooser::relist() {
  const std::vector<QRegularExpression> patterns = chosenPatterns();
  // The patterns are anchored, so "*.jpg" does not let "a.jpg.bak" through. A filter without
  // patterns lets no file through.
  const auto letThrough = [&patterns](const QString& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&name](const QRegularExpression& pattern) { return pattern.match(name).hasMatch(); });
  };
  // Each name decoded once: a folder may hold a hundred thousand.
  std::vector<ListedEntry> listed;
  for (const Entry& entry : m_allEntries) {
    QString shown = shownName(entry.name);
    // Folders pass whatever the filter, or the way down to matching files would be hidden.
    if (entry.isFolder || letThrough(shown)) listed.push_back({entry, std::move(shown)});
  }
  std::sort(listed.begin(), listed.end(), listedBefore);

  const QSignalBlocker quiet(m_list);  // a new listing leaves the typed name alone
  m_list->clear();
  m_entries.clear();
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const ListedEntry& one : listed) {
    auto* item = new QListWidgetItem(one.entry.isFolder ? folderIcon : fileIcon, one.shown);
    // Taken before the push_back below, so the first item gets 0 and item and entry stay in step.
    // Sorting must be finished by now.
    item->setData(kEntryRole, int(m_entries.size()));
    if (hasUndecodableBytes(fileNameFromBytes(one.entry.name))) {
      item->setToolTip(QStringLiteral("%1 (not UTF-8)").arg(escapedName(one.entry.name)));
    }
    m_list->addItem(item);
    m_entries.push_back(one.entry);
  }
  // Makes the first row current without selecting it: Enter and the arrow keys have a place to
  // start, yet nothing looks picked.
  if (m_list->count() > 0) m_list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
}

std::vector<QRegularExpression> FileChooser::chosenPatterns() const {
  std::vector<QRegularExpression> matchers;
  // A combo box without a current item reports -1, which would be out of range here.
  for (const QString& pattern : m_filters[std::max(0, m_types->currentIndex())].patterns) {
    // A picture called HOLIDAY.JPG is as much a JPEG as holiday.jpg.
    matchers.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                          QRegularExpression::CaseInsensitiveOption);
  }
  return matchers;
}

// Counts from 0, unlike the filter number in the choice. The combo box calls relist if the index
// changes.
void FileChooser::chooseType(int index) { m_types->setCurrentIndex(index); }

QString FileChooser::problem() const { return m_problem->text(); }

void FileChooser::tell(const QString& problem) {
  m_problem->setText(problem);
  m_problem->setVisible(!problem.isEmpty());
}

void FileChooser::goUp() {
  if (m_folder == "/") return;
  // showFolder cleans the path, so "/a/b" plus "/.." opens "/a".
  showFolder(m_folder + "/..");
}

QByteArray FileChooser::pathOf(const QByteArray& name) const {
  return m_folder.endsWith('/') ? m_folder + name : m_folder + '/' + name;
}

void FileChooser::enterOrChoose(QListWidgetItem* item) {
  if (!item) return;
  // A copy, because showFolder leads to relist, which clears and refills m_entries.
  const Entry entry = m_entries[item->data(kEntryRole).toInt()];
  if (entry.isFolder) {
    showFolder(pathOf(entry.name));
    return;
  }
  // Goes through the name line so that a picked file meets the same checks as a typed one. With
  // the item current, typedPath finds its exact bytes.
  m_name->setText(item->text());
  takeTypedName();
}

QByteArray FileChooser::typedPath() const {
  const QString text = m_name->text();
  // The name shown for an entry stands for its bytes: the current entry's
  // first, as two names that are not UTF-8 can look alike.
  if (const QListWidgetItem* current = m_list->currentItem(); current && current->text() == text) {
    return pathOf(m_entries[current->data(kEntryRole).toInt()].name);
  }
  // Covers the entries listed now, and the first one that looks alike wins. A file hidden by the
  // filter is still reached below by its typed name.
  for (const Entry& entry : m_entries) {
    if (shownName(entry.name) == text) return pathOf(entry.name);
  }
  QByteArray typed = fileNameToBytes(text);
  // With HOME at /home/u, "~/a" becomes "/home/u/a". A name like "~a" is not expanded and is
  // looked for in the shown folder.
  if (typed == "~" || typed.startsWith("~/")) typed = qgetenv("HOME") + typed.mid(1);
  return typed.startsWith('/') ? typed : pathOf(typed);
}

void FileChooser::takeTypedName() {
  if (m_name->text().isEmpty()) {
    // This does not loop: enterOrChoose either enters a folder or puts the item's text in the name
    // line before it calls back.
    enterOrChoose(m_list->currentItem());
    return;
  }
  const QByteArray path = typedPath();
  if (isFolder(path)) {
    // A folder is entered, not returned as the choice. The typed text stays if the folder cannot
    // be read, so it can be corrected.
    if (showFolder(path)) m_name->clear();
    return;
  }
  const QString shown = shownName(cleanPath(path));
  // Must be tested before the path is accepted, since finishWith cleans the slash away: saving as
  // "new/" would otherwise make a file called "new".
  if (m_name->text().endsWith(QLatin1Char('/'))) {
    tell(QStringLiteral("%1: no such folder").arg(shown));
    return;
  }
  const bool there = exists(path);
  if (m_fileMustExist && !there) {
    tell(QStringLiteral("%1: no such file").arg(shown));
    return;
  }
  if (m_purpose == Purpose::Save) {
    // Cleaning drops the last part by text, so "/a/b.txt/.." gives "/a" even though b.txt need not
    // exist yet.
    const QByteArray parent = cleanPath(path + "/..");
    if (!isFolder(parent)) {
      tell(QStringLiteral("%1: no such folder").arg(shownName(parent)));
      return;
    }
    // Answering No returns to the open dialog with the name still in place.
    if (there && m_confirmOverwrite && !confirmReplacing(path)) return;
  }
  finishWith(path);
}

bool FileChooser::confirmReplacing(const QByteArray& path) {
  // No is the default button, so a second Enter does not replace the file.
  const auto answer = QMessageBox::question(
      this, windowTitle(),
      QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(shownName(cleanPath(path))),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return answer == QMessageBox::Yes;
}

void FileChooser::finishWith(const QByteArray& path) {
  // The filter number counts from 1, so the first type gives 1. The choice is set before accept,
  // because the caller reads it as soon as exec returns.
  m_choice = FileDialogChoice{fileNameFromBytes(cleanPath(path)), m_types->currentIndex() + 1};
  accept();
}

bool FileChooser::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        enterOrChoose(m_list->currentItem());
        // Swallowed, or Enter would also press the dialog's default button and take whatever
        // stands in the name line.
        return true;
      case Qt::Key_Backspace:
        goUp();
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}
