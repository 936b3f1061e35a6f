#ifndef VISTAMORRA_DOC_H
#define VISTAMORRA_DOC_H

#include <QObject>
#include <QString>

#include "vistamorra/framework/Commands.h"

// The document of the one window. It holds nothing but its title: the
// picture and everything done to it belong to the view, so the program never
// has unsaved work to ask about.
class CVistamorraDoc : public QObject, public CommandTarget {
  Q_OBJECT

 public:
  CVistamorraDoc();

  bool OnNewDocument();
  void SetTitle(const QString& title);
  const QString& GetTitle() const { return m_strTitle; }

 signals:
  void titleChanged(const QString& title);

 private:
  QString m_strTitle;
};

#endif
