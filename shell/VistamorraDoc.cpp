#include "VistamorraDoc.h"

CVistamorraDoc::CVistamorraDoc() = default;

bool CVistamorraDoc::OnNewDocument() {
  // A new document is named like any untitled one until the view names it.
  SetTitle(QStringLiteral("Untitled"));
  return true;
}

void CVistamorraDoc::SetTitle(const QString& title) {
  m_strTitle = title;
  emit titleChanged(m_strTitle);
}
