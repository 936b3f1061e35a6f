#ifndef VISTAMORRA_RECENT_FILES_H
#define VISTAMORRA_RECENT_FILES_H

// The list of files opened last, newest first, kept in the user's settings
// and shown in a menu as numbered entries. Names that are not UTF-8 keep
// their bytes (see NativeNames.h).

#include <QString>
#include <QStringList>

class QAction;
class QSettings;

class RecentFileList {
 public:
  // section: the settings group; entryFormat: the key of entry n (from 1),
  // with %1 for n; maxSize: how many entries are kept.
  RecentFileList(QString section, QString entryFormat, int maxSize);

  int size() const { return m_files.size(); }
  int maxSize() const { return m_maxSize; }
  const QStringList& files() const { return m_files; }
  QString operator[](int index) const { return m_files.value(index); }

  // Puts the file first, dropping an older entry of the same file and the
  // oldest one beyond the limit. Relative paths are made absolute.
  void Add(const QString& path);
  void Remove(int index);

  void ReadList(QSettings& settings);
  void WriteList(QSettings& settings) const;

  // Gives the entries' actions (one per place in the list, in order) their
  // texts "&1 path" ...; while the list is empty the first action stands in
  // as the placeholder emptyText and the others are hidden.
  void UpdateMenu(const QList<QAction*>& entryActions, const QString& emptyText) const;

 private:
  QString m_section;
  QString m_entryFormat;
  int m_maxSize;
  QStringList m_files;
};

#endif
