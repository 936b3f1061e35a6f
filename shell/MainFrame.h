#ifndef VISTAMORRA_MAIN_FRAME_H
#define VISTAMORRA_MAIN_FRAME_H

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "vistamorra/framework/Commands.h"

class CVistamorraDoc;
class RecentFileList;
class CVistamorraView;
class QToolBar;

// The status bar. Pane 0 is the message pane: the command prompts, "Ready"
// when idle, and what the view reports.
class CStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit CStatusBar(QWidget* parent = nullptr);

  // update: repaint at once, for texts set in the middle of a long command.
  void SetPaneText(int pane, const QString& text, bool update = true);
  QString GetPaneText(int pane) const;

 private:
  QString m_messageText;
  QLabel* m_messagePane;
};

// The main window: menu bar, tool bar, status bar and the view in between.
// Commands reach it first and go on to the view (and its document), then
// to the frame's own handlers, then to the target behind the frame (the
// application). It shows the view's status texts.
class CMainFrame : public QMainWindow, public CommandTarget {
  Q_OBJECT

 public:
  // next: where commands go that neither the view nor the frame handle;
  // recentFiles: the list the File menu shows.
  CMainFrame(CommandTarget& next, const RecentFileList& recentFiles, CVistamorraDoc& document);
  ~CMainFrame() override;

  bool OnCmdMsg(unsigned nID, int nCode, void* pExtra,
                CommandHandlerInfo* pHandlerInfo) override;

  CVistamorraView* GetActiveView() const { return m_pView; }
  CStatusBar* GetMessageBar() const { return m_statusBar; }
  QToolBar* toolBar() const { return m_toolBar; }
  CommandActions& commands() { return m_commands; }

  // The recent-file entries of the File menu, one action per place.
  QList<QAction*> recentFileActions() const { return m_recentFileActions; }
  void OnRecentFileListChanged();

  // Grows the window so that the whole picture shows, as far as the
  // screen's free area allows; a larger window is left as it is.
  void FitToPicture();
  // Shrinks and moves the window, its frame included, into the free area of
  // the screen it is on: no title bar or status bar lies off the screen.
  void KeepOnScreen();
  bool isPlacedOnScreen() const { return m_placedOnScreen; }

 signals:
  // The window is on the screen with its frame, and has been kept inside
  // the screen's free area.
  void placedOnScreen();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The window's size and place are kept for the next start.
  void closeEvent(QCloseEvent* event) override;

 private:
  int OnCreate();
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  void CreateAccelerators();
  QAction* AddCommand(QMenu* menu, unsigned id, const QString& text);
  void OnUpdateFrameTitle(const QString& documentTitle);
  void OnMenuClosed();
  void LoadWindowPlacement();
  void SaveWindowPlacement() const;

  CommandTarget& m_next;
  const RecentFileList& m_recentFiles;
  CVistamorraDoc& m_document;
  CommandActions m_commands;
  CStatusBar* m_statusBar = nullptr;
  QToolBar* m_toolBar = nullptr;
  CVistamorraView* m_pView = nullptr;
  QList<QAction*> m_recentFileActions;
  bool m_placedOnScreen = false;
};

#endif
