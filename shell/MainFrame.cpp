#include "MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QWindow>

#include <map>

#include "vistamorra/framework/RecentFiles.h"
#include "Resource.h"
#include "VistamorraDoc.h"
#include "VistamorraView.h"

namespace {

const char* const kApplicationName = "Vistamorra";
const char* const kIdleMessage = "Ready";

// The prompt shown in the message pane while a command is highlighted, and
// after a line feed the tool tip of its button. Commands without an entry
// have neither.
const std::map<unsigned, const char*>& commandStrings() {
  static const std::map<unsigned, const char*> strings = {
      {ID_FILE_OPEN, "Open an existing document\nOpen"},
      {ID_FILE_SAVE, "Save the active document\nSave"},
      {ID_EDIT_UNDO, "Undo the last action\nUndo"},
      {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
      {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
      {ID_PIXELATE_FACES, "Make the faces found last unrecognisable, for a copy to share\nPixelate Faces"},
  };
  return strings;
}

const char* const kRecentFilePrompt = "Open this document";

const char* const kPlacementKey = "Main Window/Geometry";

void setPromptAndTip(QAction* action, unsigned id) {
  const auto entry = commandStrings().find(id);
  if (entry == commandStrings().end()) {
    action->setStatusTip(QString());
    action->setToolTip(QString());
    return;
  }
  const QStringList parts = QString::fromUtf8(entry->second).split(QLatin1Char('\n'));
  action->setStatusTip(parts.value(0));
  action->setToolTip(parts.value(1));
}

}  // namespace

CStatusBar::CStatusBar(QWidget* parent) : QStatusBar(parent), m_messagePane(new QLabel(this)) {
  m_messagePane->setTextFormat(Qt::PlainText);
  addWidget(m_messagePane, 1);
}

void CStatusBar::SetPaneText(int pane, const QString& text, bool update) {
  if (pane != 0) return;
  m_messageText = text;
  // The pane is one line high; a line feed in a report is shown as a space.
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
  m_messagePane->setText(shown.trimmed());
  if (update) m_messagePane->repaint();
}

QString CStatusBar::GetPaneText(int pane) const { return pane == 0 ? m_messageText : QString(); }

CMainFrame::CMainFrame(CommandTarget& next, const RecentFileList& recentFiles,
                       CVistamorraDoc& document)
    : m_next(next), m_recentFiles(recentFiles), m_document(document), m_commands(*this) {
  setWindowIcon(QIcon(QStringLiteral(":/icons/vistamorra.png")));
  resize(800, 600);
  OnCreate();
  LoadWindowPlacement();
  connect(&m_document, &CVistamorraDoc::titleChanged, this, &CMainFrame::OnUpdateFrameTitle);
  OnUpdateFrameTitle(m_document.GetTitle());
}

CMainFrame::~CMainFrame() {
  // The view goes first: it still routes to the document while it lives.
  delete takeCentralWidget();
  m_pView = nullptr;
}

int CMainFrame::OnCreate() {
  m_pView = new CVistamorraView(m_document, m_commands, *menuBar());
  setCentralWidget(m_pView);
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  connect(m_pView, &CVistamorraView::statusMessage, this,
          [this](const QString& text) { m_statusBar->SetPaneText(0, text, true); });
  connect(m_pView, &CVistamorraView::pictureOpened, this, &CMainFrame::FitToPicture);
  // The keys that scroll go to the picture.
  m_pView->setFocus();
  CreateAccelerators();
  return 0;
}

QAction* CMainFrame::AddCommand(QMenu* menu, unsigned id, const QString& text) {
  QAction* action = m_commands.action(id);
  // "&Open...\tCtrl+O": the item's text, then the key that runs it.
  const QStringList parts = text.split(QLatin1Char('\t'));
  action->setText(parts.value(0));
  if (parts.size() > 1) action->setShortcut(QKeySequence(parts[1], QKeySequence::PortableText));
  setPromptAndTip(action, id);
  menu->addAction(action);
  return action;
}

void CMainFrame::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  AddCommand(file, ID_FILE_OPEN, QStringLiteral("&Open...\tCtrl+O"));
  AddCommand(file, ID_FILE_SAVE, QStringLiteral("&Save\tCtrl+S"));
  file->addSeparator();
  for (int i = 0; i < kRecentFileCount; ++i) {
    QAction* entry = AddCommand(file, ID_FILE_MRU_FILE1 + i, QStringLiteral("Recent File"));
    entry->setStatusTip(QString::fromUtf8(kRecentFilePrompt));
    m_recentFileActions << entry;
  }
  file->addSeparator();
  AddCommand(file, ID_APP_EXIT, QStringLiteral("E&xit"));
  connect(file, &QMenu::aboutToShow, this, &CMainFrame::OnRecentFileListChanged);
  OnRecentFileListChanged();

  QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
  AddCommand(edit, ID_EDIT_UNDO, QStringLiteral("Undo"));

  QMenu* filter = menuBar()->addMenu(QStringLiteral("F&ilter"));
  QMenu* graylize = filter->addMenu(QStringLiteral("Graylize"));
  AddCommand(graylize, ID_GRAYLIZE_AVERAGE, QStringLiteral("Average"));
  AddCommand(filter, ID_HISTOGRAMIZE, QStringLiteral("Histogramize"));
  filter->addSeparator();
  AddCommand(filter, ID_PIXELATE_FACES, QStringLiteral("&Pixelate Faces"));

  QMenu* finder = menuBar()->addMenu(QStringLiteral("Fin&der"));
  AddCommand(finder, ID_FINDER_MANAGER, QStringLiteral("Finder Manager"));
  finder->addSeparator();  // the view appends one item per finder after it

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  AddCommand(help, ID_APP_ABOUT, QStringLiteral("&About Vistamorra..."));

  for (QMenu* menu : {file, edit, filter, graylize, finder, help}) m_commands.watchMenu(menu);
  for (QMenu* menu : {file, edit, filter, finder, help}) {
    connect(menu, &QMenu::aboutToHide, this, &CMainFrame::OnMenuClosed);
  }
}

void CMainFrame::CreateToolBar() {
  m_toolBar = addToolBar(QStringLiteral("Standard"));
  m_toolBar->setObjectName(QStringLiteral("standardToolBar"));
  m_toolBar->setIconSize(QSize(16, 16));
  m_toolBar->setMovable(true);
  m_toolBar->setFloatable(true);
  m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);

  QAction* open = m_commands.action(ID_FILE_OPEN);
  open->setIcon(QIcon(QStringLiteral(":/icons/open.png")));
  QAction* save = m_commands.action(ID_FILE_SAVE);
  save->setIcon(QIcon(QStringLiteral(":/icons/save.png")));
  m_toolBar->addAction(open);
  m_toolBar->addAction(save);
}

void CMainFrame::CreateStatusBar() {
  m_statusBar = new CStatusBar(this);
  setStatusBar(m_statusBar);
  m_statusBar->SetPaneText(0, QString::fromUtf8(kIdleMessage), false);
}

void CMainFrame::CreateAccelerators() {
  // Keys with no menu item of their own; Ctrl+O and Ctrl+S sit on their
  // menu items. Keys whose command nobody handles stay disabled, so Qt
  // passes them on to the widget that has the focus.
  const struct {
    const char* key;
    unsigned id;
  } keys[] = {
      {"Ctrl+Z", ID_EDIT_UNDO},   {"Alt+Backspace", ID_EDIT_UNDO}, {"Ctrl+X", ID_EDIT_CUT},
      {"Shift+Del", ID_EDIT_CUT}, {"Ctrl+C", ID_EDIT_COPY},        {"Ctrl+Ins", ID_EDIT_COPY},
      {"Ctrl+V", ID_EDIT_PASTE},  {"Shift+Ins", ID_EDIT_PASTE},    {"F6", ID_NEXT_PANE},
      {"Shift+F6", ID_PREV_PANE},
  };
  for (const auto& key : keys) {
    addAction(m_commands.accelerator(key.id, QKeySequence(QString::fromLatin1(key.key),
                                                          QKeySequence::PortableText)));
  }
  m_commands.updateAll();
}

bool CMainFrame::OnCmdMsg(unsigned nID, int nCode, void* pExtra,
                          CommandHandlerInfo* pHandlerInfo) {
  if (m_pView && m_pView->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return true;
  if (CommandTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return true;
  return m_next.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CMainFrame::OnRecentFileListChanged() {
  m_recentFiles.UpdateMenu(m_recentFileActions, QStringLiteral("Recent File"));
  m_commands.updateActions(m_recentFileActions);
}

void CMainFrame::OnUpdateFrameTitle(const QString& documentTitle) {
  setWindowTitle(documentTitle + QStringLiteral(" - ") + QString::fromUtf8(kApplicationName));
}

void CMainFrame::OnMenuClosed() {
  m_statusBar->SetPaneText(0, QString::fromUtf8(kIdleMessage), false);
}

bool CMainFrame::event(QEvent* event) {
  if (event->type() != QEvent::StatusTip) return QMainWindow::event(event);
  // A prompt while a command is highlighted; when the pointer leaves it, an
  // open menu keeps the pane empty and otherwise the pane says "Ready".
  const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
  if (!tip.isEmpty()) {
    m_statusBar->SetPaneText(0, tip, false);
  } else if (QApplication::activePopupWidget()) {
    m_statusBar->SetPaneText(0, QString(), false);
  } else {
    m_statusBar->SetPaneText(0, QString::fromUtf8(kIdleMessage), false);
  }
  return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  SaveWindowPlacement();
  QMainWindow::closeEvent(event);
}

void CMainFrame::LoadWindowPlacement() {
  // restoreGeometry keeps the window on a screen that is there now.
  const QByteArray placement = QSettings().value(QString::fromLatin1(kPlacementKey)).toByteArray();
  if (!placement.isEmpty()) restoreGeometry(placement);
}

void CMainFrame::SaveWindowPlacement() const {
  QSettings().setValue(QString::fromLatin1(kPlacementKey), saveGeometry());
}

namespace {

// The room the window manager's frame takes around the client area. Only
// the platform window knows it: a widget's frame geometry stays the bare
// client area until the window manager has framed the window.
QMargins decorationOf(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

QSize grownBy(const QSize& size, const QMargins& margins) {
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize shrunkBy(const QSize& size, const QMargins& margins) {
  return size - QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The framed rectangle moved inside the free area, its top-left corner
// (with the title bar) winning where it cannot fit whole.
QRect movedInside(QRect framed, const QRect& available) {
  if (framed.right() > available.right()) framed.moveRight(available.right());
  if (framed.bottom() > available.bottom()) framed.moveBottom(available.bottom());
  if (framed.left() < available.left()) framed.moveLeft(available.left());
  if (framed.top() < available.top()) framed.moveTop(available.top());
  return framed;
}

}  // namespace

void CMainFrame::FitToPicture() {
  if (isMaximized() || isFullScreen() || !m_pView) return;
  // What the window needs beyond the picture: menu, tool and status bars.
  const QSize client = m_pView->sizeOnScreen();
  const QSize chrome = size() - m_pView->maximumViewportSize();
  const QSize wanted = (client + chrome).expandedTo(size());
  if (wanted != size()) resize(wanted);
  KeepOnScreen();
}

void CMainFrame::KeepOnScreen() {
  if (isMaximized() || isFullScreen()) return;
  QScreen* shown = screen();
  if (!shown) return;
  const QRect available = shown->availableGeometry();
  const QMargins decoration = decorationOf(*this);
  const QSize fits = size().boundedTo(shrunkBy(available.size(), decoration));
  if (fits != size()) resize(fits);
  const QRect framed(geometry().topLeft() - QPoint(decoration.left(), decoration.top()),
                     grownBy(fits, decoration));
  const QRect placed = movedInside(framed, available);
  // move() places the frame's top-left corner, the window manager's
  // decoration included.
  if (placed != framed) move(placed.topLeft());
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // The first time the window shows, the window manager has framed it and
  // its decoration is known: only now can a size restored from the
  // settings, or chosen for a picture named on the command line, be checked
  // against the screen with the frame included.
  if (event->type() == QEvent::Expose && watched == windowHandle() && !m_placedOnScreen &&
      windowHandle()->isExposed()) {
    m_placedOnScreen = true;
    KeepOnScreen();
    emit placedOnScreen();
  }
  return QMainWindow::eventFilter(watched, event);
}
