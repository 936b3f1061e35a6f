#ifndef VISTAMORRA_APP_H
#define VISTAMORRA_APP_H

#include <QString>
#include <QStringList>

#include <memory>

#include "vistamorra/framework/Commands.h"
#include "vistamorra/framework/RecentFiles.h"

class CMainFrame;
class CVistamorraDoc;
class CVistamorraView;

// The program: starts up with its one document, main window and view, keeps
// the recent-file list in the user's settings, and answers the commands that
// belong to no window (About, Exit, the recent files).
//
// The Qt application object must exist before InitInstance is called.
class CVistamorraApp : public CommandTarget {
 public:
  CVistamorraApp();
  ~CVistamorraApp() override;

  // arguments: the command line without the program's name. False when the
  // program cannot start.
  bool InitInstance(const QStringList& arguments);
  // Runs the event loop until the main window closes, then ExitInstance.
  int Run();
  int ExitInstance();

  void OnAppAbout();
  void OnAppExit();

  CMainFrame* mainFrame() const { return m_pMainFrame.get(); }
  CVistamorraView* view() const;

 private:
  void AddToRecentFileList(const QString& path);
  void SetRegistryKey(const QString& key);
  void LoadStdProfileSettings();
  void SaveStdProfileSettings();
  bool OnFileNew();
  void ReportUnreadableCascades();
  void OpenPictureFromCommandLine(const QString& path);
  void OnOpenRecentFile(unsigned id);
  void OnUpdateRecentFileMenu(CommandUI& cmdUI);

  RecentFileList m_recentFileList;
  std::unique_ptr<CVistamorraDoc> m_pDocument;
  std::unique_ptr<CMainFrame> m_pMainFrame;
};

#endif
