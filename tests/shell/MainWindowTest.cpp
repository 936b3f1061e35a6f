// The main window as a user first meets it: caption, menus, tool bar, status
// bar, which commands are offered, the About box and Exit.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>

#include <QStatusTipEvent>

#include "AboutDlg.h"
#include "Assert.h"
#include "MainFrame.h"
#include "Resource.h"
#include "ShellFixture.h"
#include "VistamorraApp.h"
#include "VistamorraView.h"

namespace {

// Both the expected tables and the live menus are reduced to this form, so a separator has to look
// the same in both: text "-", id 0 and an empty shortcut.
struct MenuItem {
  QString text;  // "-" for a separator
  unsigned id;
  QString shortcut;
};

// Flattens one level of a menu in display order. Submenus are not followed, so a caller passes the
// submenu itself to check its items. Texts keep their ampersands, which makes the mnemonics part
// of the comparison.
std::vector<MenuItem> itemsOf(QMenu* menu) {
  std::vector<MenuItem> items;
  for (QAction* item : menu->actions()) {
    // Hidden actions are left out, so the result is what a user would see.
    if (!item->isVisible()) continue;
    if (item->isSeparator()) {
      items.push_back({QStringLiteral("-"), 0, QString()});
    } else {
      // PortableText spells a shortcut as "Ctrl+O" on every platform and in every language, where
      // native text would vary.
      items.push_back({item->text(), CommandActions::commandId(item),
                       item->shortcut().toString(QKeySequence::PortableText)});
    }
  }
  return items;
}

// Matches the raw title, ampersand included: "F&ilter" is found, "Filter" is not. An unknown title
// gives nullptr, which expectItems turns into a test failure.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
  for (QAction* popup : bar->actions()) {
    if (popup->text() == title) return popup->menu();
  }
  return nullptr;
}

// An ASSERT here returns from this helper only; the calling test records the failure and goes on
// to its next menu.
void expectItems(QMenu* menu, const std::vector<MenuItem>& expected) {
  ASSERT_NE(menu, nullptr);
  const std::vector<MenuItem> items = itemsOf(menu);
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(items.size(), expected.size()) << menu->title().toStdString();
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, expected[i].text) << menu->title().toStdString() << " item " << i;
    EXPECT_EQ(items[i].id, expected[i].id) << items[i].text.toStdString();
    EXPECT_EQ(items[i].shortcut, expected[i].shortcut) << items[i].text.toStdString();
  }
}

}  // namespace

TEST_F(ShellTest, StartsWelcomingWithOnlyOpenOffered) {
  start();
  EXPECT_EQ(caption(), "Welcome - Vistamorra");
  EXPECT_EQ(statusText(), "Ready");
  EXPECT_TRUE(takeMessages().isEmpty()) << "both cascades were readable";

  EXPECT_TRUE(isEnabled(ID_FILE_OPEN));
  EXPECT_TRUE(isEnabled(ID_APP_ABOUT));
  EXPECT_TRUE(isEnabled(ID_APP_EXIT));
  // These commands need a picture, an undo step or a recent file, and a fresh start has none of
  // them.
  for (unsigned id : {ID_FILE_SAVE, ID_GRAYLIZE_AVERAGE, ID_HISTOGRAMIZE, ID_FINDER_FIRST,
                      ID_FINDER_FIRST + 1, ID_FINDER_MANAGER, ID_EDIT_UNDO, ID_FILE_MRU_FILE1}) {
    EXPECT_FALSE(isEnabled(id)) << id;
  }
  // The tool bar shows the same two commands, in the same state.
  const QList<QAction*> buttons = frame().toolBar()->actions();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(CommandActions::commandId(buttons[0]), ID_FILE_OPEN);
  EXPECT_EQ(CommandActions::commandId(buttons[1]), ID_FILE_SAVE);
  EXPECT_EQ(buttons[0]->toolTip(), "Open");
  EXPECT_EQ(buttons[1]->toolTip(), "Save");
  EXPECT_EQ(buttons[0]->statusTip(), "Open an existing document");
  EXPECT_EQ(buttons[1]->statusTip(), "Save the active document");
  EXPECT_FALSE(buttons[0]->icon().isNull());
}

TEST_F(ShellTest, MenusHoldTheirItemsWithFinderItemsAppendedOnce) {
  start();
  QMenuBar* bar = frame().menuBar();
  QStringList titles;
  for (QAction* popup : bar->actions()) titles << popup->text();
  EXPECT_EQ(titles, QStringList({"&File", "Edit", "F&ilter", "Fin&der", "&Help"}));

  expectItems(menuTitled(bar, "&File"), {{"&Open...", ID_FILE_OPEN, "Ctrl+O"},
                                         {"&Save", ID_FILE_SAVE, "Ctrl+S"},
                                         {"-", 0, ""},
                                         {"Recent File", ID_FILE_MRU_FILE1, ""},
                                         {"-", 0, ""},
                                         {"E&xit", ID_APP_EXIT, ""}});
  expectItems(menuTitled(bar, "Edit"), {{"Undo", ID_EDIT_UNDO, ""}});
  QMenu* filter = menuTitled(bar, "F&ilter");
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(filter->actions().value(0)->menu(), nullptr);
  EXPECT_EQ(filter->actions()[0]->text(), "Graylize");
  expectItems(filter->actions()[0]->menu(), {{"Average", ID_GRAYLIZE_AVERAGE, ""}});
  EXPECT_EQ(filter->actions().value(1)->text(), "Histogramize");
  expectItems(menuTitled(bar, "&Help"), {{"&About Vistamorra...", ID_APP_ABOUT, ""}});

  const std::vector<MenuItem> finderItems = {{"Finder Manager", ID_FINDER_MANAGER, ""},
                                             {"-", 0, ""},
                                             {"Accept_All", ID_FINDER_FIRST, ""},
                                             {"Reject_All", ID_FINDER_FIRST + 1, ""}};
  expectItems(menuTitled(bar, "Fin&der"), finderItems);
  // Runs the view's initial update a second time. Appending without a check would list the finders
  // twice, giving six items where four are expected.
  view().OnInitialUpdate();
  expectItems(menuTitled(bar, "Fin&der"), finderItems);
}

TEST_F(ShellTest, OpeningAMenuGreysWhatCannotRunNow) {
  start();
  QMenu* finder = menuTitled(frame().menuBar(), "Fin&der");
  ASSERT_NE(finder, nullptr);
  // Put the picture in place behind the program's back: only the menu's
  // own refresh can then tell that the finders may run.
  view().picture() = makePicture(8, 8, 24, 200);
  // Reads the action directly. The fixture's isEnabled() would run the event loop first and so
  // bring the state up to date before the menu gets its chance.
  EXPECT_FALSE(action(ID_FINDER_FIRST)->isEnabled());
  // popup() returns at once, unlike exec(), so the states can be read while the menu is still
  // open.
  finder->popup(QPoint(0, 0));
  EXPECT_TRUE(action(ID_FINDER_FIRST)->isEnabled());
  EXPECT_TRUE(action(ID_FINDER_FIRST + 1)->isEnabled());
  EXPECT_FALSE(action(ID_FINDER_MANAGER)->isEnabled());
  finder->hide();
}

// Greyed keys and refused commands are checked separately, because execute() can be called without
// going through an action's shortcut.
TEST_F(ShellTest, AcceleratorsOfUnhandledCommandsAreGreyedAndPickingThemDoesNothing) {
  start();
  const QList<QAction*> keys(frame().commands().accelerators().begin(),
                             frame().commands().accelerators().end());
  QStringList shortcuts;
  for (QAction* key : keys) {
    shortcuts << key->shortcut().toString(QKeySequence::PortableText);
    EXPECT_FALSE(key->isEnabled()) << shortcuts.last().toStdString();
  }
  EXPECT_EQ(shortcuts, QStringList({"Ctrl+Z", "Alt+Backspace", "Ctrl+X", "Shift+Del", "Ctrl+C",
                                    "Ctrl+Ins", "Ctrl+V", "Shift+Ins", "F6", "Shift+F6"}));
  for (unsigned id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE,
                      ID_PREV_PANE}) {
    // execute() returns false when the command is not carried out.
    EXPECT_FALSE(frame().commands().execute(id)) << id;
  }
  // Save with no picture is refused before its dialog would open.
  EXPECT_FALSE(frame().commands().execute(ID_FILE_SAVE));
  EXPECT_TRUE(dialogs->saveRequests().empty());
}

TEST_F(ShellTest, CtrlOOpensTheOpenDialogAndCtrlSIsIgnoredWithoutPicture) {
  start();
  // Window shortcuts fire only in the active window, so the key clicks below depend on this call.
  QApplication::setActiveWindow(&frame());
  // Ctrl+S goes first, while there is no picture; an empty request list then shows that the key
  // press stopped before any dialog.
  QTest::keyClick(&frame(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(dialogs->saveRequests().empty());
  // No answer is queued for this dialog, so it counts as cancelled and only the request is
  // recorded.
  QTest::keyClick(&frame(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(dialogs->openRequests().size(), 1u);
  EXPECT_EQ(dialogs->openRequests()[0].filters.size(), 3u);
}

TEST_F(ShellTest, StatusPaneShowsPromptsAndReturnsToReady) {
  start();
  // showStatusText() sends the window the same status tip event that hovering over the menu item
  // would.
  action(ID_FILE_OPEN)->showStatusText(&frame());
  EXPECT_EQ(statusText(), "Open an existing document");
  // An empty tip is what Qt sends when the pointer leaves an item; the pane must then fall back to
  // "Ready" instead of going blank.
  QStatusTipEvent leave{QString()};
  QApplication::sendEvent(&frame(), &leave);
  EXPECT_EQ(statusText(), "Ready");
}

TEST_F(ShellTest, AboutBoxShowsNameAndVersion) {
  start();
  QString title, text, button;
  // The timer has to be set before the command runs: the modal box keeps execute() from returning,
  // and the callback fires inside the box's own event loop. Clicking the button there is what lets
  // execute() return, after which the captured strings are checked.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    // Labels without text are skipped, so the one that carries the version line supplies the text.
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) text = label->text();
    }
    auto* ok = box->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    button = ok->text();
    ok->click();
  });
  EXPECT_TRUE(frame().commands().execute(ID_APP_ABOUT));
  EXPECT_EQ(title, "About Vistamorra");
  EXPECT_EQ(text, "Vistamorra, Version 1.1");
  EXPECT_EQ(button, "OK");
}

TEST_F(ShellTest, ExitClosesTheWindowWithoutAskingEvenAfterChanges) {
  start();
  view().picture() = makePicture(4, 4, 24, 90);
  // Graylizing changes the picture without saving it, so the exit that follows happens with
  // unsaved work.
  EXPECT_TRUE(frame().commands().execute(ID_GRAYLIZE_AVERAGE));
  EXPECT_TRUE(frame().isVisible());
  EXPECT_TRUE(frame().commands().execute(ID_APP_EXIT));
  EXPECT_FALSE(frame().isVisible());
  EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ShellTest, UnreadableCascadeIsNamedOnceAndItsFinderStillReports) {
  // Must come before start(), which builds the finders from these files. The null second text
  // leaves plugin/HaarDAB_MIT.xml missing.
  useCascades(kAcceptEveryWindow, nullptr);
  start();
  const QStringList messages = takeMessages();
  // Exactly two messages: one from the assertion, one naming the file. The size is asserted first
  // because both are indexed below.
  ASSERT_EQ(messages.size(), 2) << messages.join("|").toStdString();
  // The kernel's own assertion comes first, while the finders are built.
  EXPECT_TRUE(messages[0].contains("!fin.fail()")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("src/Detector")) << messages[0].toStdString();
  EXPECT_TRUE(messages[1].contains("plugin/HaarDAB_MIT.xml")) << messages[1].toStdString();
  // The readable cascade must not be blamed along with the missing one.
  EXPECT_FALSE(messages[1].contains("HaarDAB_Cascade_MIT")) << messages[1].toStdString();

  ASSERT_NE(action(ID_FINDER_FIRST + 1), nullptr);
  view().picture() = makePicture(6, 6, 24, 255);
  // The command of the unreadable cascade still runs and reports a result, with zero faces as its
  // count.
  EXPECT_TRUE(frame().commands().execute(ID_FINDER_FIRST + 1));
  EXPECT_TRUE(statusText().startsWith("0 Face Found in ")) << statusText().toStdString();
}

TEST_F(ShellTest, FailedAssertionLetsTheUserGoOnOrEnd) {
  start();
  MOLBRIC::reportAssertFailure("x > 0", "src/Somewhere", 42);
  const QStringList messages = takeMessages();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("x > 0"));
  EXPECT_TRUE(messages[0].contains("src/Somewhere"));
  EXPECT_TRUE(messages[0].contains("42"));
  // The process is still here: the unanswered question meant "go on". The
  // other answer ends the process at once, which a death test shows.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The Yes answer is queued inside the statement, so it exists in the child alone and the
  // parent's dialogs keep no leftover answer.
  EXPECT_EXIT(
      {
        dialogs->answerNextMessage(MessageBoxAnswer::Yes);
        MOLBRIC::reportAssertFailure("x > 0", "src/Somewhere", 42);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
}
