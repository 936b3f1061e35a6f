#ifndef VISTAMORRA_FILE_CHOOSER_H
#define VISTAMORRA_FILE_CHOOSER_H

// The program's own file dialog, for opening and for saving. It lists a
// folder by the bytes of its entries' names, so a file whose name is not
// UTF-8 ("caf\xe9.jpg" from a Latin-1 system) is listed, shown legibly and
// handed back by its bytes: Qt's own listing skips every such name. It tells
// folders from files by their status alone and never opens a file it lists,
// so a FIFO or /proc/kmsg cannot make it wait.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

#include "vistamorra/framework/Dialogs.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QRegularExpression;

class FileChooser : public QDialog {
  Q_OBJECT

 public:
  using Purpose = FileDialogPurpose;

  struct Entry {
    QByteArray name;  // as the folder holds it
    bool isFolder = false;
  };

  FileChooser(const FileDialogRequest& request, Purpose purpose, QWidget* parent = nullptr);

  // The folder listed, by its bytes.
  const QByteArray& folder() const { return m_folder; }
  // Lists another folder; one that cannot be read leaves the listing as it
  // was and says why. Returns whether the folder is now listed.
  bool showFolder(const QByteArray& folder);
  // What the list shows now, in its order: folders first, then the files
  // that the chosen type lets through.
  const std::vector<Entry>& entries() const { return m_entries; }
  // Why the last folder or name asked for could not be taken; empty if it was.
  QString problem() const;
  // The type entry chosen, from 0.
  void chooseType(int index);
  // The file chosen, once the dialog has been accepted.
  const std::optional<FileDialogChoice>& choice() const { return m_choice; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWidgets();
  void relist();
  void goUp();
  void enterOrChoose(QListWidgetItem* item);
  void takeTypedName();
  void finishWith(const QByteArray& path);
  bool confirmReplacing(const QByteArray& path);
  void tell(const QString& problem);
  QByteArray pathOf(const QByteArray& name) const;
  // The full path the name line stands for: an entry listed under the name
  // shown for it, or the text itself, relative to the folder listed.
  QByteArray typedPath() const;
  // Those of the type entry chosen, matching names in any letter case.
  std::vector<QRegularExpression> chosenPatterns() const;

  const Purpose m_purpose;
  const bool m_fileMustExist;
  const bool m_confirmOverwrite;
  std::vector<FileFilter> m_filters;
  QByteArray m_folder;
  std::vector<Entry> m_allEntries;  // the folder's, whatever their type
  std::vector<Entry> m_entries;     // those listed
  std::optional<FileDialogChoice> m_choice;

  QLabel* m_folderShown = nullptr;
  QListWidget* m_list = nullptr;
  QLineEdit* m_name = nullptr;
  QComboBox* m_types = nullptr;
  QLabel* m_problem = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
};

#endif
