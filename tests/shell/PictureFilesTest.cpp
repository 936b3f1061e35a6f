// Opening and saving pictures: the dialogs' settings, the size warning, the
// title, the recent-file list, the extension rule and the program's own PGM
// writer.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "MainFrame.h"
#include "vistamorra/framework/FileChooser.h"
#include "vistamorra/framework/NativeNames.h"
#include "vistamorra/finder/PictureFilters.h"
#include "Resource.h"
#include "ShellFixture.h"
#include "VistamorraApp.h"
#include "VistamorraView.h"

namespace {

// A file that cannot be opened gives an empty array, so a comparison with expected content fails
// instead of crashing.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the stored list straight from the settings, independent of the menu. Empty slots are
// skipped, so position 0 stands for File1 only while the stored list has no gaps.
QStringList recentFilesInSettings() {
  QSettings settings(QStringLiteral("Vistamorra"), QStringLiteral("Vistamorra"));
  settings.beginGroup(QStringLiteral("Recent File List"));
  QStringList files;
  for (int n = 1; n <= 4; ++n) {
    const QString file = settings.value(QStringLiteral("File%1").arg(n)).toString();
    if (!file.isEmpty()) files << file;
  }
  return files;
}

}  // namespace

TEST_F(ShellTest, OpenShowsThePictureNamesTheWindowAndRemembersTheFile) {
  start();
  writePictureFile(pathOf("face.png"), 40, 30, qRgb(200, 100, 50));
  openThroughDialog(pathOf("face.png"));

  ASSERT_EQ(dialogs->openRequests().size(), 1u);
  const FileDialogRequest& request = dialogs->openRequests()[0];
  // Compared as directories, so a different spelling of the same folder does not fail the test.
  EXPECT_EQ(QDir(request.directory), QDir(QDir::currentPath())) << "starts in the current folder";
  EXPECT_TRUE(request.fileMustExist);
  ASSERT_EQ(request.filters.size(), 3u) << "the image entry, every readable format, every file";
  EXPECT_EQ(request.filters[0].name, "Image (*.BMP;*.JPG;*.JPEG;*.GIF;*.TIFF;*.PNG)");

  EXPECT_EQ(caption(), "face.png - Vistamorra");
  EXPECT_EQ(view().picture().width(), 40);
  EXPECT_EQ(view().GetTotalSize(), QSize(40, 30));
  EXPECT_TRUE(isEnabled(ID_FILE_SAVE));
  EXPECT_TRUE(isEnabled(ID_FINDER_FIRST));
  EXPECT_TRUE(takeMessages().isEmpty());
  // The list stores absolute paths, which still work when a later run starts in another folder.
  EXPECT_EQ(recentFilesInSettings(), QStringList{QFileInfo(pathOf("face.png")).absoluteFilePath()});

  // The picture sits at the top-left corner with black to its right and below.
  const QImage shown = grabView();
  // The picture is 40 by 30, so its last pixel is (39, 29). Column 40 and row 30 are the first
  // ones outside and catch a picture drawn one pixel too large or stretched to fit.
  EXPECT_EQ(shown.pixel(0, 0), qRgb(200, 100, 50));
  EXPECT_EQ(shown.pixel(39, 29), qRgb(200, 100, 50));
  EXPECT_EQ(shown.pixel(40, 0), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(0, 30), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1), qRgb(0, 0, 0));
}

TEST_F(ShellTest, OpenDialogAlsoListsEveryFormatThatOpensAndEveryFile) {
  start();
  frame().commands().execute(ID_FILE_OPEN);  // cancelled
  ASSERT_EQ(dialogs->openRequests().size(), 1u);
  // Copied, because the loop below opens more dialogs and each one adds to the recorded requests.
  const std::vector<FileFilter> filters = dialogs->openRequests()[0].filters;
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[2].name, "All files (*)");
  EXPECT_EQ(filters[2].patterns, QStringList{"*"});
  EXPECT_TRUE(filters[1].name.startsWith("All pictures (")) << filters[1].name.toStdString();

  // Files the first entry hides, each listed by the second and opened.
  QImage picture(6, 4, QImage::Format_RGB32);
  picture.fill(qRgb(120, 60, 30));
  for (const char* name : {"scan.tif", "scan.tiff", "grey.pgm", "photo.jpg", "old.bmp"}) {
    // QImage picks the format from the suffix, so each name yields a file that really is of that
    // type.
    ASSERT_TRUE(picture.save(pathOf(name))) << name;
    // The patterns do the filtering while the name is only what the user reads, so the suffix is
    // checked in both.
    EXPECT_TRUE(QDir::match(filters[1].patterns, name)) << name;
    EXPECT_TRUE(filters[1].name.contains(QString("*.") + QFileInfo(name).suffix())) << name;
    openThroughDialog(pathOf(name));
    EXPECT_EQ(caption(), QString(name) + " - Vistamorra");
    EXPECT_EQ(view().picture().width(), 6) << name;
  }
  EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ShellTest, NextOpenDialogStartsInTheFolderOfTheLastPicture) {
  start();
  QDir(folder()).mkdir("elsewhere");
  writePictureFile(pathOf("elsewhere/a.bmp"), 5, 5, qRgb(1, 2, 3));
  openThroughDialog(pathOf("elsewhere/a.bmp"));
  frame().commands().execute(ID_FILE_OPEN);  // cancelled: no answer queued
  ASSERT_EQ(dialogs->openRequests().size(), 2u);
  // The second request must start in the opened picture's folder, although the process's current
  // folder is still the scratch folder.
  EXPECT_EQ(QDir(dialogs->openRequests()[1].directory), QDir(pathOf("elsewhere")));
  EXPECT_EQ(caption(), "a.bmp - Vistamorra");
  EXPECT_EQ(view().picture().width(), 5) << "a cancelled dialog changes nothing";
}

TEST_F(ShellTest, AFileThatCannotBeDecodedKeepsThePictureAndSaysWhy) {
  start();
  writePictureFile(pathOf("good.png"), 8, 6, qRgb(10, 200, 10));
  openThroughDialog(pathOf("good.png"));
  // The suffix promises a PNG but the content is plain text, so the failure comes from decoding
  // and not from a missing file.
  QFile junk(pathOf("junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("this is no picture");
  junk.close();

  openThroughDialog(pathOf("junk.png"));
  const QStringList messages = takeMessages();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Cannot open the picture junk.png:\n"))
      << messages[0].toStdString();
  // Only the presence of a reason is checked, since its wording comes from elsewhere.
  EXPECT_GT(messages[0].size(), QString("Cannot open the picture junk.png:\n").size())
      << "the reason follows";
  EXPECT_EQ(caption(), "good.png - Vistamorra");
  EXPECT_EQ(view().picture().width(), 8);
  EXPECT_EQ(grabView().pixel(0, 0), qRgb(10, 200, 10));
  // The single entry is good.png; a file that failed to open must not enter the list.
  EXPECT_EQ(recentFilesInSettings().size(), 1);
}

// offered tells whether the picture commands are expected to be enabled at this size.
struct SizeCase {
  int width;
  int height;
  bool offered;
};

class PictureSize : public ShellTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSize, DecidesWhetherFindersSaveAndFiltersAreOffered) {
  const SizeCase size = GetParam();
  start();
  writePictureFile(pathOf("big.bmp"), size.width, size.height, qRgb(0, 0, 0));
  openThroughDialog(pathOf("big.bmp"));
  const QStringList messages = takeMessages();
  if (size.offered) {
    EXPECT_TRUE(messages.isEmpty());
  } else {
    // The sizes fill the text in the order width, height: the oversized case reads "Image Size
    // (1025*1024) exceeds 1048576".
    EXPECT_EQ(messages, QStringList{QString("Image Size (%1*%2) exceeds 1048576\nToo Large, Please "
                                            "make it smaller!")
                                        .arg(size.width)
                                        .arg(size.height)});
  }
  EXPECT_EQ(view().picture().width(), size.width) << "the picture is shown either way";
  EXPECT_TRUE(isEnabled(ID_FILE_OPEN));
  // Save and the filters are withheld along with the finders, while Open stays available so that a
  // smaller picture can be chosen.
  for (unsigned id : {ID_FILE_SAVE, ID_GRAYLIZE_AVERAGE, ID_HISTOGRAMIZE, ID_FINDER_FIRST,
                      ID_FINDER_FIRST + 1}) {
    EXPECT_EQ(isEnabled(id), size.offered) << id;
  }
}

// The limit is on the product and is inclusive. 1024 * 1024 and 2048 * 512 both equal 1048576 and
// pass, which also shows that neither side is limited to 1024; 1025 * 1024 is 1049600 and is
// refused.
INSTANTIATE_TEST_SUITE_P(Limit, PictureSize,
                         ::testing::Values(SizeCase{1024, 1024, true}, SizeCase{2048, 512, true},
                                           SizeCase{1025, 1024, false}));

TEST_F(ShellTest, PictureNamedOnTheCommandLineOpensAndIsRemembered) {
  // The file has to exist before start(), which opens it during initialisation.
  writePictureFile(pathOf("start.png"), 12, 7, qRgb(255, 0, 0));
  start({pathOf("start.png")});
  EXPECT_EQ(caption(), "start.png - Vistamorra");
  EXPECT_EQ(view().picture().height(), 7);
  EXPECT_EQ(recentFilesInSettings(), QStringList{QFileInfo(pathOf("start.png")).absoluteFilePath()});
}

TEST_F(ShellTest, MissingPictureOnTheCommandLineIsNamedAndTheProgramRunsOn) {
  start({pathOf("gone.png")});
  const QStringList messages = takeMessages();
  ASSERT_EQ(messages.size(), 1);
  // The message names the file without its folder.
  EXPECT_TRUE(messages[0].startsWith("Cannot open the picture gone.png:\n")) << messages[0].toStdString();
  EXPECT_EQ(caption(), "Welcome - Vistamorra");
  // After the failed open the window is as on a start without arguments: welcome caption, no
  // picture, no recent entry.
  EXPECT_FALSE(view().picture().hasBitmap());
  EXPECT_TRUE(recentFilesInSettings().isEmpty());
}

TEST_F(ShellTest, ANameThatIsNotUtf8OpensFromTheCommandLineAndFromTheRecentList) {
  // The lone byte E9 is no valid UTF-8, so the path is put together from bytes and reaches QString
  // only through fileNameFromBytes, whose result can be turned back into the same bytes.
  const QByteArray bytes = fileNameToBytes(folder()) + "/caf\xe9.png";
  writePictureFileByBytes(bytes, 9, 4);
  start({fileNameFromBytes(bytes)});
  EXPECT_TRUE(takeMessages().isEmpty());
  // The caption shows the replacement character U+FFFD for the odd byte. That text can no longer
  // name the file, so display and file access need separate strings.
  EXPECT_EQ(caption(), QStringLiteral("caf\ufffd.png - Vistamorra"));
  EXPECT_EQ(view().picture().width(), 9);

  // The first program must be gone before the second is built. start() constructs the new one
  // before its assignment destroys the old one, so without this line two would exist at once.
  app.reset();
  start();
  const QString shownPath = displayedFileName(fileNameFromBytes(bytes));
  ASSERT_FALSE(frame().recentFileActions().isEmpty());
  EXPECT_EQ(frame().recentFileActions()[0]->text(), "&1 " + shownPath);
  // Opening from the entry works only if the original bytes survived being stored in the settings
  // and read back; the menu text alone could not find the file.
  EXPECT_TRUE(frame().commands().execute(ID_FILE_MRU_FILE1));
  EXPECT_TRUE(takeMessages().isEmpty());
  EXPECT_EQ(view().picture().width(), 9);
}

TEST_F(ShellTest, RecentFilesKeepTheLastFourNewestFirstAndReopen) {
  start();
  EXPECT_FALSE(isEnabled(ID_FILE_MRU_FILE1)) << "the placeholder of an empty list";
  for (int i = 1; i <= 5; ++i) {
    const QString name = QString("p%1.png").arg(i);
    // Picture i is i pixels wide, so the view's width tells which file is open.
    writePictureFile(pathOf(name), i, 3, qRgb(i, i, i));
    openThroughDialog(pathOf(name));
  }
  QStringList expected;
  // Five files were opened and four are kept: p5, p4, p3, p2. p1, the oldest, has dropped out.
  for (int i = 5; i >= 2; --i) expected << QFileInfo(pathOf(QString("p%1.png").arg(i))).absoluteFilePath();
  EXPECT_EQ(recentFilesInSettings(), expected);

  const QList<QAction*> entries = frame().recentFileActions();
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0]->text(), "&1 " + expected[0]);
  EXPECT_EQ(entries[3]->text(), "&4 " + expected[3]);
  EXPECT_EQ(entries[2]->statusTip(), "Open this document");
  // The entries take consecutive command ids, so the fourth is the first id plus 3.
  EXPECT_TRUE(isEnabled(ID_FILE_MRU_FILE1 + 3));

  // Picking the third entry opens p3.png, which moves to the top.
  EXPECT_TRUE(frame().commands().execute(ID_FILE_MRU_FILE1 + 2));
  EXPECT_EQ(caption(), "p3.png - Vistamorra");
  EXPECT_EQ(view().picture().width(), 3);
  EXPECT_EQ(recentFilesInSettings().first(), expected[2]);

  // An entry whose file has gone is reported and leaves the list.
  ASSERT_TRUE(QFile::remove(pathOf("p4.png")));
  // p4 stood second before p3 was reopened and moved up, so its place is looked up again and added
  // to the first id.
  const int gone = recentFilesInSettings().indexOf(expected[1]);
  ASSERT_GE(gone, 0);
  frame().commands().execute(ID_FILE_MRU_FILE1 + gone);
  EXPECT_EQ(takeMessages().size(), 1);
  EXPECT_FALSE(recentFilesInSettings().contains(expected[1]));
  // The failed reopening leaves the current picture and its caption alone.
  EXPECT_EQ(caption(), "p3.png - Vistamorra");
}

TEST_F(ShellTest, RecentFilesAreReadBackAtTheNextStart) {
  start();
  writePictureFile(pathOf("kept.png"), 4, 4, qRgb(9, 9, 9));
  openThroughDialog(pathOf("kept.png"));
  // Ends the first program before the second starts, so the entry can only come from the settings.
  app.reset();
  start();
  ASSERT_FALSE(frame().recentFileActions().isEmpty());
  EXPECT_EQ(frame().recentFileActions()[0]->text(),
            "&1 " + QFileInfo(pathOf("kept.png")).absoluteFilePath());
  EXPECT_TRUE(isEnabled(ID_FILE_MRU_FILE1));
}

// Saving: what name and which writer a typed name and a chosen entry give.
struct SaveCase {
  // entry counts the dialog's types from 1, so 1 is the bitmap and 5 is PGM. typed is a name
  // inside the scratch folder.
  const char* typed;
  int entry;
  const char* written;   // the file that must appear, null when saving fails
  QByteArray magic;      // its first bytes
};

// GoogleTest finds this overload by argument lookup and uses it to name a failing case; without it
// the struct would be shown as raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.typed << " entry " << c.entry; }

class SaveAs : public ShellTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveAs, TypedExtensionWinsOverTheChosenEntry) {
  const SaveCase c = GetParam();
  start();
  view().picture() = makePicture(3, 2, 24, 128);
  dialogs->answerNextSave(FileDialogChoice{pathOf(c.typed), c.entry});
  // True means that the command was handled, not that a file was written: it is expected in the
  // failing cases as well.
  EXPECT_TRUE(frame().commands().execute(ID_FILE_SAVE));

  ASSERT_EQ(dialogs->saveRequests().size(), 1u);
  QStringList names;
  for (const FileFilter& filter : dialogs->saveRequests()[0].filters) names << filter.name;
  EXPECT_EQ(names, QStringList({"Bitmap image (*.bmp)", "JPEG image (*.jpg)", "GIF image (*.gif)",
                                "PNG image (*.png)", "PGM image (*pgm)"}));
  EXPECT_TRUE(dialogs->saveRequests()[0].confirmOverwrite);

  const QStringList messages = takeMessages();
  if (!c.written) {
    EXPECT_EQ(messages, QStringList{"Save image failed:\n"});
    return;
  }
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  // Checking the first bytes shows which writer ran; a file's name alone could carry the wrong
  // format.
  const QByteArray bytes = fileBytes(pathOf(c.written));
  EXPECT_TRUE(bytes.startsWith(c.magic)) << c.written << " begins " << bytes.left(4).toHex().data();
}

// A bare name takes the extension of the chosen entry, while a typed extension overrides it:
// "out.png" with entry 1 is still a PNG, and "out.tif" is written although no entry offers TIFF.
// "OUT.PGM" shows that case does not matter and that the name is kept as typed. An unknown
// extension fails, and so does a bare name with entry 7, since the list has five. The TIFF magic
// needs an explicit length because it contains a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveAs,
    ::testing::Values(SaveCase{"out", 1, "out.bmp", "BM"},
                      SaveCase{"out", 2, "out.jpg", QByteArray("\xFF\xD8", 2)},
                      SaveCase{"out", 3, "out.gif", "GIF8"},
                      SaveCase{"out.png", 1, "out.png", "\x89PNG"},
                      SaveCase{"out.tif", 4, "out.tif", QByteArray("II*\0", 4)},
                      SaveCase{"out", 5, "out.pgm", "P5\n3 2\n255\n"},
                      SaveCase{"OUT.PGM", 1, "OUT.PGM", "P5\n3 2\n255\n"},
                      SaveCase{"out.xyz", 4, nullptr, ""},
                      SaveCase{"out", 7, nullptr, ""}));

TEST_F(ShellTest, ExtensionAddedAfterTheDialogAsksBeforeReplacing) {
  start();
  view().picture() = makePicture(2, 2, 24, 50);
  QFile existing(pathOf("kept.png"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("old");
  existing.close();

  // The dialog returned "kept", which does not exist, so its own overwrite check had nothing to
  // ask about. Entry 4 then makes it "kept.png", which does exist, and the program has to ask for
  // itself.
  dialogs->answerNextSave(FileDialogChoice{pathOf("kept"), 4});
  dialogs->answerNextMessage(MessageBoxAnswer::No);
  frame().commands().execute(ID_FILE_SAVE);
  ASSERT_EQ(takeMessages().size(), 1);
  EXPECT_EQ(fileBytes(pathOf("kept.png")), "old");

  // The same choice with the other answer, so the answer alone decides whether the old content
  // survives.
  dialogs->answerNextSave(FileDialogChoice{pathOf("kept"), 4});
  dialogs->answerNextMessage(MessageBoxAnswer::Yes);
  frame().commands().execute(ID_FILE_SAVE);
  EXPECT_EQ(takeMessages().size(), 1);
  EXPECT_TRUE(fileBytes(pathOf("kept.png")).startsWith("\x89PNG"));
}

namespace {

// The program's real file dialog in place of the scripted one, for as long
// as it lives; each dialog that opens is handed to the next chooser step.
class RealFileDialogs {
 public:
  // installUserDialogs hands back the dialogs it replaces. Holding them here keeps the fixture's
  // raw dialogs pointer valid, and the destructor puts them back before TearDown runs.
  RealFileDialogs() : m_scripted(installUserDialogs(std::make_unique<QtUserDialogs>())) {}
  ~RealFileDialogs() { installUserDialogs(std::move(m_scripted)); }

  // Runs the step on the next file dialog that opens, then cancels the
  // dialog if the step left it open, so that a failing step cannot hang.
  static void whenOpened(std::function<void(FileChooser&)> step) {
    whenModal<FileChooser>([step](FileChooser& chooser) {
      step(chooser);
      if (chooser.isVisible()) chooser.reject();
    });
  }
  // Presses the button of the next message box that opens; records its text.
  static void answerMessage(QMessageBox::StandardButton button, QString& text) {
    whenModal<QMessageBox>([button, &text](QMessageBox& box) {
      text = box.text();
      box.button(button)->click();
    });
  }

 private:
  // Watches for a modal window of that kind and hands it to the step once.
  template <typename Window>
  static void whenModal(std::function<void(Window&)> step) {
    auto* watch = new QTimer(qApp);
    // The count is shared through a pointer because the lambda is not mutable and could not change
    // a captured int.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(watch, &QTimer::timeout, watch, [watch, step, ticks] {
      // The cast gives null for another kind of window too. A watcher for a message box can
      // therefore be set before a file dialog opens and simply waits past it.
      auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
      if (!window && ++*ticks < 500) return;  // gives up after some 5 seconds
      // Stopped before the step runs: a step may open a nested modal loop, and a timer still
      // ticking there would hand over a window a second time.
      watch->stop();
      watch->deleteLater();
      if (window) step(*window);
    });
    watch->start(10);
  }

  std::unique_ptr<UserDialogs> m_scripted;
};

// Picks the entry of that name with the keyboard: its row, then Enter.
void pickWithEnter(FileChooser& chooser, const QByteArray& name) {
  const auto& entries = chooser.entries();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const FileChooser::Entry& entry) { return entry.name == name; });
  // Percent encoding keeps a name that is not UTF-8 readable in the failure text.
  ASSERT_NE(found, entries.end()) << "not listed: " << name.toPercentEncoding().toStdString();
  auto* list = chooser.findChild<QListWidget*>();
  // The list widget shows its rows in the order of entries(), so the position found there is also
  // the row.
  list->setCurrentRow(int(found - entries.begin()));
  QTest::keyClick(list, Qt::Key_Return);
}

}  // namespace

TEST_F(ShellTest, TheFileDialogListsNamesThatAreNotUtf8AndOpenAndSaveKeepTheirBytes) {
  const QByteArray album = fileNameToBytes(folder()) + "/\xe9t\xe9";
  // Created through std::filesystem, which takes the name's bytes as they are.
  std::filesystem::create_directory(album.toStdString());
  // Two spellings of one visible name: E9 alone, which is not UTF-8, and C3 A9, the UTF-8 form.
  // The widths 9 and 7 tell which one was opened.
  writePictureFileByBytes(album + "/caf\xe9.png", 9, 4);
  writePictureFileByBytes(album + "/caf\xc3\xa9.png", 7, 3);
  start();
  RealFileDialogs real;

  std::vector<FileChooser::Entry> listed;
  // Enter on the folder goes into it, after which entries() describes the album; Enter on the file
  // then accepts the dialog. The list is recorded between the two.
  RealFileDialogs::whenOpened([&](FileChooser& chooser) {
    pickWithEnter(chooser, "\xe9t\xe9");
    listed = chooser.entries();
    pickWithEnter(chooser, "caf\xe9.png");
  });
  frame().commands().execute(ID_FILE_OPEN);
  ASSERT_EQ(listed.size(), 2u);
  // The UTF-8 name is expected first; its byte C3 is lower than E9.
  EXPECT_EQ(listed[0].name, "caf\xc3\xa9.png");
  EXPECT_EQ(listed[1].name, "caf\xe9.png");
  EXPECT_EQ(caption(), QString::fromUtf16(u"caf\ufffd.png - Vistamorra"));
  EXPECT_EQ(view().picture().width(), 9);

  // Save starts in the picture's folder and writes there by its bytes; a
  // name that gets its extension from the entry is asked about once there.
  const auto saveAs = [&](const QString& typed, int type) {
    // typed and type are captured by value because the step runs later from the timer. chooseType
    // counts from 0, so 3 is the PNG entry that the scripted dialogs call 4.
    RealFileDialogs::whenOpened([&, typed, type](FileChooser& chooser) {
      EXPECT_EQ(chooser.folder(), album);
      chooser.chooseType(type);
      chooser.findChild<QLineEdit*>()->setText(typed);
      QTest::keyClick(chooser.findChild<QLineEdit*>(), Qt::Key_Return);
    });
    frame().commands().execute(ID_FILE_SAVE);
  };
  // Nothing of that name exists yet, so no question is expected and no watcher for one is set.
  saveAs("copy", 3);
  const std::string copy = (album + "/copy.png").toStdString();
  ASSERT_TRUE(std::filesystem::exists(copy));
  // Replaces the saved picture with three bytes, so a size of 3 after the second save shows that
  // No was obeyed.
  std::ofstream(copy) << "old";
  QString question;
  // Set before saveAs, which returns only when both the dialog and the question have been dealt
  // with.
  RealFileDialogs::answerMessage(QMessageBox::No, question);
  saveAs("copy", 3);
  EXPECT_EQ(question, displayedFileName(fileNameFromBytes(album + "/copy.png")) +
                          " already exists.\nDo you want to replace it?");
  EXPECT_EQ(std::filesystem::file_size(copy), 3u) << "kept";

  // Over the picture itself, chosen from the list.
  std::ofstream((album + "/caf\xe9.png").toStdString()) << "stale";
  RealFileDialogs::whenOpened([&](FileChooser& chooser) {
    RealFileDialogs::answerMessage(QMessageBox::Yes, question);
    chooser.chooseType(3);
    pickWithEnter(chooser, "caf\xe9.png");
  });
  // Cleared so that the text compared below must come from this save's question.
  question.clear();
  frame().commands().execute(ID_FILE_SAVE);
  EXPECT_EQ(question, displayedFileName(fileNameFromBytes(album + "/caf\xe9.png")) +
                          " already exists.\nDo you want to replace it?");
  Picture saved;
  EXPECT_EQ(saved.load((album + "/caf\xe9.png").toStdString()), 0) << saved.errorString();
  EXPECT_EQ(saved.width(), 9);
  // TearDown removes only regular files directly in the scratch folder, so this subfolder is
  // removed here.
  std::filesystem::remove_all(album.toStdString());  // Qt's removal skips names that are not UTF-8
}

TEST_F(ShellTest, CancelledSaveWritesNothing) {
  start();
  view().picture() = makePicture(2, 2, 24, 50);
  // Cancelling still counts as handled, so the command returns true.
  EXPECT_TRUE(frame().commands().execute(ID_FILE_SAVE));
  EXPECT_EQ(dialogs->saveRequests().size(), 1u);
  EXPECT_TRUE(takeMessages().isEmpty());
  // The cascade files lie in the plugin subfolder, so the scratch folder itself holds no files
  // unless the save made one.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList());
}

// The PGM writer, byte for byte.
struct PgmCase {
  // firstPixel lists the bytes in the order the picture stores them, and grey is the value the
  // writer must derive from them.
  const char* name;
  int bitsPerPixel;
  std::vector<uint8_t> firstPixel;
  uint8_t grey;
};

void PrintTo(const PgmCase& c, std::ostream* os) { *os << c.name; }

class PgmGrey : public ::testing::TestWithParam<PgmCase> {};

TEST_P(PgmGrey, IsTheTruncatedMeanOfThePixelsBytes) {
  const PgmCase c = GetParam();
  QTemporaryDir folder;
  // The second pixel keeps the fill of 255 in all its bytes, so its grey is 255 at every depth.
  Picture picture = makePicture(2, 1, c.bitsPerPixel, 255);
  setPixelBytes(picture, 0, 0, c.firstPixel);
  const QString path = folder.filePath("grey.pgm");
  ASSERT_EQ(writePgm(picture, path.toStdString()), 0);
  const QByteArray expected = QByteArray("P5\n2 1\n255\n") + char(c.grey) + char(255);
  EXPECT_EQ(fileBytes(path).toHex(' '), expected.toHex(' '));
}

// The sum of a pixel's bytes is divided by their number, dropping the remainder: (10 + 20 + 30) /
// 3 = 20. At 32 bits the fourth byte counts, 255 / 4 = 63.75, giving 63. At 16 bits the two bytes
// are averaged without unpacking the colours: (31 + 124) / 2 = 77.5, giving 77.
INSTANTIATE_TEST_SUITE_P(
    Depths, PgmGrey,
    ::testing::Values(PgmCase{"bgr24", 24, {10, 20, 30}, 20},
                      PgmCase{"bgra32_alpha_counts", 32, {0, 0, 0, 255}, 63},
                      PgmCase{"packed16", 16, {31, 124}, 77}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritePgm, TwoByOneTrueColourPictureGivesThirteenBytes) {
  QTemporaryDir folder;
  Picture picture = makePicture(2, 1, 24);
  setPixelBytes(picture, 0, 0, {10, 20, 30});
  setPixelBytes(picture, 1, 0, {255, 255, 255});
  const QString path = folder.filePath("two.pgm");
  ASSERT_EQ(writePgm(picture, path.toStdString()), 0);
  // The header takes 3 + 4 + 4 = 11 bytes and the two pixels one each. 14 in hexadecimal is 20,
  // the mean of 10, 20 and 30.
  EXPECT_EQ(fileBytes(path), QByteArray("P5\n2 1\n255\n\x14\xFF"));
}

TEST(WritePgm, ColourTablePicturesWriteTheGreyOfTheirEntries) {
  QTemporaryDir folder;
  Picture eight = makePicture(2, 2, 8);
  PaletteEntry red{0, 0, 255, 0};
  PaletteEntry mixed{10, 20, 31, 0};
  eight.setColorTable(7, 1, &red);
  eight.setColorTable(9, 1, &mixed);
  setPixelBytes(eight, 0, 0, {7});
  setPixelBytes(eight, 1, 1, {9});
  ASSERT_EQ(writePgm(eight, folder.filePath("8.pgm").toStdString()), 0);
  // mid(11) skips the header. Entry 7 gives 255 / 3 = 85, hexadecimal 55, and entry 9 gives 61 / 3
  // = 20, hexadecimal 14, so a table entry's fourth byte is not counted. The pixels left at index
  // 0 come out black.
  EXPECT_EQ(fileBytes(folder.filePath("8.pgm")).mid(11).toHex(' '),
            QByteArray("\x55\x00\x00\x14", 4).toHex(' '));

  // One bit a pixel: the leftmost pixel is the byte's highest bit.
  Picture one = makePicture(3, 1, 1);
  PaletteEntry table[2] = {{0, 0, 0, 0}, {90, 120, 150, 0}};
  one.setColorTable(0, 2, table);
  // Sets the whole first byte of the row, which covers all three pixels.
  setPixelBytes(one, 0, 0, {0xA0});  // 1, 0, 1
  ASSERT_EQ(writePgm(one, folder.filePath("1.pgm").toStdString()), 0);
  // A set bit selects the second entry: (90 + 120 + 150) / 3 = 120, hexadecimal 78. The explicit
  // length of 14, header plus three pixels, is needed because the data contains a zero byte.
  EXPECT_EQ(fileBytes(folder.filePath("1.pgm")), QByteArray("P5\n3 1\n255\n\x78\x00\x78", 14));
}

TEST(WritePgm, FailsWithoutTouchingWhatIsThere) {
  QTemporaryDir folder;
  const QString path = folder.filePath("keep.pgm");
  QFile existing(path);
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("good file");
  existing.close();

  // An empty picture must be refused before the target file is opened for writing, or its old
  // content would be lost.
  EXPECT_EQ(writePgm(Picture(), path.toStdString()), -1) << "no picture";
  EXPECT_EQ(fileBytes(path), "good file");

  const Picture picture = makePicture(2, 2, 24, 7);
  EXPECT_EQ(writePgm(picture, folder.filePath("no/such/folder.pgm").toStdString()),
            -1);
  // A folder holding the target name makes the last step fail, when the finished data would take
  // its place.
  ASSERT_TRUE(QDir(folder.path()).mkdir("taken.pgm"));
  EXPECT_EQ(writePgm(picture, folder.filePath("taken.pgm").toStdString()), -1)
      << "a folder of that name cannot be replaced";
  EXPECT_TRUE(QFileInfo(folder.filePath("taken.pgm")).isDir());
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"keep.pgm"})
      << "no temporary file is left behind";
}
