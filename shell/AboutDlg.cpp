/*
 * Builds the whole box in the constructor from child widgets that Qt deletes with the dialog; OK
 * ends the modal loop through accept().
 */
#include "AboutDlg.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Vistamorra"));
  setModal(true);

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/icons/vistamorra.png")).pixmap(32, 32));
  auto* version = new QLabel(QStringLiteral("Vistamorra, Version 1.1"), this);
  version->setTextFormat(Qt::PlainText);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(20, 20, 12, 12);
  layout->setHorizontalSpacing(16);
  layout->addWidget(icon, 0, 0, Qt::AlignTop);
  layout->addWidget(version, 0, 1, Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(ok, 1, 1, Qt::AlignRight | Qt::AlignBottom);
  layout->setColumnStretch(1, 1);
  // The box takes the layout's size hint and cannot be resized, so column 1's minimum sets the
  // width: 20 + 32 + 16 + 190 + 12 = 270 pixels, unless the text is wider.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setColumnMinimumWidth(1, 190);
}
