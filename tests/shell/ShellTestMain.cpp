#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

namespace {

QtMessageHandler qtMessageHandler = nullptr;

// The off-screen platform says so for every window feature it lacks.
void dropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QStringLiteral("This plugin does not support"))) return;
  qtMessageHandler(type, context, text);
}

}  // namespace

// One Qt application for all the tests: off screen, with the user's settings
// in a scratch folder so that the recent-file list of a real user is never
// touched.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settingsFolder;
  qputenv("XDG_CONFIG_HOME", settingsFolder.path().toUtf8());
  qtMessageHandler = qInstallMessageHandler(dropOffscreenNotices);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
