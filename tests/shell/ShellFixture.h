#ifndef VISTAMORRA_SHELL_FIXTURE_H
#define VISTAMORRA_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <vector>

#include "ScriptedDialogs.h"
#include "vistamorra/picture/Picture.h"

class CMainFrame;
class CVistamorraApp;
class CVistamorraView;
class QAction;

// Cascades the tests give the finders, by what they do with any window.
extern const char* const kAcceptEveryWindow;  // header names Accept, All; 4 x 4 window
extern const char* const kRejectEveryWindow;  // header names Reject, All; 4 x 4 window
// Finds a 20 x 20 block whose left half is dark and right half bright.
extern const char* const kFindDarkLeftBrightRight;  // header names Edge, Cascade

// The program started inside the test process, in a folder of its own whose
// plugin/ holds the cascades the test chose, with every dialog answered by a
// script and the user's settings in a scratch folder.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes plugin/HaarDAB_Cascade_MIT.xml and plugin/HaarDAB_MIT.xml; a null
  // text leaves that file out. Call before start().
  void useCascades(const char* firstFinder, const char* secondFinder);
  void start(const QStringList& arguments = {});

  CMainFrame& frame() const;
  CVistamorraView& view() const;
  QAction* action(unsigned id) const;
  // Whether the command is offered, as the menus and the tool bar show it
  // once the event loop has fallen idle.
  bool isEnabled(unsigned id) const;
  QString statusText() const;
  QString caption() const;
  // The texts of the message boxes shown since the last call.
  QStringList takeMessages();

  // Picks Open and answers its dialog with the path.
  void openThroughDialog(const QString& path);
  QString folder() const { return m_folder.path(); }
  QString pathOf(const QString& name) const { return m_folder.filePath(name); }
  // The view, as the screen shows it.
  QImage grabView() const;

  ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<CVistamorraApp> app;

 private:
  QTemporaryDir m_folder;
  std::filesystem::path m_previousFolder;
  std::unique_ptr<UserDialogs> m_previousDialogs;
};

// A picture in memory of the given depth, every pixel byte set to fill.
Picture makePicture(int width, int height, int bitsPerPixel, uint8_t fill = 0);
std::vector<uint8_t> pixelRows(const Picture& picture);
std::vector<uint8_t> pixelBytes(const Picture& picture, int column, int row);
void setPixelBytes(Picture& picture, int column, int row, const std::vector<uint8_t>& bytes);
// A flat grey picture of 24 bits with one block that kFindDarkLeftBrightRight
// finds, its top-left corner at (x, y).
Picture pictureWithEdgeAt(int width, int height, int x, int y);
// Writes a true-colour picture file through Qt, filled with one colour.
void writePictureFile(const QString& path, int width, int height, QRgb colour);
// Writes a grey PNG under a name given by its bytes, which need not be UTF-8.
void writePictureFileByBytes(const QByteArray& path, int width, int height);

#endif
