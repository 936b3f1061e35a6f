#ifndef VISTAMORRA_DIALOGS_H
#define VISTAMORRA_DIALOGS_H

// Message boxes and file dialogs behind one interface, so that the program
// asks the user through whichever implementation is installed: real Qt
// dialogs, or others that a test installs to answer in advance.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class FileChooser;
class QWidget;

// Buttons and icon of a message box, or-ed together.
enum MessageBoxFlag : unsigned {
  kButtonsOk = 0x0,
  kButtonsOkCancel = 0x1,
  kButtonsYesNo = 0x4,
  kButtonsMask = 0xF,
  kIconDefault = 0x00,  // a warning icon on an OK-only box, none otherwise
  kIconError = 0x10,
  kIconQuestion = 0x20,
  kIconWarning = 0x30,
  kIconInformation = 0x40,
  kIconMask = 0xF0,
};
using MessageBoxFlags = unsigned;

enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

// One entry of a file dialog's type list: the text shown and the patterns
// that the entry lets through.
struct FileFilter {
  QString name;
  QStringList patterns;
};

// Converts a filter text of the form "name|patterns|name|patterns|...|" with
// patterns separated by ";" into its entries.
std::vector<FileFilter> parseFileFilters(const QString& pipeSeparated);

struct FileDialogRequest {
  QString directory;  // empty: the dialog's own choice
  std::vector<FileFilter> filters;
  bool fileMustExist = false;    // open dialogs
  bool confirmOverwrite = true;  // save dialogs
};

enum class FileDialogPurpose { Open, Save };

struct FileDialogChoice {
  QString path;         // the full path of the file picked or typed
  int filterIndex = 0;  // the entry chosen, counted from 1
};

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;
  virtual MessageBoxAnswer messageBox(const QString& text, MessageBoxFlags flags) = 0;
  // Nothing when the user cancels.
  virtual std::optional<FileDialogChoice> openFileDialog(const FileDialogRequest& request) = 0;
  virtual std::optional<FileDialogChoice> saveFileDialog(const FileDialogRequest& request) = 0;
};

// The dialogs the program uses now; real Qt dialogs unless replaced.
UserDialogs& userDialogs();
// Installs other dialogs and hands back the previous ones (null: Qt's again).
std::unique_ptr<UserDialogs> installUserDialogs(std::unique_ptr<UserDialogs> dialogs);

// Modal Qt dialogs over the active window, captioned with the application
// name.
class QtUserDialogs : public UserDialogs {
 public:
  MessageBoxAnswer messageBox(const QString& text, MessageBoxFlags flags) override;
  std::optional<FileDialogChoice> openFileDialog(const FileDialogRequest& request) override;
  std::optional<FileDialogChoice> saveFileDialog(const FileDialogRequest& request) override;

  // The file dialog the two calls above run, built but not shown: the
  // program's own (FileChooser.h), which lists a folder by the bytes of its
  // names and lists the files whose names match the chosen entry's patterns
  // in any letter case.
  static std::unique_ptr<FileChooser> makeFileDialog(const FileDialogRequest& request,
                                                     FileDialogPurpose purpose,
                                                     QWidget* parent = nullptr);
};

#endif
