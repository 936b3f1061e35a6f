/*
 * Keeps a list of recently used files, newest first, stores it in QSettings under numbered keys
 * and shows it in a menu. Paths are made absolute when added, so one file does not appear under
 * both a relative and an absolute name. The order in memory, in the settings and in the menu is
 * the same.
 */
#include "vistamorra/framework/RecentFiles.h"

#include <QAction>
#include <QSettings>
#include <QVariant>

#include <utility>

#include "vistamorra/framework/NativeNames.h"

namespace {

// A name that is UTF-8 is kept as text, readable in the settings file; one
// that is not is kept as its bytes, which text would lose.
QVariant settingFromName(const QString& name) {
  if (hasUndecodableBytes(name)) return fileNameToBytes(name);
  return name;
}

QString nameFromSetting(const QVariant& value) {
  // The stored type tells the two forms apart, matching what settingFromName wrote.
  if (value.typeId() == QMetaType::QByteArray) return fileNameFromBytes(value.toByteArray());
  return value.toString();
}

}  // namespace

RecentFileList::RecentFileList(QString section, QString entryFormat, int maxSize)
    : m_section(std::move(section)), m_entryFormat(std::move(entryFormat)), m_maxSize(maxSize) {}

void RecentFileList::Add(const QString& path) {
  if (path.isEmpty()) return;
  const QString absolute = absoluteFileName(path);
  // Removed before it is put in front, so a file used again moves up instead of appearing twice.
  m_files.removeAll(absolute);
  m_files.prepend(absolute);
  while (m_files.size() > m_maxSize) m_files.removeLast();
}

void RecentFileList::Remove(int index) {
  if (index >= 0 && index < m_files.size()) m_files.removeAt(index);
}

void RecentFileList::ReadList(QSettings& settings) {
  m_files.clear();
  settings.beginGroup(m_section);
  for (int n = 1; n <= m_maxSize; ++n) {
    const QString file = nameFromSetting(settings.value(m_entryFormat.arg(n)));
    // Gaps and duplicates are closed up: stored values a, empty, a, b read as a, b.
    if (!file.isEmpty() && !m_files.contains(file)) m_files << file;
  }
  settings.endGroup();
}

void RecentFileList::WriteList(QSettings& settings) const {
  settings.beginGroup(m_section);
  for (int n = 1; n <= m_maxSize; ++n) {
    const QString key = m_entryFormat.arg(n);
    if (n <= m_files.size()) {
      settings.setValue(key, settingFromName(m_files[n - 1]));
    } else {
      // Clears what a longer list left behind: going from four files to two removes keys 3 and 4,
      // which ReadList would otherwise bring back.
      settings.remove(key);
    }
  }
  settings.endGroup();
  settings.sync();
}

namespace {

// An ampersand in a file name must not turn into an access key.
QString menuSafe(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

void RecentFileList::UpdateMenu(const QList<QAction*>& entryActions,
                                const QString& emptyText) const {
  for (int i = 0; i < entryActions.size(); ++i) {
    QAction* action = entryActions[i];
    if (i < m_files.size()) {
      // The name is filled in last, so a "%1" inside it is not taken for a place to fill. The
      // third file reads "&3 name", with 3 as its access key.
      action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(menuSafe(displayedFileName(m_files[i]))));
      action->setVisible(true);
    } else if (i == 0) {
      // With no files, the first action stays visible to carry the empty text and the rest are
      // hidden.
      action->setText(emptyText);
      action->setVisible(true);
    } else {
      action->setVisible(false);
    }
  }
}
