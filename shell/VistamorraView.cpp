#include "VistamorraView.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>

#include <chrono>
#include <stdexcept>

#include "Dialogs.h"
#include "Resource.h"
#include "VistamorraDoc.h"
#include "WaitCursor.h"

void CVistamorraView::FinderListDeleter::operator()(FinderList* list) const {
  destroyFinderList(list);
  delete list;
}

CVistamorraView::CVistamorraView(CVistamorraDoc& document, CommandActions& commands,
                                 QMenuBar& menuBar)
    : m_document(document),
      m_commands(commands),
      m_menuBar(menuBar),
      m_pFinders(finderList()),
      m_pictureFolder(QDir::currentPath()) {
  // Every pixel is painted by OnEraseBkgnd or OnDraw; nothing else should.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFrameShape(QFrame::NoFrame);

  onCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
  onCommand(ID_FILE_SAVE, [this] { OnFileSave(); });
  onCommand(ID_GRAYLIZE_AVERAGE, [this] { OnGraylizeAverage(); });
  onCommand(ID_HISTOGRAMIZE, [this] { OnHistogramize(); });
  for (unsigned id : {ID_FILE_SAVE, ID_GRAYLIZE_AVERAGE, ID_HISTOGRAMIZE}) {
    onUpdateCommand(id, [this](CommandUI& cmdUI) { OnUpdatePictureCommand(cmdUI); });
  }
}

CVistamorraView::~CVistamorraView() {
  // The finders go before the picture they were working on.
  m_pFinders.reset();
}

void CVistamorraView::OnInitialUpdate() {
  GetDocument().SetTitle(QStringLiteral("Welcome"));
  SetScrollSizes(QSize(0, 0));
  viewport()->update();
  if (!m_finderItemsAppended) {
    AppendFinderItems();
    m_finderItemsAppended = true;
  }
}

void CVistamorraView::AppendFinderItems() {
  // The Finder popup is the last one, from the right, whose first item is
  // "Finder Manager".
  QMenu* finderMenu = nullptr;
  const QList<QAction*> popups = m_menuBar.actions();
  for (auto popup = popups.rbegin(); popup != popups.rend() && !finderMenu; ++popup) {
    QMenu* menu = (*popup)->menu();
    if (menu && !menu->actions().isEmpty() &&
        CommandActions::commandId(menu->actions().first()) == ID_FINDER_MANAGER) {
      finderMenu = menu;
    }
  }
  if (!finderMenu) throw std::invalid_argument("the menu bar has no Finder popup");

  for (std::size_t i = 0; i < m_pFinders->size(); ++i) {
    QAction* item = m_commands.action(ID_FINDER_FIRST + static_cast<unsigned>(i));
    const char* name = (*m_pFinders)[i]->name();
    item->setText(QString::fromUtf8(name ? name : ""));
    finderMenu->addAction(item);
  }
  m_commands.updateAll();
}

void CVistamorraView::paintEvent(QPaintEvent*) {
  QPainter dc(viewport());
  OnEraseBkgnd(dc);
  dc.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  OnDraw(dc);
}

void CVistamorraView::OnDraw(QPainter& dc) {
  if (!m_image.hasBitmap()) return;
  m_image.draw(dc, 0, 0);
}

bool CVistamorraView::OnEraseBkgnd(QPainter& dc) {
  // Black everywhere the picture does not cover, so that the picture is
  // never painted over before it is drawn. The picture's rectangle is taken
  // without the scroll offset: the view scrolls no further than the picture
  // reaches, so at any position the picture covers that part.
  const QRect client = viewport()->rect();
  const QRect picture = m_image.hasBitmap() ? QRect(0, 0, m_image.width(), m_image.height())
                                            : QRect();
  dc.save();
  dc.setClipRegion(QRegion(client).subtracted(QRegion(picture)));
  dc.fillRect(client, Qt::black);
  dc.restore();
  return true;
}

bool CVistamorraView::OnCmdMsg(unsigned nID, int nCode, void* pExtra,
                               CommandHandlerInfo* pHandlerInfo) {
  auto routeOn = [&] {
    // As any view: its own table first, then its document's.
    return CommandTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) ||
           m_document.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
  };
  if (pHandlerInfo) return routeOn();

  const std::size_t finderCount = m_pFinders ? m_pFinders->size() : 0;
  if (nID < ID_FINDER_FIRST || nID - ID_FINDER_FIRST >= finderCount) return routeOn();
  const int index = static_cast<int>(nID - ID_FINDER_FIRST);

  if (nCode == kCommandNotify) {
    RunFinder(index);
  } else if (nCode == kCommandUpdate) {
    static_cast<CommandUI*>(pExtra)->Enable(canRunPictureCommands());
  }
  return true;
}

void CVistamorraView::OnUpdatePictureCommand(CommandUI& cmdUI) {
  cmdUI.Enable(canRunPictureCommands());
}

bool CVistamorraView::canRunPictureCommands() const {
  return m_image.hasBitmap() &&
         static_cast<long long>(m_image.width()) * m_image.height() <= MAX_PICTURE_PIXELS;
}

void CVistamorraView::RunFinder(int index) {
  WaitCursor wait;
  emit statusMessage(QStringLiteral("Detecting...Please Wait"));
  // Let the closed menu's place be repainted before a run that may be long;
  // no input is taken meanwhile.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const auto start = std::chrono::steady_clock::now();
  const int count = (*m_pFinders)[index]->find(m_image);
  const auto end = std::chrono::steady_clock::now();

  RedrawNow();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
  const QString report = QString::asprintf("%d Face Found in %d ms\n", count,
                                           static_cast<int>(elapsed.count()));
  emit statusMessage(report);
  userDialogs().messageBox(report, kButtonsOk);
}

void CVistamorraView::SetScrollSizes(QSize total) {
  m_totalSize = total;
  UpdateScrollBars();
}

void CVistamorraView::UpdateScrollBars() {
  const QSize visible = viewport()->size();
  horizontalScrollBar()->setRange(0, qMax(0, m_totalSize.width() - visible.width()));
  verticalScrollBar()->setRange(0, qMax(0, m_totalSize.height() - visible.height()));
  horizontalScrollBar()->setPageStep(visible.width());
  verticalScrollBar()->setPageStep(visible.height());
  horizontalScrollBar()->setSingleStep(qMax(1, m_totalSize.width() / 100));
  verticalScrollBar()->setSingleStep(qMax(1, m_totalSize.height() / 100));
}

void CVistamorraView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void CVistamorraView::scrollContentsBy(int, int) { viewport()->update(); }

void CVistamorraView::RedrawNow() { viewport()->repaint(); }
