// The two filters of the Filter menu. Both change the displayed picture in
// place and keep its size and depth; the pixel work is shared with the
// command-line finder.

#include "PictureFilters.h"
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
