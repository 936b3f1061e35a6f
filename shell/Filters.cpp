// The filters of the Filter menu. Each changes the displayed picture in
// place and keeps its size and depth; the pixel work is shared with the
// command-line finder.

#include "vistamorra/finder/Anonymise.h"
#include "vistamorra/finder/PictureFilters.h"
#include "VistamorraView.h"

void CVistamorraView::OnGraylizeAverage() {
  graylizeAverage(m_image);
  RedrawNow();
}

void CVistamorraView::OnHistogramize() {
  // No picture, or one below 8 bits a pixel: nothing to do, not even a repaint.
  if (!histogramize(m_image)) return;
  RedrawNow();
}

void CVistamorraView::OnPixelateFaces() {
  if (m_lastFaces.empty()) return;
  pixelateFaces(m_image, m_lastFaces);
  RedrawNow();
}

void CVistamorraView::OnUpdatePixelateFaces(CommandUI& cmdUI) {
  cmdUI.Enable(canRunPictureCommands() && !m_lastFaces.empty());
}
