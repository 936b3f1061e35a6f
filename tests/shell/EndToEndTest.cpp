// The real program on a real X server: started with a picture on its command
// line, it runs the first finder through its menu command and reports.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const char* const kAcceptEveryWindow =
    "<Vistamorra> <n> Accept </n> <n> All </n> <w> 4 </w> <h> 4 </h>\n"
    "<threshold> 0 </threshold>\n"
    "</Vistamorra>\n";

// An X server of its own on a free display, stopped when the test ends.
class VirtualDisplay {
 public:
  // Empty when the server could not start, with the reason in error.
  QString start(QString& error) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
      error = QStringLiteral("Xvfb is not installed (Debian package xvfb)");
      return QString();
    }
    // -displayfd 1: the server picks a free display and prints its number.
    m_server.start(program, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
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

}  // namespace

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
