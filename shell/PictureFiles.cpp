// Opening and saving the displayed picture, and opening a dropped one.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QScrollBar>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "vistamorra/framework/Dialogs.h"
#include "vistamorra/framework/NativeNames.h"
#include "vistamorra/finder/PictureFilters.h"
#include "Resource.h"
#include "VistamorraDoc.h"
#include "VistamorraView.h"

namespace {

const char* const kOpenFilter =
    "Image (*.BMP;*.JPG;*.JPEG;*.GIF;*.TIFF;*.PNG)|*.BMP;*.JPG;*.JPEG;*.GIF;*.TIFF;*.PNG|";

// The first entry lists only some of what opens; the second lists every
// format the picture class reads (it decodes through Qt's image readers,
// .tif and .pgm included), the third every file.
std::vector<FileFilter> openDialogFilters() {
  std::vector<FileFilter> filters = parseFileFilters(QString::fromLatin1(kOpenFilter));
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    patterns << QStringLiteral("*.") + QString::fromLatin1(format).toLower();
  }
  patterns.removeDuplicates();
  patterns.sort();
  filters.push_back({QStringLiteral("All pictures (%1)").arg(patterns.join(QLatin1Char(' '))),
                     patterns});
  filters.push_back({QStringLiteral("All files (*)"), {QStringLiteral("*")}});
  return filters;
}
const char* const kSaveFilter =
    "Bitmap image (*.bmp)|*.bmp|JPEG image (*.jpg)|*.jpg|GIF image (*.gif)|*.gif|"
    "PNG image (*.png)|*.png|PGM image (*pgm)|*.pgm||";

// The extension given to a name typed without one, by the save dialog's
// entry (from 1); none for an entry beyond the list.
QString extensionOfSaveEntry(int entry) {
  static const char* const extensions[] = {"bmp", "jpg", "gif", "png", "pgm"};
  if (entry < 1 || entry > 5) return QString();
  return QString::fromLatin1(extensions[entry - 1]);
}

bool hasExtension(const QString& path) {
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).contains(QLatin1Char('.'));
}

std::string localPath(const QString& path) { return fileNameToBytes(path).toStdString(); }

// QFileInfo would name the file by decoded text, and miss a name that is not
// UTF-8.
bool existsByBytes(const QString& path) {
  struct stat status {};
  return ::lstat(localPath(path).c_str(), &status) == 0;
}

}  // namespace

void CVistamorraView::OnFileOpen() {
  FileDialogRequest request;
  request.directory = m_pictureFolder;
  request.filters = openDialogFilters();
  request.fileMustExist = true;
  const auto choice = userDialogs().openFileDialog(request);
  if (!choice) return;
  OpenPicture(choice->path);
}

bool CVistamorraView::OpenPicture(const QString& path) {
  // The name may hold bytes that are not UTF-8; it is taken apart as text,
  // never through Qt's file classes, which would lose them.
  const QString absolute = absoluteFileName(path);
  const QString fileName = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
  const QString shownName = displayedFileName(fileName);
  Picture loaded;
  if (loaded.load(localPath(absolute)) < 0) {
    userDialogs().messageBox(QStringLiteral("Cannot open the picture %1:\n%2")
                                 .arg(shownName, QString::fromStdString(loaded.errorString())),
                             kButtonsOk);
    return false;
  }
  m_image = std::move(loaded);
  m_lastFaces.clear();  // found in the picture that was there before
  m_pictureFolder = absolute.left(qMax(1, absolute.lastIndexOf(QLatin1Char('/'))));

  GetDocument().SetTitle(shownName);
  SetScrollSizes(QSize(m_image.width(), m_image.height()));
  // Every picture starts at its top-left corner, and the last run's report
  // does not stand beside a picture it was not about.
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  emit statusMessage(QStringLiteral("Ready"));
  emit pictureOpened(absolute);
  RedrawNow();
  if (static_cast<long long>(m_image.width()) * m_image.height() > MAX_PICTURE_PIXELS) {
    userDialogs().messageBox(
        QString::asprintf("Image Size (%d*%d) exceeds %d\nToo Large, Please make it smaller!",
                          m_image.width(), m_image.height(), int(MAX_PICTURE_PIXELS)),
        kButtonsOk);
  }
  return true;
}

void CVistamorraView::OnFileSave() {
  FileDialogRequest request;
  request.directory = m_pictureFolder;
  request.filters = parseFileFilters(QString::fromLatin1(kSaveFilter));
  request.confirmOverwrite = true;
  const auto choice = userDialogs().saveFileDialog(request);
  if (!choice) return;

  QString path = choice->path;
  if (!hasExtension(path)) {
    path += QLatin1Char('.') + extensionOfSaveEntry(choice->filterIndex);
    // The dialog asked about the name as typed; ask again for the name the
    // file really gets.
    if (existsByBytes(path) &&
        userDialogs().messageBox(
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(displayedFileName(path)),
            kButtonsYesNo | kIconWarning) != MessageBoxAnswer::Yes) {
      return;
    }
  }

  const bool asPgm = path.endsWith(QStringLiteral(".pgm"), Qt::CaseInsensitive);
  const int result = asPgm ? writePgm(m_image, localPath(path)) : m_image.save(localPath(path));
  if (result < 0) userDialogs().messageBox(QStringLiteral("Save image failed:\n"), kButtonsOk);
}

namespace {

// The first local file among what is being dragged; empty when there is none.
// The name is taken from the address's percent-encoded bytes, which keep a
// name that is not UTF-8 (toLocalFile would turn its bytes into U+FFFD).
QString droppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    return fileNameFromBytes(QByteArray::fromPercentEncoding(encoded));
  }
  return QString();
}

}  // namespace

void CVistamorraView::dragEnterEvent(QDragEnterEvent* event) {
  if (droppedFile(event->mimeData()).isEmpty()) return;
  event->acceptProposedAction();
}

void CVistamorraView::dragMoveEvent(QDragMoveEvent* event) {
  if (droppedFile(event->mimeData()).isEmpty()) return;
  event->acceptProposedAction();
}

void CVistamorraView::dropEvent(QDropEvent* event) {
  const QString file = droppedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  OpenPicture(file);
}
