#include "VistamorraApp.h"

#include <QApplication>
#include <QSettings>

#include <cstdlib>
#include <string>

#include "AboutDlg.h"
#include "Assert.h"
#include "vistamorra/framework/Dialogs.h"
#include "vistamorra/finder/Finder.h"
#include "MainFrame.h"
#include "Resource.h"
#include "VistamorraDoc.h"
#include "VistamorraView.h"

namespace {

const char* const kSettingsKey = "Vistamorra";

// A failed kernel assertion is shown to the user, who may end the program at
// once or go on; going on is the safe default, as every caller is ready
// for it.
void askAboutFailedAssertion(const char* expression, const char* source, int line) {
  const QString text = QStringLiteral(
                           "Assertion failed!\n\nExpression: %1\nSource: %2\nLine: %3\n\n"
                           "End the program now? (No goes on.)")
                           .arg(QString::fromUtf8(expression), QString::fromUtf8(source))
                           .arg(line);
  if (userDialogs().messageBox(text, kButtonsYesNo | kIconError) == MessageBoxAnswer::Yes) {
    std::_Exit(EXIT_FAILURE);
  }
}

MOLBRIC::AssertHandler previousAssertHandler = nullptr;

}  // namespace

// The icons are compiled into this library; Qt must be told they are there.
static void initShellResources() { Q_INIT_RESOURCE(vistamorra); }

CVistamorraApp::CVistamorraApp()
    : m_recentFileList(QStringLiteral("Recent File List"), QStringLiteral("File%1"),
                       kRecentFileCount) {
  initShellResources();
  onCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
  onCommand(ID_APP_EXIT, [this] { OnAppExit(); });
  const unsigned lastRecentFile = ID_FILE_MRU_FILE1 + kRecentFileCount - 1;
  onCommandRange(ID_FILE_MRU_FILE1, lastRecentFile, [this](unsigned id) { OnOpenRecentFile(id); });
  onUpdateCommandRange(ID_FILE_MRU_FILE1, lastRecentFile,
                       [this](CommandUI& cmdUI) { OnUpdateRecentFileMenu(cmdUI); });
}

CVistamorraApp::~CVistamorraApp() {
  // The frame and its view refer to the document, so they go first.
  m_pMainFrame.reset();
  m_pDocument.reset();
  if (previousAssertHandler) {
    MOLBRIC::setAssertHandler(previousAssertHandler);
    previousAssertHandler = nullptr;
  }
}

bool CVistamorraApp::InitInstance(const QStringList& arguments) {
  previousAssertHandler = MOLBRIC::setAssertHandler(askAboutFailedAssertion);
  SetRegistryKey(QString::fromUtf8(kSettingsKey));
  LoadStdProfileSettings();
  if (!OnFileNew()) return false;

  m_pMainFrame->show();
  ReportUnreadableCascades();
  if (!arguments.isEmpty()) OpenPictureFromCommandLine(arguments.first());
  return true;
}

int CVistamorraApp::Run() {
  const int result = QApplication::exec();
  return ExitInstance() == 0 ? result : EXIT_FAILURE;
}

int CVistamorraApp::ExitInstance() {
  m_pMainFrame.reset();
  SaveStdProfileSettings();
  return 0;
}

CVistamorraView* CVistamorraApp::view() const {
  return m_pMainFrame ? m_pMainFrame->GetActiveView() : nullptr;
}

void CVistamorraApp::SetRegistryKey(const QString& key) {
  // Settings live under the user's configuration folder, in key/key.conf.
  QCoreApplication::setOrganizationName(key);
  QCoreApplication::setApplicationName(key);
}

void CVistamorraApp::LoadStdProfileSettings() {
  QSettings settings;
  m_recentFileList.ReadList(settings);
}

void CVistamorraApp::SaveStdProfileSettings() {
  QSettings settings;
  m_recentFileList.WriteList(settings);
}

bool CVistamorraApp::OnFileNew() {
  m_pDocument = std::make_unique<CVistamorraDoc>();
  m_pMainFrame = std::make_unique<CMainFrame>(*this, m_recentFileList, *m_pDocument);
  QObject::connect(view(), &CVistamorraView::pictureOpened, m_pMainFrame.get(),
                   [this](const QString& path) { AddToRecentFileList(path); });
  if (!m_pDocument->OnNewDocument()) return false;
  view()->OnInitialUpdate();
  return true;
}

void CVistamorraApp::ReportUnreadableCascades() {
  // A finder whose cascade could not be read stays in the menu and finds
  // nothing; say once why, rather than leave the user guessing.
  QStringList problems;
  for (IFinder* finder : view()->finders()) {
    auto* haarFinder = dynamic_cast<HaarDABFinder*>(finder);
    if (haarFinder && !haarFinder->loadError().empty()) {
      problems << QString::fromStdString(haarFinder->loadError());
    }
  }
  if (problems.isEmpty()) return;
  userDialogs().messageBox(
      QStringLiteral("These finders will find nothing, because their cascade file could not be "
                     "read:\n\n") +
          problems.join(QLatin1Char('\n')),
      kButtonsOk);
}

void CVistamorraApp::OpenPictureFromCommandLine(const QString& path) {
  // The window grows to show the picture, and only once the window manager
  // has framed the window does it know how much room the frame takes; until
  // then the window would grow past the screen's edge. Queued, so that the
  // size warning's message box does not run inside the window's first
  // paint.
  if (m_pMainFrame->isPlacedOnScreen()) {
    view()->OpenPicture(path);
    return;
  }
  QObject::connect(
      m_pMainFrame.get(), &CMainFrame::placedOnScreen, view(),
      [this, path] { view()->OpenPicture(path); },
      static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void CVistamorraApp::AddToRecentFileList(const QString& path) {
  m_recentFileList.Add(path);
  SaveStdProfileSettings();
  if (m_pMainFrame) m_pMainFrame->OnRecentFileListChanged();
}

void CVistamorraApp::OnAppAbout() {
  CAboutDlg aboutDlg(m_pMainFrame.get());
  aboutDlg.DoModal();
}

void CVistamorraApp::OnAppExit() {
  // The document is never modified, so closing asks nothing.
  if (m_pMainFrame) m_pMainFrame->close();
}

void CVistamorraApp::OnOpenRecentFile(unsigned id) {
  const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
  if (index >= m_recentFileList.size()) return;
  if (view()->OpenPicture(m_recentFileList[index])) return;
  // The file is gone or no longer a picture: it leaves the list.
  m_recentFileList.Remove(index);
  SaveStdProfileSettings();
  if (m_pMainFrame) m_pMainFrame->OnRecentFileListChanged();
}

void CVistamorraApp::OnUpdateRecentFileMenu(CommandUI& cmdUI) {
  cmdUI.Enable(static_cast<int>(cmdUI.id() - ID_FILE_MRU_FILE1) < m_recentFileList.size());
}
