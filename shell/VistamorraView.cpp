/*
 * Paints the picture one picture pixel to one device pixel, keeps the scroll bars matched to it,
 * and runs the finders. Two units are in play: widget sizes and scroll bars count Qt's logical
 * units, while painting, face rectangles and m_totalSize count pixels, and pixelRatio() converts
 * between them. A finder command arrives in OnCmdMsg and goes through RunFinder to FindFaces,
 * which fills m_lastFaces and may draw frames into m_image itself; a scroll, a repaint and a
 * message box follow.
 */
#include "VistamorraView.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "vistamorra/framework/Dialogs.h"
#include "vistamorra/framework/NativeNames.h"
#include "Resource.h"
#include "VistamorraDoc.h"
#include "vistamorra/framework/WaitCursor.h"

// destroyFinderList works on the list while it still exists; the list object itself is freed only
// after that.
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
      m_pictureFolder(absoluteFileName(QStringLiteral("."))) {  // by its bytes
  // Every pixel is painted by OnEraseBkgnd or OnDraw; nothing else should.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFrameShape(QFrame::NoFrame);
  // Without focus the view would not receive the keys that keyPressEvent handles.
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);

  onCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
  onCommand(ID_FILE_SAVE, [this] { OnFileSave(); });
  onCommand(ID_GRAYLIZE_AVERAGE, [this] { OnGraylizeAverage(); });
  onCommand(ID_HISTOGRAMIZE, [this] { OnHistogramize(); });
  onCommand(ID_PIXELATE_FACES, [this] { OnPixelateFaces(); });
  onUpdateCommand(ID_PIXELATE_FACES, [this](CommandUI& cmdUI) { OnUpdatePixelateFaces(cmdUI); });
  for (unsigned id : {ID_FILE_SAVE, ID_GRAYLIZE_AVERAGE, ID_HISTOGRAMIZE}) {
    onUpdateCommand(id, [this](CommandUI& cmdUI) { OnUpdatePictureCommand(cmdUI); });
  }
}

// Members are destroyed in reverse order of declaration, so without the explicit reset m_image
// would go before m_pFinders.
CVistamorraView::~CVistamorraView() {
  // The finders go before the picture they were working on.
  m_pFinders.reset();
}

void CVistamorraView::OnInitialUpdate() {
  GetDocument().SetTitle(QStringLiteral("Welcome"));
  SetScrollSizes(QSize(0, 0));
  viewport()->update();
  // The flag keeps a second call from appending the finder items again.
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

  // The place in the list fixes the command number, which OnCmdMsg turns back into an index: the
  // third finder gets 33002. The list must therefore keep its order while the menu exists.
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
  // From here on one unit is one device pixel, so that each picture pixel
  // covers exactly one pixel of the screen, whatever the screen's scale.
  const qreal ratio = pixelRatio();
  dc.scale(1 / ratio, 1 / ratio);
  OnEraseBkgnd(dc);
  const QPoint offset = scrollOffsetInPixels();
  // The background is painted before this shift because OnEraseBkgnd subtracts the scroll offset
  // itself. With an offset of (40, 10), picture pixel (40, 10) lands in the view's top-left
  // corner.
  dc.translate(-offset.x(), -offset.y());
  OnDraw(dc);
}

void CVistamorraView::OnDraw(QPainter& dc) {
  if (!m_image.hasBitmap()) return;
  m_image.draw(dc, 0, 0);
}

bool CVistamorraView::OnEraseBkgnd(QPainter& dc) {
  // Black everywhere the picture does not cover, so that the picture is
  // never painted over before it is drawn. Both rectangles are in device
  // pixels, the picture's where it stands at the present scroll position.
  const QRect client(QPoint(0, 0), viewportInPixels());
  const QRect picture = m_image.hasBitmap()
                            ? QRect(-scrollOffsetInPixels(), QSize(m_image.width(), m_image.height()))
                            : QRect();
  // The clip leaves out the picture's own area, so it must be undone before OnDraw paints there
  // with the same painter. For a view of 400 x 300 and an unscrolled picture of 300 x 200, black
  // fills the right 100 columns and the bottom 100 rows.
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
  // With pHandlerInfo set no finder is run or enabled here; the command tables alone answer.
  if (pHandlerInfo) return routeOn();

  const std::size_t finderCount = m_pFinders ? m_pFinders->size() : 0;
  // The lower bound is tested first because the unsigned subtraction would wrap below it. With
  // three finders, 33002 is index 2 and 33003 goes on to the tables.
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

// Widening before the multiplication keeps a large picture's product from overflowing int. The
// limit is inclusive: 1024 x 1024 passes, 1025 x 1024 does not.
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
  const int count = FindFaces(*(*m_pFinders)[index], m_lastFaces);
  const auto end = std::chrono::steady_clock::now();

  // Scrolling comes before the repaint, and the repaint before the modal box, so that the framed
  // faces are already on screen behind the report.
  ShowAFaceIfNoneShows(m_lastFaces);
  RedrawNow();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
  const QString report = QString::asprintf("%d Face Found in %d ms\n", count,
                                           static_cast<int>(elapsed.count()));
  emit statusMessage(report);
  userDialogs().messageBox(report, kButtonsOk);
}

// The faces are cleared first, so those of an earlier run never outlive a new one. For a finder
// that is not a HaarDABFinder the list stays empty, and only the count comes back. Detection has
// to finish before the frames are drawn, as they change the very pixels it reads.
int CVistamorraView::FindFaces(IFinder& finder, std::vector<Face>& faces) {
  faces.clear();
  auto* haarFinder = dynamic_cast<HaarDABFinder*>(&finder);
  if (!haarFinder) return finder.find(m_image);
  // What find() does, keeping the faces for Pixelate Faces and for showing
  // them.
  if (!haarFinder->detect(m_image, faces)) return -1;
  drawDetections(m_image, faces);
  return static_cast<int>(faces.size());
}

// A face that shows only in part counts as showing. Otherwise the corner is worked out in pixels
// and converted for the scroll bars: a 40 x 40 face at (500, 400) has its centre at (520, 420),
// which in a view of 400 x 300 pixels puts the corner at (320, 270), or (160, 135) in units at a
// ratio of 2. The scroll bars clamp values outside their range.
void CVistamorraView::ShowAFaceIfNoneShows(const std::vector<Face>& faces) {
  if (faces.empty()) return;
  const QRect shown(scrollOffsetInPixels(), viewportInPixels());
  for (const Face& face : faces) {
    if (shown.intersects(QRect(face.x, face.y, face.width, face.height))) return;
  }
  const Face& first = faces.front();
  const qreal ratio = pixelRatio();
  const QPoint centre(first.x + first.width / 2, first.y + first.height / 2);
  const QPoint corner = centre - QPoint(shown.width() / 2, shown.height() / 2);
  horizontalScrollBar()->setValue(qRound(corner.x() / ratio));
  verticalScrollBar()->setValue(qRound(corner.y() / ratio));
}

void CVistamorraView::SetScrollSizes(QSize total) {
  m_totalSize = total;
  UpdateScrollBars();
}

qreal CVistamorraView::pixelRatio() const { return viewport()->devicePixelRatioF(); }

// Rounded up so that a last, partly used unit can still be scrolled to: 301 pixels at a ratio of
// 1.5 take 201 units.
QSize CVistamorraView::sizeOnScreen() const {
  const qreal ratio = pixelRatio();
  return QSize(static_cast<int>(std::ceil(m_totalSize.width() / ratio)),
               static_cast<int>(std::ceil(m_totalSize.height() / ratio)));
}

QSize CVistamorraView::viewportInPixels() const { return viewport()->size() * pixelRatio(); }

// Take 301 pixels at a ratio of 1.5 in a view 100 units, or 150 pixels, wide. The bar ends at 101,
// which rounds to 152 pixels, and the cap brings that back to 301 - 150 = 151. A picture smaller
// than the view gets offset 0.
QPoint CVistamorraView::scrollOffsetInPixels() const {
  // Scrolled to the end, the picture's last pixel is the view's last one,
  // however the scale rounds.
  const qreal ratio = pixelRatio();
  const QSize room = viewportInPixels();
  const int x = qMin(qRound(horizontalScrollBar()->value() * ratio),
                     qMax(0, m_totalSize.width() - room.width()));
  const int y = qMin(qRound(verticalScrollBar()->value() * ratio),
                     qMax(0, m_totalSize.height() - room.height()));
  return QPoint(x, y);
}

void CVistamorraView::UpdateScrollBars() {
  const QSize total = sizeOnScreen();
  // Scroll bars take room; a picture that fits without them needs none.
  const QSize roomWithoutBars = maximumViewportSize();
  const bool fitsWithoutBars = total.width() <= roomWithoutBars.width() &&
                               total.height() <= roomWithoutBars.height();
  // Measuring against the present viewport would let visible bars keep themselves alive. If bars
  // of 15 units cut a room of 400 x 300 to 385 x 285, a 390 x 290 picture would still get a range
  // of 5, though it fits once they are gone.
  const QSize visible = fitsWithoutBars ? roomWithoutBars : viewport()->size();
  horizontalScrollBar()->setRange(0, qMax(0, total.width() - visible.width()));
  verticalScrollBar()->setRange(0, qMax(0, total.height() - visible.height()));
  horizontalScrollBar()->setPageStep(visible.width());
  verticalScrollBar()->setPageStep(visible.height());
  // A step is a hundredth of the picture, but at least 1, since a picture under 100 units would
  // otherwise get a step of 0.
  horizontalScrollBar()->setSingleStep(qMax(1, total.width() / 100));
  verticalScrollBar()->setSingleStep(qMax(1, total.height() / 100));
}

void CVistamorraView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The ranges depend on the viewport's size, so they have to be worked out again after each
  // change of it.
  UpdateScrollBars();
}

// The whole view is repainted from the new scroll position; a scroll unit need not be a whole
// number of device pixels, so the given distances are not used.
void CVistamorraView::scrollContentsBy(int, int) { viewport()->update(); }

void CVistamorraView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* horizontal = horizontalScrollBar();
  QScrollBar* vertical = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Home:
      horizontal->setValue(horizontal->minimum());
      vertical->setValue(vertical->minimum());
      break;
    case Qt::Key_End:
      horizontal->setValue(horizontal->maximum());
      vertical->setValue(vertical->maximum());
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      // The base class has already accepted or ignored the event; accepting it below would keep an
      // unhandled key from reaching the parent widget.
      return;
  }
  event->accept();
}

void CVistamorraView::RedrawNow() { viewport()->repaint(); }
