// The framework under the shell: command routing and greying, the file
// dialog's type filter, the message boxes, and names kept by their bytes.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include "vistamorra/framework/Commands.h"
#include "vistamorra/framework/Dialogs.h"
#include "vistamorra/framework/NativeNames.h"
#include "vistamorra/framework/RecentFiles.h"

namespace {

// A target that handles what it is told to and routes everything else on.
class Target : public CommandTarget {
 public:
  // The log is shared by reference and the next target is a plain pointer that is not owned, so
  // both must outlive this target. A null next ends the route.
  Target(std::string name, std::vector<std::string>& log, Target* next = nullptr)
      : m_name(std::move(name)), m_log(log), m_next(next) {}

  // Logs "name:id", which shows who ran the command as well as which one. The lambda keeps this,
  // so the target must stay in place while it can receive commands.
  void handle(unsigned id) {
    onCommand(id, [this, id] { m_log.push_back(m_name + ":" + std::to_string(id)); });
  }
  // The flag is captured by reference, so a later change is seen at the next update. It must be a
  // variable that outlives the target's use, not a temporary.
  void enableWhen(unsigned id, const bool& flag) {
    onUpdateCommand(id, [&flag](CommandUI& ui) { ui.Enable(flag); });
  }

  // Tries the handlers registered here first and passes the message on if none took it. Commands
  // and update requests travel the same way, which is why a handler on the frame can answer for an
  // action attached to the view.
  bool OnCmdMsg(unsigned nID, int nCode, void* pExtra, CommandHandlerInfo* info) override {
    if (CommandTarget::OnCmdMsg(nID, nCode, pExtra, info)) return true;
    return m_next && m_next->OnCmdMsg(nID, nCode, pExtra, info);
  }

 private:
  std::string m_name;
  std::vector<std::string>& m_log;
  Target* m_next;
};

}  // namespace

TEST(CommandRouting, FirstTargetAlongTheRouteRunsTheCommand) {
  std::vector<std::string> log;
  // Built from the end of the route backwards, as each target needs the address of the next.
  Target application("application", log);
  Target frame("frame", log, &application);
  Target view("view", log, &frame);
  view.handle(1);
  frame.handle(1);
  frame.handle(2);
  application.handle(3);

  CommandActions actions(view);
  // Command 1 has handlers in both view and frame, and the log must show the view's alone. Number
  // 4 runs off the end of the route, so dispatch() returns false and nothing is logged.
  for (unsigned id : {1u, 2u, 3u}) EXPECT_TRUE(actions.dispatch(id));
  EXPECT_FALSE(actions.dispatch(4));
  EXPECT_EQ(log, std::vector<std::string>({"view:1", "frame:2", "application:3"}));
}

TEST(CommandRouting, CommandsNobodyHandlesAreGreyedUnlessAnUpdateSaysOtherwise) {
  std::vector<std::string> log;
  Target frame("frame", log);
  Target view("view", log, &frame);
  bool pictureLoaded = false;
  frame.handle(10);
  view.handle(11);
  view.enableWhen(11, pictureLoaded);
  frame.enableWhen(12, pictureLoaded);  // an update handler alone decides, too

  CommandActions actions(view);
  QAction* handled = actions.action(10);
  QAction* conditional = actions.action(11);
  QAction* orphan = actions.action(12);
  QAction* unknown = actions.action(13);
  // A second action for command 11. It has to follow the same update handler as the menu's action.
  QAction* key = actions.accelerator(11, QKeySequence(QStringLiteral("Ctrl+K")));
  // A handler without an update handler is enough to enable a command. These checks come before
  // any updateAll(), so the actions must get their state when they are created.
  EXPECT_TRUE(handled->isEnabled());
  EXPECT_FALSE(conditional->isEnabled());
  EXPECT_FALSE(key->isEnabled());
  EXPECT_FALSE(orphan->isEnabled());
  EXPECT_FALSE(unknown->isEnabled());

  // Picking a greyed command does nothing, even when the action is stale.
  conditional->setEnabled(true);
  // execute() asks the update handler again and does not rely on the action's state. It also puts
  // the stale action back to grey.
  EXPECT_FALSE(actions.execute(11));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(conditional->isEnabled());

  pictureLoaded = true;
  // Changing the flag alone does not touch the actions; they follow at the next update. Command 12
  // becomes enabled as well, though nothing handles it.
  actions.updateAll();
  EXPECT_TRUE(conditional->isEnabled());
  EXPECT_TRUE(key->isEnabled());
  EXPECT_TRUE(orphan->isEnabled());
  // QAction ignores trigger() while disabled, so this works only because the update enabled the
  // key's action.
  key->trigger();
  EXPECT_EQ(log, std::vector<std::string>({"view:11"}));
}

TEST(FileFilters, PipeSeparatedTextBecomesNamedEntries) {
  // The text is read in pairs of name and patterns, and the closing bars must not add an empty
  // third filter. The name is kept as written, even where it says "*pgm" and the pattern is
  // "*.pgm".
  const std::vector<FileFilter> filters =
      parseFileFilters("Bitmap image (*.bmp)|*.bmp|PGM image (*pgm)|*.pgm||");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "Bitmap image (*.bmp)");
  EXPECT_EQ(filters[1].name, "PGM image (*pgm)");
  EXPECT_EQ(filters[1].patterns, QStringList{"*.pgm"});
  const std::vector<FileFilter> image = parseFileFilters("Image (*.A;*.B)|*.A;*.B|");
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].patterns, QStringList({"*.A", "*.B"}));
}

TEST(QtMessageBox, CarriesTheProgramsNameAndAWarningOnOkOnlyBoxes) {
  // The application name is shared by the whole process, so it is put back at the end for other
  // tests.
  const QString previousName = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(QStringLiteral("Vistamorra"));
  // Copies of what the box showed, taken while it is open, because the checks run after
  // messageBox() has returned.
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
  };
  // Has to be called before messageBox(), which does not return until a button is pressed. The
  // Seen object is written through a reference and must still exist then.
  auto answerWith = [](Seen& seen, QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [&seen, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      seen = {box->windowTitle(), box->text(), box->icon(), int(box->buttons().size())};
      box->button(button)->click();
    });
  };

  QtUserDialogs dialogs;
  Seen okBox;
  answerWith(okBox, QMessageBox::Ok);
  // No icon is asked for here, and the box gets the warning icon; the question below names its
  // icon and keeps it.
  EXPECT_EQ(dialogs.messageBox(QStringLiteral("3 Face Found in 9 ms\n"), kButtonsOk),
            MessageBoxAnswer::Ok);
  EXPECT_EQ(okBox.title, "Vistamorra");
  EXPECT_EQ(okBox.text, "3 Face Found in 9 ms\n");
  EXPECT_EQ(okBox.icon, QMessageBox::Warning);
  EXPECT_EQ(okBox.buttons, 1);

  Seen question;
  answerWith(question, QMessageBox::No);
  EXPECT_EQ(dialogs.messageBox(QStringLiteral("Replace?"), kButtonsYesNo | kIconQuestion),
            MessageBoxAnswer::No);
  EXPECT_EQ(question.icon, QMessageBox::Question);
  EXPECT_EQ(question.buttons, 2);
  QCoreApplication::setApplicationName(previousName);
}

TEST(NativeNames, EveryByteOfANameComesBackAndOnlyUtf8IsReadAsText) {
  struct Case {
    const char* what;
    QByteArray bytes;
    bool undecodable;
    const char16_t* shown;  // how the name reads on screen
  };
  // Each byte that does not decode gives its own U+FFFD, so the three bytes of the encoded
  // surrogate show as three. U+10080 is 0xD800 0xDC80 in UTF-16, and that second half must not be
  // taken for an escaped byte. The literal before "b" is split because b is a hex digit and would
  // extend the escape.
  const Case cases[] = {
      {"ASCII", "plain.jpg", false, u"plain.jpg"},
      {"UTF-8", "caf\xc3\xa9.jpg", false, u"caf\u00e9.jpg"},
      {"Latin-1", "caf\xe9.jpg", true, u"caf\ufffd.jpg"},
      {"a character beyond 16 bits whose second half looks escaped", "\xf0\x90\x82\x80.png", false,
       u"\U00010080.png"},
      {"an encoded surrogate", "\xed\xa0\x80.png", true, u"\ufffd\ufffd\ufffd.png"},
      {"an overlong slash", "a\xc0\xaf" "b", true, u"a\ufffd\ufffdb"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", true, u"\ufffd\ufffd\ufffd\ufffd"},
      {"a sequence cut short at the end", "x\xe2\x82", true, u"x\ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = fileNameFromBytes(c.bytes);
    // The round trip must hold for all of these names, decodable or not, since a file is opened by
    // its bytes.
    EXPECT_EQ(fileNameToBytes(name), c.bytes);
    EXPECT_EQ(hasUndecodableBytes(name), c.undecodable);
    EXPECT_EQ(displayedFileName(name), QString::fromUtf16(c.shown));
  }
  // A real character never stands for a byte.
  EXPECT_EQ(fileNameToBytes(QStringLiteral("\u00e9")), QByteArray("\xc3\xa9"));
}

TEST(RecentFiles, NamesThatAreNotUtf8KeepTheirBytesThroughTheSettings) {
  QTemporaryDir folder;
  QSettings settings(folder.filePath("recent.conf"), QSettings::IniFormat);
  const QString latin1 = fileNameFromBytes("/photos/caf\xe9.jpg");
  const QString utf8 = QStringLiteral("/photos/caf\u00e9.jpg");
  // Room for four names, with the setting for each made by putting its number in place of %1.
  RecentFileList written(QStringLiteral("Recent"), QStringLiteral("File%1"), 4);
  written.Add(utf8);
  // Added last, so it goes to the front: it is read back as item 0, and the UTF-8 name, now
  // second, is stored under File2.
  written.Add(latin1);
  written.WriteList(settings);

  // A separate list, so that what it holds can only have come from the settings.
  RecentFileList read(QStringLiteral("Recent"), QStringLiteral("File%1"), 4);
  read.ReadList(settings);
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(fileNameToBytes(read[0]), QByteArray("/photos/caf\xe9.jpg"));
  EXPECT_EQ(read[1], utf8);
  // The UTF-8 name stays readable text in the file.
  EXPECT_EQ(settings.value("Recent/File2").toString(), utf8);

  QAction first, second;
  // Menu texts number the names from 1 with a mnemonic and use the displayed form, so the odd byte
  // appears as U+FFFD although the list keeps the byte itself.
  read.UpdateMenu({&first, &second}, QStringLiteral("Recent File"));
  EXPECT_EQ(first.text(), QStringLiteral("&1 /photos/caf\ufffd.jpg"));
}
