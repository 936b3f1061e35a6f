#ifndef VISTAMORRA_VIEW_H
#define VISTAMORRA_VIEW_H

#include <QAbstractScrollArea>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

#include "Commands.h"
#include "Finder.h"
#include "Picture.h"

class CMainFrame;
class CVistamorraDoc;
class QPainter;

// The picture on screen. The view owns the displayed picture and the
// finders, draws the picture unscaled at its top-left corner with black
// around it, puts one Finder menu item per finder, runs a finder when its
// item is picked, and opens, saves and filters the picture.
class CVistamorraView : public QAbstractScrollArea, public CommandTarget {
  Q_OBJECT

 public:
  CVistamorraView(CMainFrame& frame, CVistamorraDoc& document);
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
  // Writes a binary grey map. -1 when the picture is empty or the file cannot
  // be written completely; an existing file is only replaced by a whole one.
  static int WritePgm(const Picture& image, const std::string& path);

  // Filters.
  void OnGraylizeAverage();
  static void GraylizeAverage(Picture& image);
  void OnHistogramize();

  CVistamorraDoc& GetDocument() const { return m_document; }
  const Picture& picture() const { return m_image; }
  Picture& picture() { return m_image; }
  const FinderList& finders() const { return *m_pFinders; }
  QSize GetTotalSize() const { return m_totalSize; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct FinderListDeleter {
    void operator()(FinderList* list) const;
  };

  bool canRunPictureCommands() const;
  void RunFinder(int index);
  void AppendFinderItems();
  void SetScrollSizes(QSize total);
  void UpdateScrollBars();
  // Repaints everything now, before the command goes on.
  void RedrawNow();

  CMainFrame& m_frame;
  CVistamorraDoc& m_document;
  std::unique_ptr<FinderList, FinderListDeleter> m_pFinders;
  Picture m_image;
  QSize m_totalSize;
  bool m_finderItemsAppended = false;
  // Where the file dialogs start: the folder of the last picture opened.
  QString m_pictureFolder;
};

#endif
