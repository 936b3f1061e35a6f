/*
 * Gives every shell test a world of its own: a temporary current folder with two small cascade
 * files, scripted dialogs and empty settings, all set up before the test and put back after it.
 * Tests adjust the cascades first and then call start(), which builds the program; the accessors
 * for window, view and commands rely on that program existing. Dialog answers are queued before
 * the command that asks for them. The picture helpers below read all rows into a buffer, change it
 * and write it back whole.
 */
#include "ShellFixture.h"

#include <QAction>
#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <fstream>

#include "MainFrame.h"
#include "Resource.h"
#include "VistamorraApp.h"
#include "VistamorraView.h"

// The two name parts appear joined in the Finder menu, as Accept_All. This text has no strongier
// at all and a closing threshold of 0.
const char* const kAcceptEveryWindow =
    "<Vistamorra> <n> Accept </n> <n> All </n> <w> 4 </w> <h> 4 </h>\n"
    "<threshold> 0 </threshold>\n"
    "</Vistamorra>\n";

// Differs from the accepting text in its one strongier, which holds no weakier, and in its closing
// threshold of 2.
const char* const kRejectEveryWindow =
    "<Vistamorra> <n> Reject </n> <n> All </n> <w> 4 </w> <h> 4 </h>\n"
    "<strongier> <threshold> 0 </threshold> </strongier>\n"
    "<threshold> 2 </threshold>\n"
    "</Vistamorra>\n";

// The two rectangles halve the 20 by 20 window into a left and a right part, with opposite signs.
// pictureWithEdgeAt draws the matching pattern: dark left, bright right, same size.
const char* const kFindDarkLeftBrightRight =
    "<Vistamorra> <n> Edge </n> <n> Cascade </n> <w> 20 </w> <h> 20 </h>\n"
    "<strongier> <weakier> <feature>\n"
    "<rectangle> 1 1 10 20 -1 </rectangle> <rectangle> 11 1 10 20 1 </rectangle>\n"
    "</feature> <threshold> 380 </threshold> <alpha> 1 </alpha> <polarity> 0 </polarity>\n"
    "</weakier> <threshold> 0.5 </threshold> </strongier>\n"
    "<threshold> 0 </threshold>\n"
    "</Vistamorra>\n";

namespace {

void writeText(const std::filesystem::path& path, const char* text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Lets the event loop wait once, which is when the program brings the
// enabled state of its commands up to date.
void runEventLoopUntilIdle() {
  QEventLoop loop;
  // The 5 ms pause leaves the loop with nothing to do, so it really waits; a timer of zero could
  // end it before that.
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

void ShellTest::SetUp() {
  ASSERT_TRUE(m_folder.isValid());
  m_previousFolder = std::filesystem::current_path();
  // The cascades are named by relative paths, so the folder has to change before plugin is created
  // and filled.
  std::filesystem::current_path(m_folder.path().toStdString());
  std::filesystem::create_directory("plugin");

  auto scripted = std::make_unique<ScriptedDialogs>();
  // The raw pointer is taken before ownership moves away, so that tests can still script the
  // dialogs.
  dialogs = scripted.get();
  m_previousDialogs = installUserDialogs(std::move(scripted));

  // Settings outlive a program run; without this, recent files from one test would show up in the
  // next.
  QSettings(QStringLiteral("Vistamorra"), QStringLiteral("Vistamorra")).clear();
  useCascades(kAcceptEveryWindow, kRejectEveryWindow);
}

void ShellTest::TearDown() {
  // The program goes first, while its dialogs and its current folder are still in place.
  app.reset();
  installUserDialogs(std::move(m_previousDialogs));
  // The scripted dialogs were destroyed by the line above, so the pointer must not outlive them.
  dialogs = nullptr;
  std::filesystem::current_path(m_previousFolder);
  // Qt's listing skips names that are not UTF-8, so the scratch folder
  // would keep them; std::filesystem names files by their bytes.
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.path().toStdString())) {
    if (entry.is_regular_file()) std::filesystem::remove(entry.path());
  }
}

// A null text leaves that file missing. Removing first also clears the default from SetUp, and
// removing an absent file is no error.
void ShellTest::useCascades(const char* firstFinder, const char* secondFinder) {
  const char* const files[] = {"plugin/HaarDAB_Cascade_MIT.xml", "plugin/HaarDAB_MIT.xml"};
  const char* const texts[] = {firstFinder, secondFinder};
  for (int i = 0; i < 2; ++i) {
    std::filesystem::remove(files[i]);
    if (texts[i]) writeText(files[i], texts[i]);
  }
}

void ShellTest::start(const QStringList& arguments) {
  app = std::make_unique<CVistamorraApp>();
  ASSERT_TRUE(app->InitInstance(arguments));
  // Brings the commands' enabled state up to date, so a test may read actions directly after
  // start().
  runEventLoopUntilIdle();
}

CMainFrame& ShellTest::frame() const { return *app->mainFrame(); }

CVistamorraView& ShellTest::view() const { return *app->view(); }

QAction* ShellTest::action(unsigned id) const { return frame().commands().find(id); }

// Runs the event loop before looking, so it reports the refreshed state; a test that needs the
// state before a refresh reads the action itself.
bool ShellTest::isEnabled(unsigned id) const {
  runEventLoopUntilIdle();
  QAction* command = action(id);
  EXPECT_NE(command, nullptr) << "no action for command " << id;
  return command && command->isEnabled();
}

QString ShellTest::statusText() const { return frame().GetMessageBar()->GetPaneText(0); }

QString ShellTest::caption() const { return frame().windowTitle(); }

// Taking empties the record, so a later call returns only what has been shown since.
QStringList ShellTest::takeMessages() {
  QStringList texts;
  for (const auto& message : dialogs->messages()) texts << message.text;
  dialogs->clearRecords();
  return texts;
}

void ShellTest::openThroughDialog(const QString& path) {
  dialogs->answerNextOpen(FileDialogChoice{path, 1});
  frame().commands().execute(ID_FILE_OPEN);
}

QImage ShellTest::grabView() const {
  // In RGB32 the alpha reads as opaque, so pixels compare equal to qRgb values.
  return view().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

Picture makePicture(int width, int height, int bitsPerPixel, uint8_t fill) {
  Picture picture;
  EXPECT_TRUE(picture.create(width, height, bitsPerPixel));
  // With size 0 and no buffer, getBitmapBits returns the number of bytes needed. The fill covers
  // everything in the rows, any padding included.
  std::vector<uint8_t> rows(picture.getBitmapBits(0, nullptr), fill);
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  return picture;
}

std::vector<uint8_t> pixelRows(const Picture& picture) {
  std::vector<uint8_t> rows(picture.getBitmapBits(0, nullptr));
  picture.getBitmapBits(static_cast<long>(rows.size()), rows.data());
  return rows;
}

std::vector<uint8_t> pixelBytes(const Picture& picture, int column, int row) {
  // Works for depths of whole bytes; at 1 bit a pixel the size is 0 and the result empty.
  const int size = picture.bitsPerPixel() / 8;
  const std::vector<uint8_t> rows = pixelRows(picture);
  const auto start = rows.begin() + row * picture.bytesPerRow() + column * size;
  return std::vector<uint8_t>(start, start + size);
}

void setPixelBytes(Picture& picture, int column, int row, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> rows = pixelRows(picture);
  std::copy(bytes.begin(), bytes.end(),
            rows.begin() + row * picture.bytesPerRow() + column * static_cast<long>(bytes.size()));
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
}

Picture pictureWithEdgeAt(int width, int height, int x, int y) {
  Picture picture = makePicture(width, height, 24, 100);
  std::vector<uint8_t> rows = pixelRows(picture);
  // The 20 by 20 patch is not clipped, so x + 20 and y + 20 must stay within the picture.
  for (int r = y; r < y + 20; ++r) {
    for (int c = x; c < x + 20; ++c) {
      // With x = 5, columns 5 to 14 become 10 and columns 15 to 24 become 250, on a background of
      // 100.
      std::fill_n(&rows[r * picture.bytesPerRow() + c * 3], 3, c < x + 10 ? 10 : 250);
    }
  }
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  return picture;
}

void writePictureFile(const QString& path, int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(path)) << path.toStdString();
}

// Encodes in memory and writes through a byte path, because a name that is not UTF-8 would not
// survive an ordinary QString.
void writePictureFileByBytes(const QByteArray& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(90, 90, 90));
  QByteArray encoded;
  QBuffer buffer(&encoded);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  std::ofstream file(path.toStdString(), std::ios::binary);
  file.write(encoded.constData(), encoded.size());
  ASSERT_TRUE(file.good()) << path.toStdString();
}
