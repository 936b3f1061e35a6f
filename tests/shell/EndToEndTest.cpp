// The real program on a real X server: started with a picture on its command
// line, it runs the first finder through its menu command and reports.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

namespace {

const char* const kAcceptEveryWindow =
    "<Vistamorra> <n> Accept </n> <n> All </n> <w> 4 </w> <h> 4 </h>\n"
    "<threshold> 0 </threshold>\n"
    "</Vistamorra>\n";

// An X server of its own on a free display, stopped when the test ends.
class VirtualDisplay {
 public:
  // Empty when the server could not start, with the reason in error.
  QString start(QString& error, const QString& screen = QStringLiteral("1024x768x24")) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
      error = QStringLiteral("Xvfb is not installed (Debian package xvfb)");
      return QString();
    }
    // -displayfd 1: the server picks a free display and prints its number.
    m_server.start(program, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    if (!m_server.waitForStarted(5000)) {
      error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
      return QString();
    }
    QByteArray number;
    while (!number.contains('\n') && m_server.waitForReadyRead(10000)) number += m_server.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) {
      error = QStringLiteral("Xvfb named no display: ") +
              QString::fromLocal8Bit(m_server.readAllStandardError());
      return QString();
    }
    return QStringLiteral(":") + QString::fromLatin1(number);
  }

  ~VirtualDisplay() {
    if (m_server.state() == QProcess::NotRunning) return;
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) m_server.kill();
    m_server.waitForFinished(2000);
  }

 private:
  QProcess m_server;
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// A window manager that frames windows with a title bar, as a desktop does;
// it goes when the test ends.
class WindowManager {
 public:
  bool start(const QString& display, QString& error) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (program.isEmpty()) {
      error = QStringLiteral("openbox is not installed (Debian package openbox)");
      return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    m_process.setProcessEnvironment(environment);
    m_process.start(program, {"--sm-disable"});
    if (!m_process.waitForStarted(5000)) {
      error = QStringLiteral("openbox did not start: ") + m_process.errorString();
      return false;
    }
    // It takes over the screen in well under a second; a window mapped
    // before that would stay unframed.
    m_process.waitForFinished(1500);
    if (m_process.state() != QProcess::Running) {
      error = QStringLiteral("openbox ended: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
      return false;
    }
    return true;
  }

  ~WindowManager() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) m_process.kill();
    m_process.waitForFinished(2000);
  }

 private:
  QProcess m_process;
};

// The program run once on the display in the folder: its standard output.
QString runProgram(const QString& display, const QString& folder, const QStringList& arguments,
                   const QString& commands) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("XDG_CONFIG_HOME", folder + "/config");
  environment.insert("VISTAMORRA_SELFTEST_COMMANDS", commands);
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(folder);
  program.start(QStringLiteral(VISTAMORRA_PROGRAM), arguments);
  if (!program.waitForFinished(60000)) {
    program.kill();
    program.waitForFinished(2000);
    ADD_FAILURE() << "the program did not end";
  }
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  return QString::fromUtf8(program.readAllStandardOutput());
}

// "window: X,Y WxH in X,Y WxH": the window with its frame, and the screen's
// free area.
struct Placement {
  QRect framed;
  QRect available;
};

std::optional<Placement> placementIn(const QString& output) {
  const QRegularExpression line(
      QStringLiteral("^window: (-?\\d+),(-?\\d+) (\\d+)x(\\d+) in (-?\\d+),(-?\\d+) (\\d+)x(\\d+)$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(output);
  if (!match.hasMatch()) return std::nullopt;
  const auto number = [&](int i) { return match.captured(i).toInt(); };
  return Placement{QRect(number(1), number(2), number(3), number(4)),
                   QRect(number(5), number(6), number(7), number(8))};
}

}  // namespace

TEST(EndToEnd, AWindowSizedForALargePictureOrOnALargerScreenStaysOnAFramedScreen) {
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkpath("plugin"));
  writeFile(folder.filePath("plugin/HaarDAB_Cascade_MIT.xml"), kAcceptEveryWindow);
  writeFile(folder.filePath("plugin/HaarDAB_MIT.xml"), kAcceptEveryWindow);
  QImage picture(3000, 2000, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const QString picturePath = folder.filePath("big3000.jpg");
  ASSERT_TRUE(picture.save(picturePath));

  struct Run {
    const char* what;
    const char* screen;
    QStringList arguments;
  };
  // Each start restores what the one before saved; the last one a size
  // saved on a larger screen.
  const Run runs[] = {
      {"a picture larger than the screen on the command line", "1280x1024x24", {picturePath}},
      {"the next plain start", "1280x1024x24", {}},
      {"the picture again on a larger screen", "1920x1200x24", {picturePath}},
      {"a plain start back on the smaller screen", "1280x1024x24", {}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    VirtualDisplay display;
    QString error;
    const QString displayName = display.start(error, QString::fromLatin1(run.screen));
    if (displayName.isEmpty()) GTEST_SKIP() << "no X server for this test: " << error.toStdString();
    WindowManager manager;
    if (!manager.start(displayName, error)) GTEST_SKIP() << error.toStdString();

    const QString output = runProgram(displayName, folder.path(), run.arguments, "none");
    const std::optional<Placement> placement = placementIn(output);
    ASSERT_TRUE(placement) << output.toStdString();
    EXPECT_TRUE(placement->available.contains(placement->framed))
        << "window with frame " << output.toStdString();
    if (!run.arguments.isEmpty()) {
      // Grown for the picture as far as the screen allows.
      EXPECT_GE(placement->framed.width(), placement->available.width() - 1) << output.toStdString();
      EXPECT_GE(placement->framed.height(), placement->available.height() - 1) << output.toStdString();
    }
  }
}

TEST(EndToEnd, FirstFinderRunsOnThePictureNamedOnTheCommandLine) {
  VirtualDisplay display;
  QString error;
  const QString displayName = display.start(error);
  if (displayName.isEmpty()) GTEST_SKIP() << "no X server for this test: " << error.toStdString();

  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkpath("plugin"));
  writeFile(folder.filePath("plugin/HaarDAB_Cascade_MIT.xml"), kAcceptEveryWindow);
  writeFile(folder.filePath("plugin/HaarDAB_MIT.xml"), kAcceptEveryWindow);
  QImage picture(5, 5, QImage::Format_RGB32);
  picture.fill(Qt::white);
  const QString picturePath = folder.filePath("face.png");
  ASSERT_TRUE(picture.save(picturePath));

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", displayName);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
  environment.insert("VISTAMORRA_SELFTEST_COMMANDS", "33000");
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(folder.path());
  program.start(QStringLiteral(VISTAMORRA_PROGRAM), {picturePath});
  ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
  const QString output = QString::fromUtf8(program.readAllStandardOutput());
  const QString errors = QString::fromUtf8(program.readAllStandardError());
  ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();

  // The finder's report, on the status bar and in the message box it showed.
  const QRegularExpression report(
      QStringLiteral("^message: (1 Face Found in \\d+ ms\\\\n)\\n"
                     "status: \\1$"),
      QRegularExpression::MultilineOption);
  EXPECT_TRUE(output.contains(QStringLiteral("command: 33000\n"))) << output.toStdString();
  EXPECT_TRUE(report.match(output).hasMatch()) << output.toStdString() << errors.toStdString();

  QSettings settings(folder.filePath("config/Vistamorra/Vistamorra.conf"), QSettings::IniFormat);
  EXPECT_EQ(settings.value("Recent File List/File1").toString(), picturePath);
}

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
