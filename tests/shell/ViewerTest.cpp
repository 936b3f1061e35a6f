// What a user expects of a picture viewer on this desktop: a new picture
// shown from its top-left corner in a window that fits it, keys that
// scroll, a window that keeps its size and place, pictures dropped on it,
// and one picture pixel on one screen pixel.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>
#include <QtTest/QTest>

#include "MainFrame.h"
#include "vistamorra/framework/NativeNames.h"
#include "Resource.h"
#include "ShellFixture.h"
#include "VistamorraApp.h"
#include "VistamorraView.h"

namespace {

// A picture with a distinct colour in each corner, so that what is shown
// tells where the view stands.
void writeCornerPicture(const QString& path, int width, int height) {
  QImage scene(width, height, QImage::Format_RGB32);
  scene.fill(qRgb(0x40, 0x40, 0x40));
  scene.setPixel(0, 0, qRgb(0, 255, 0));
  scene.setPixel(width - 1, height - 1, qRgb(255, 0, 0));
  ASSERT_TRUE(scene.save(path)) << path.toStdString();
}

// Drags the data over the view and, when the view takes it, drops it there.
bool dropOn(CVistamorraView& view, QMimeData& data) {
  const QPoint where(10, 10);
  QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &drop);
  return drop.isAccepted();
}

QPoint scrollPosition(CVistamorraView& view) {
  return QPoint(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
}

}  // namespace

TEST_F(ShellTest, ANewPictureStartsAtItsTopLeftCornerAndTheLastReportGoes) {
  start();
  writeCornerPicture(pathOf("first.png"), 1200, 800);
  writeCornerPicture(pathOf("second.png"), 1100, 900);
  openThroughDialog(pathOf("first.png"));
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST + 1));
  EXPECT_TRUE(statusText().startsWith("0 Face Found in ")) << statusText().toStdString();
  view().horizontalScrollBar()->setValue(view().horizontalScrollBar()->maximum());
  view().verticalScrollBar()->setValue(view().verticalScrollBar()->maximum());
  ASSERT_NE(scrollPosition(view()), QPoint(0, 0)) << "the picture must be larger than the view";

  openThroughDialog(pathOf("second.png"));
  EXPECT_EQ(scrollPosition(view()), QPoint(0, 0));
  EXPECT_EQ(grabView().pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(statusText(), "Ready");
}

TEST_F(ShellTest, KeysScrollThePicture) {
  start();
  writeCornerPicture(pathOf("tall.png"), 1600, 3000);
  openThroughDialog(pathOf("tall.png"));
  takeMessages();
  QApplication::setActiveWindow(&frame());
  ASSERT_EQ(QApplication::focusWidget(), &view()) << "the keys must reach the view";

  QScrollBar* horizontal = view().horizontalScrollBar();
  QScrollBar* vertical = view().verticalScrollBar();
  const int line = vertical->singleStep();
  const int page = vertical->pageStep();
  ASSERT_GT(vertical->maximum(), line + page);
  const struct {
    Qt::Key key;
    QPoint after;
  } steps[] = {
      {Qt::Key_Down, {0, line}},
      {Qt::Key_PageDown, {0, line + page}},
      {Qt::Key_PageUp, {0, line}},
      {Qt::Key_Up, {0, 0}},
      {Qt::Key_Right, {horizontal->singleStep(), 0}},
      {Qt::Key_Left, {0, 0}},
      {Qt::Key_End, {horizontal->maximum(), vertical->maximum()}},
      {Qt::Key_Home, {0, 0}},
  };
  for (const auto& step : steps) {
    QTest::keyClick(QApplication::focusWidget(), step.key);
    EXPECT_EQ(scrollPosition(view()), step.after) << QKeySequence(step.key).toString().toStdString();
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  const QImage shown = grabView();
  EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1), qRgb(255, 0, 0));
}

TEST_F(ShellTest, WindowGrowsToShowANewPictureUpToTheScreensFreeArea) {
  start();
  frame().resize(300, 200);
  writeCornerPicture(pathOf("middle.png"), 420, 260);
  openThroughDialog(pathOf("middle.png"));
  QApplication::sendPostedEvents();  // the scroll bars leave once the window has grown
  EXPECT_GE(view().viewport()->width(), 420);
  EXPECT_GE(view().viewport()->height(), 260);
  EXPECT_EQ(view().horizontalScrollBar()->maximum(), 0) << "the whole picture shows";
  EXPECT_EQ(view().verticalScrollBar()->maximum(), 0);

  // A smaller picture leaves the window as it is.
  const QSize grown = frame().size();
  writeCornerPicture(pathOf("small.png"), 50, 40);
  openThroughDialog(pathOf("small.png"));
  EXPECT_EQ(frame().size(), grown);

  // A picture larger than the screen: the window takes the free area, no more.
  writeCornerPicture(pathOf("huge.png"), 3000, 2500);
  openThroughDialog(pathOf("huge.png"));
  const QRect available = frame().screen()->availableGeometry();
  EXPECT_TRUE(available.contains(frame().frameGeometry()))
      << frame().frameGeometry().width() << "x" << frame().frameGeometry().height();
  EXPECT_EQ(frame().frameGeometry().size(), available.size());
}

TEST_F(ShellTest, WindowKeepsItsSizeAndPlaceForTheNextStart) {
  // The settings live in the test's scratch folder, never the user's own.
  const QString scratch = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_FALSE(scratch.isEmpty());
  start();
  EXPECT_TRUE(QSettings().fileName().startsWith(scratch)) << QSettings().fileName().toStdString();
  frame().setGeometry(40, 50, 520, 410);
  const QRect placed = frame().geometry();
  EXPECT_TRUE(frame().commands().execute(ID_APP_EXIT));
  app.reset();

  start();
  EXPECT_EQ(frame().geometry(), placed);
}

TEST_F(ShellTest, ADroppedFileWhoseNameIsNotUtf8OpensByItsBytes) {
  start();
  const QByteArray bytes = fileNameToBytes(folder()) + "/na\xefve.png";
  writePictureFileByBytes(bytes, 14, 6);
  // A file manager sends the name's bytes percent-encoded.
  QMimeData file;
  file.setData("text/uri-list", "file://" + bytes.toPercentEncoding("/") + "\r\n");
  EXPECT_TRUE(dropOn(view(), file));
  EXPECT_TRUE(takeMessages().isEmpty());
  EXPECT_EQ(caption(), QStringLiteral("na\ufffdve.png - Vistamorra"));
  EXPECT_EQ(view().picture().width(), 14);
}

TEST_F(ShellTest, APictureDroppedOnTheWindowOpensAsOpenWould) {
  start();
  writeCornerPicture(pathOf("dropped.png"), 30, 20);
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(pathOf("dropped.png"))});
  EXPECT_TRUE(dropOn(view(), file));
  EXPECT_EQ(caption(), "dropped.png - Vistamorra");
  EXPECT_EQ(view().picture().width(), 30);
  EXPECT_EQ(grabView().pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(frame().recentFileActions()[0]->text(),
            "&1 " + QFileInfo(pathOf("dropped.png")).absoluteFilePath());
  EXPECT_TRUE(takeMessages().isEmpty());

  // Text is refused; a file that is no picture is named with the reason,
  // and the picture on screen stays.
  QMimeData text;
  text.setText(QStringLiteral("not a file"));
  EXPECT_FALSE(dropOn(view(), text));
  QFile junk(pathOf("junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("no picture");
  junk.close();
  QMimeData junkFile;
  junkFile.setUrls({QUrl::fromLocalFile(pathOf("junk.png"))});
  EXPECT_TRUE(dropOn(view(), junkFile));
  const QStringList messages = takeMessages();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Cannot open the picture junk.png:")) << messages[0].toStdString();
  EXPECT_EQ(caption(), "dropped.png - Vistamorra");
  EXPECT_EQ(view().picture().width(), 30);
}

// Run once as it stands and once more by CTest with QT_SCALE_FACTOR=1.5.
TEST_F(ShellTest, OnePicturePixelIsOneScreenPixelAtAnyScale) {
  start();
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
  const qreal ratio = view().viewport()->devicePixelRatioF();
  if (!scale.isEmpty()) {
    EXPECT_DOUBLE_EQ(ratio, scale.toDouble());
  }
  // A checkerboard of single pixels, which any scaling would smear.
  QImage board(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < board.height(); ++y) {
    for (int x = 0; x < board.width(); ++x) {
      board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 128));
    }
  }
  ASSERT_TRUE(board.save(pathOf("board.png")));
  openThroughDialog(pathOf("board.png"));
  EXPECT_EQ(view().sizeOnScreen(), QSize(qCeil(64 / ratio), qCeil(48 / ratio)));

  const QImage shown = grabView();  // in device pixels
  for (int y = 0; y < board.height(); ++y) {
    for (int x = 0; x < board.width(); ++x) {
      ASSERT_EQ(shown.pixel(x, y), board.pixel(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(shown.pixel(64, 0), qRgb(0, 0, 0)) << "black right of the picture";
  EXPECT_EQ(shown.pixel(0, 48), qRgb(0, 0, 0)) << "black below it";
}
