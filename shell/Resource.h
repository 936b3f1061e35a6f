#ifndef VISTAMORRA_RESOURCE_H
#define VISTAMORRA_RESOURCE_H

// Command numbers. Menu items, tool-bar buttons and accelerators name their
// command by these numbers, and the command targets handle them.

constexpr unsigned ID_GRAYLIZE_AVERAGE = 32774;
constexpr unsigned ID_FINDER_MANAGER = 32778;  // "Finder Manager": only marks the Finder popup
constexpr unsigned ID_HISTOGRAMIZE = 32781;
constexpr unsigned ID_PIXELATE_FACES = 32782;
constexpr unsigned ID_FINDER_FIRST = 33000;    // finder i of the list is ID_FINDER_FIRST + i

constexpr unsigned ID_FILE_OPEN = 57601;
constexpr unsigned ID_FILE_SAVE = 57603;
constexpr unsigned ID_FILE_MRU_FILE1 = 57616;  // recent-file entries, one number per place
constexpr unsigned ID_EDIT_COPY = 57634;
constexpr unsigned ID_EDIT_CUT = 57635;
constexpr unsigned ID_EDIT_PASTE = 57637;
constexpr unsigned ID_EDIT_UNDO = 57643;
constexpr unsigned ID_APP_ABOUT = 57664;
constexpr unsigned ID_APP_EXIT = 57665;
constexpr unsigned ID_NEXT_PANE = 57680;
constexpr unsigned ID_PREV_PANE = 57681;

// Places in the recent-file list.
constexpr int kRecentFileCount = 4;

// The largest picture, as width x height, on which the finders, Save and the
// filters are offered.
constexpr long long MAX_PICTURE_PIXELS = 1024 * 1024;

#endif
