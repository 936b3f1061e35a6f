// The program's own file dialog: a folder listed by the bytes of its names,
// the type filter, the keyboard, and what a typed name stands for.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "vistamorra/framework/FileChooser.h"
#include "vistamorra/framework/NativeNames.h"

using Entry = FileChooser::Entry;

// Kept outside the unnamed namespace so that argument-dependent lookup, used when two vectors of
// entries are compared, can find it.
bool operator==(const Entry& a, const Entry& b) { return a.name == b.name && a.isFolder == b.isFolder; }

// Percent-encoding keeps names apart that could look alike in a failure message: the Latin-1 name
// prints as "file caf%E9.jpg", the UTF-8 one as "file caf%C3%A9.PNG".
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << (entry.isFolder ? "folder " : "file ") << entry.name.toPercentEncoding("/.").toStdString();
}

namespace {

QString text(const char16_t* utf16) { return QString::fromUtf16(utf16); }

// A scratch folder holding, by their bytes: a Latin-1 name, a UTF-8 name in
// capitals, a text file, a hidden picture, a FIFO (opening it would block),
// an ordinary folder and a folder whose name is Latin-1.
class ChooserFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(m_scratch.isValid());
    // Kept as bytes, because the expected paths are built by appending names that QString could
    // not hold as ordinary text.
    folder = fileNameToBytes(m_scratch.path());
    for (const char* name : {"caf\xe9.jpg", "caf\xc3\xa9.PNG", "notes.txt", ".hidden.jpg"}) {
      // The temporary stream is closed at the end of the statement, so each file is complete
      // before a chooser lists the folder.
      std::ofstream((folder + '/' + name).toStdString()) << "x";
    }
    ASSERT_EQ(::mkfifo((folder + "/pipe").constData(), 0600), 0);
    std::filesystem::create_directory((folder + "/photos").toStdString());
    std::filesystem::create_directory((folder + "/\xe8t\xe9").toStdString());
  }
  // Qt's own removal skips names that are not UTF-8.
  void TearDown() override { std::filesystem::remove_all(folder.toStdString()); }

  // Builds the request for either purpose. The patterns are in capitals while one of the files
  // ends in .jpg, so the listing test also shows that the type filter ignores case.
  FileDialogRequest request(bool forOpening) const {
    FileDialogRequest request;
    request.directory = fileNameFromBytes(folder);
    request.filters = parseFileFilters(
        "Image (*.BMP;*.JPG;*.JPEG;*.GIF;*.TIFF;*.PNG)|*.BMP;*.JPG;*.JPEG;*.GIF;*.TIFF;*.PNG|"
        "All files (*)|*|");
    request.fileMustExist = forOpening;
    return request;
  }

  // Finds the widget by its type among the dialog's descendants. A second QListWidget in the
  // dialog could be returned instead, and a dialog without one would give a null pointer to
  // dereference.
  static QListWidget& list(FileChooser& chooser) { return *chooser.findChild<QListWidget*>(); }
  static QLineEdit& nameLine(FileChooser& chooser) { return *chooser.findChild<QLineEdit*>(); }
  // Looks up an entry by its exact bytes. The index serves as a row of the list widget too, which
  // holds as long as the widget shows the entries in the same order. A missing name gives -1,
  // which setCurrentRow() takes as no current row.
  static int rowOf(const FileChooser& chooser, const QByteArray& name) {
    for (size_t row = 0; row < chooser.entries().size(); ++row) {
      if (chooser.entries()[row].name == name) return int(row);
    }
    return -1;
  }

  QByteArray folder;

 private:
  QTemporaryDir m_scratch;
};

// Presses the button of the next message box that opens; records its text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString& text) {
  // The zero timer fires once an event loop runs, which here is the message box's own. It must
  // therefore be armed before the action that opens the box, and the string passed in must still
  // exist when the box is answered.
  QTimer::singleShot(0, [button, &text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A fatal assertion inside the lambda leaves the callback, not the test that armed it. The
    // cast also gives null when the active modal widget is something other than a message box.
    ASSERT_NE(box, nullptr);
    text = box->text();
    box->button(button)->click();
  });
}

}  // namespace

TEST_F(ChooserFolder, ListsEveryNameByItsBytesFoldersFirstAndFilesByTheChosenType) {
  FileChooser chooser(request(true), FileChooser::Purpose::Open);
  EXPECT_EQ(chooser.folder(), folder);
  EXPECT_EQ(chooser.windowTitle(), "Open");
  // Folders come first, then each group runs in byte order: 'p' is 0x70 and sorts before 0xE8, and
  // after the common "caf" 0xC3 sorts before 0xE9. The hidden picture is left out although its
  // ending matches.
  const std::vector<Entry> images = {{"photos", true},
                                     {"\xe8t\xe9", true},
                                     {"caf\xc3\xa9.PNG", false},
                                     {"caf\xe9.jpg", false}};
  EXPECT_EQ(chooser.entries(), images);

  // Types are counted from 0 here, so 1 is "All files". The text file and the FIFO now appear, the
  // FIFO as a file, while the hidden name stays out.
  chooser.chooseType(1);
  const std::vector<Entry> everything = {{"photos", true},     {"\xe8t\xe9", true},
                                         {"caf\xc3\xa9.PNG", false}, {"caf\xe9.jpg", false},
                                         {"notes.txt", false}, {"pipe", false}};
  EXPECT_EQ(chooser.entries(), everything);

  // On screen: U+FFFD for each byte that is not UTF-8, the bytes in the tip.
  QStringList shown;
  for (int row = 0; row < list(chooser).count(); ++row) shown << list(chooser).item(row)->text();
  EXPECT_EQ(shown, QStringList({"photos", text(u"\ufffdt\ufffd"), text(u"caf\u00e9.PNG"),
                                text(u"caf\ufffd.jpg"), "notes.txt", "pipe"}));
  // The tip spells the byte as a backslash, an x and two capital hex digits; the doubled backslash
  // is C++ escaping.
  EXPECT_EQ(list(chooser).item(3)->toolTip(), "caf\\xE9.jpg (not UTF-8)");
  EXPECT_TRUE(list(chooser).item(2)->toolTip().isEmpty());
}

TEST_F(ChooserFolder, TheKeyboardWalksTheFoldersAndEnterChoosesTheFileByItsBytes) {
  FileChooser chooser(request(true), FileChooser::Purpose::Open);
  // The window must be shown first, since windowHandle() has no native window to return before one
  // is created.
  chooser.show();
  QListWidget& entries = list(chooser);

  QTest::keyClick(&entries, Qt::Key_Return);  // the first entry, photos
  EXPECT_EQ(chooser.folder(), folder + "/photos");
  QTest::keyClick(&entries, Qt::Key_Backspace);
  EXPECT_EQ(chooser.folder(), folder);
  QTest::keyClick(&entries, Qt::Key_Down);
  // Key_Enter is the keypad's key and differs from Key_Return in Qt, so both are tried. The Down
  // before it moved from photos in row 0 to the second folder.
  QTest::keyClick(&entries, Qt::Key_Enter);
  EXPECT_EQ(chooser.folder(), folder + "/\xe8t\xe9");
  // Through the window, as the keyboard's keys come, so that shortcuts see them.
  QTest::keyClick(chooser.windowHandle(), Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(chooser.folder(), folder);
  QTest::keyClick(chooser.windowHandle(), Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(chooser.folder(), fileNameToBytes(QFileInfo(fileNameFromBytes(folder)).path()));

  // A folder typed into the name line is listed, and the line emptied.
  QTest::keyClicks(&nameLine(chooser), fileNameFromBytes(folder));
  QTest::keyClick(&nameLine(chooser), Qt::Key_Return);
  EXPECT_EQ(chooser.folder(), folder);
  EXPECT_TRUE(nameLine(chooser).text().isEmpty());
  EXPECT_FALSE(chooser.choice());

  entries.setFocus();
  // Making a file current copies its displayed name into the name line, where the byte 0xE9 has
  // become U+FFFD. The path chosen below must still end in the original byte.
  entries.setCurrentRow(rowOf(chooser, "caf\xe9.jpg"));
  EXPECT_EQ(nameLine(chooser).text(), text(u"caf\ufffd.jpg"));
  QTest::keyClick(&entries, Qt::Key_Return);
  EXPECT_EQ(chooser.result(), QDialog::Accepted);
  ASSERT_TRUE(chooser.choice());
  EXPECT_EQ(fileNameToBytes(chooser.choice()->path), folder + "/caf\xe9.jpg");
  // The index in the choice counts from 1, so the first type, left unchanged here, gives 1.
  EXPECT_EQ(chooser.choice()->filterIndex, 1);
}

TEST_F(ChooserFolder, ATypedNameStandsForTheEntryShownSoAndWhatIsMissingOrThereIsSaid) {
  // One name typed into the name line, with the outcome expected. A case either yields a path, or
  // leaves the dialog open with a message or, after a declined replacement, with none.
  struct Case {
    const char* what;
    bool forOpening;
    const char16_t* typed;
    QMessageBox::StandardButton answer;  // to a question about replacing; NoButton: none expected
    QByteArray chosen;                   // under the folder; empty: the dialog stays open
    const char* problem;                 // said when it stays open
  };
  const Case cases[] = {
      {"the name shown for a Latin-1 file", true, u"caf\ufffd.jpg", QMessageBox::NoButton,
       "/caf\xe9.jpg", ""},
      {"a UTF-8 name", true, u"caf\u00e9.PNG", QMessageBox::NoButton, "/caf\xc3\xa9.PNG", ""},
      {"a missing file", true, u"missing.jpg", QMessageBox::NoButton, "", "missing.jpg: no such file"},
      {"a file where a folder is asked for", true, u"notes.txt/", QMessageBox::NoButton, "",
       "notes.txt: no such folder"},
      {"a new name to save", false, u"new.png", QMessageBox::NoButton, "/new.png", ""},
      {"a file that is there, kept", false, u"caf\ufffd.jpg", QMessageBox::No, "", ""},
      {"a file that is there, replaced", false, u"caf\ufffd.jpg", QMessageBox::Yes, "/caf\xe9.jpg",
       ""},
      {"a save into a missing folder", false, u"nowhere/new.png", QMessageBox::NoButton, "",
       "nowhere: no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new chooser for each case keeps a problem or choice of one case from reaching the next.
    FileChooser chooser(request(c.forOpening),
                        c.forOpening ? FileChooser::Purpose::Open : FileChooser::Purpose::Save);
    chooser.chooseType(1);
    chooser.show();
    QString question;
    // Armed before Return is pressed, because the key press returns after the question has been
    // answered. A question in a case that expects none would find nobody to answer it.
    if (c.answer != QMessageBox::NoButton) answerNextMessageBox(c.answer, question);
    nameLine(chooser).setText(text(c.typed));
    QTest::keyClick(&nameLine(chooser), Qt::Key_Return);

    if (c.answer != QMessageBox::NoButton) {
      EXPECT_EQ(question, text(u"%1/caf\ufffd.jpg already exists.\nDo you want to replace it?").arg(
                              displayedFileName(fileNameFromBytes(folder))));
    }
    // An empty path means the dialog must not have accepted. Messages are compared by their
    // ending, since the text before it depends on the scratch folder.
    if (c.chosen.isEmpty()) {
      EXPECT_TRUE(chooser.isVisible()) << "the dialog stays open";
      EXPECT_FALSE(chooser.choice());
      if (*c.problem) {
        EXPECT_TRUE(chooser.problem().endsWith(QString::fromUtf8(c.problem))) << chooser.problem().toStdString();
      } else {
        EXPECT_TRUE(chooser.problem().isEmpty()) << chooser.problem().toStdString();
      }
    } else {
      ASSERT_TRUE(chooser.choice());
      EXPECT_EQ(fileNameToBytes(chooser.choice()->path), folder + c.chosen);
      // chooseType(1) picked the second type, which the choice reports as 2.
      EXPECT_EQ(chooser.choice()->filterIndex, 2);
    }
  }
}

TEST_F(ChooserFolder, AFolderThatCannotBeReadIsSaidAndTheListingStays) {
  FileChooser chooser(request(true), FileChooser::Purpose::Open);
  const std::vector<Entry> before = chooser.entries();
  // A failed change of folder returns false and leaves both the current folder and its entries as
  // they were; the reason goes into problem().
  EXPECT_FALSE(chooser.showFolder(folder + "/gone"));
  EXPECT_EQ(chooser.folder(), folder);
  EXPECT_EQ(chooser.entries(), before);
  EXPECT_TRUE(chooser.problem().endsWith("/gone: cannot be read: No such file or directory"))
      << chooser.problem().toStdString();

  // A starting folder that has gone is listed empty, and Up still leads out.
  FileDialogRequest lost = request(true);
  lost.directory = fileNameFromBytes(folder + "/gone");
  FileChooser fromNowhere(lost, FileChooser::Purpose::Open);
  EXPECT_TRUE(fromNowhere.entries().empty());
  // Backspace has to work from a list without rows, where there is no current entry to act on.
  QTest::keyClick(&list(fromNowhere), Qt::Key_Backspace);
  EXPECT_EQ(fromNowhere.folder(), folder);
  EXPECT_EQ(fromNowhere.entries(), before);
}
