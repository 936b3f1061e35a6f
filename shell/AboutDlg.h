#ifndef VISTAMORRA_ABOUT_DLG_H
#define VISTAMORRA_ABOUT_DLG_H

#include <QDialog>

// The About box: the program's icon, name and version, and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // Runs the box until the user closes it.
  int DoModal() { return exec(); }
};

#endif
