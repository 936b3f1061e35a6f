#ifndef VISTAMORRA_WAIT_CURSOR_H
#define VISTAMORRA_WAIT_CURSOR_H

#include <QGuiApplication>

// Shows the busy cursor over the whole program while it lives.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

#endif
