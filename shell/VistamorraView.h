#ifndef VISTAMORRA_VIEW_H
#define VISTAMORRA_VIEW_H

#include <QAbstractScrollArea>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

#include "vistamorra/framework/Commands.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"

class CVistamorraDoc;
class QMenuBar;
class QPainter;

// The picture on screen. The view owns the displayed picture and the
// finders, draws the picture unscaled at its top-left corner with black
// around it, puts one Finder menu item per finder, runs a finder when its
// item is picked, and opens, saves and filters the picture.
//
// It knows nothing of the window around it: it announces what happened
// (a picture opened, a text for the status bar) and whoever holds it
// listens.
class CVistamorraView : public QAbstractScrollArea, public CommandTarget {
  Q_OBJECT

 public:
  // commands: the actions of the window's command numbers; menuBar: where
  // the Finder popup is found.
  CVistamorraView(CVistamorraDoc& document, CommandActions& commands, QMenuBar& menuBar);
  ~CVistamorraView() override;

  void OnInitialUpdate();
  void OnDraw(QPainter& dc);
  bool OnEraseBkgnd(QPainter& dc);
  bool OnCmdMsg(unsigned nID, int nCode, void* pExtra,
                CommandHandlerInfo* pHandlerInfo) override;
  void OnUpdatePictureCommand(CommandUI& cmdUI);

  // Picture files.
  void OnFileOpen();
  void OnFileSave();
  // Opens a picture from a path, as Open does after its dialog. On failure
  // the picture on screen stays and the user is told why.
  bool OpenPicture(const QString& path);

  // Filters.
  void OnGraylizeAverage();
  void OnHistogramize();
  // Makes the faces of the last finder run unrecognisable, as the command
  // line's --pixelate does, so that Save writes a copy fit to share.
  void OnPixelateFaces();
  void OnUpdatePixelateFaces(CommandUI& cmdUI);

  CVistamorraDoc& GetDocument() const { return m_document; }
  const Picture& picture() const { return m_image; }
  Picture& picture() { return m_image; }
  const FinderList& finders() const { return *m_pFinders; }
  // The faces the last finder run found in the picture on screen, in
  // picture pixels; none once another picture is opened.
  const std::vector<Face>& lastFaces() const { return m_lastFaces; }
  // The picture's size in its own pixels (the scroll sizes).
  QSize GetTotalSize() const { return m_totalSize; }
  // What the picture takes on screen, in the window's units: one picture
  // pixel is one device pixel, so on a screen scaled by 1.5 a picture of
  // 300 pixels takes 200 units.
  QSize sizeOnScreen() const;

 signals:
  // A picture was opened from this file (absolute path).
  void pictureOpened(const QString& path);
  // Text for the status bar's message pane, to be shown at once.
  void statusMessage(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // Arrows, Page Up and Page Down scroll as in any scroll area; Home and
  // End go to the top-left and bottom-right corners.
  void keyPressEvent(QKeyEvent* event) override;
  // A picture file dropped on the view opens as File > Open would.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct FinderListDeleter {
    void operator()(FinderList* list) const;
  };

  bool canRunPictureCommands() const;
  void RunFinder(int index);
  // Runs the finder on the picture: the count, or -1; the faces it framed.
  int FindFaces(IFinder& finder, std::vector<Face>& faces);
  // When none of the faces shows, scrolls the first one into the middle.
  void ShowAFaceIfNoneShows(const std::vector<Face>& faces);
  void AppendFinderItems();
  void SetScrollSizes(QSize total);
  void UpdateScrollBars();
  // The scroll position in device pixels: where the picture's pixel at the
  // view's top-left corner is.
  QPoint scrollOffsetInPixels() const;
  QSize viewportInPixels() const;
  qreal pixelRatio() const;
  // Repaints everything now, before the command goes on.
  void RedrawNow();

  CVistamorraDoc& m_document;
  CommandActions& m_commands;
  QMenuBar& m_menuBar;
  std::unique_ptr<FinderList, FinderListDeleter> m_pFinders;
  Picture m_image;
  std::vector<Face> m_lastFaces;
  QSize m_totalSize;
  bool m_finderItemsAppended = false;
  // Where the file dialogs start: the folder of the last picture opened.
  QString m_pictureFolder;
};

#endif
