#ifndef VISTAMORRA_CLI_RECORDS_H
#define VISTAMORRA_CLI_RECORDS_H

#include <string>
#include <vector>

#include "vistamorra/finder/Finder.h"

// What one finder gave on one picture, or why it could not search it.
struct FinderResult {
  std::string finder;  // empty when the picture itself failed
  std::vector<Face> faces;
  long long ms = 0;
  std::string error;  // non-empty: a failure
};

// What standard output says about one picture: one record per finder, or
// one failure record, and a failure record for each copy that could not be
// written.
//
// Text records are four tab-separated fields, the path last:
//   1 face<TAB>20,15,20,20<TAB>Edge_Cascade<TAB>photos/a.jpg
//   2 faces<TAB>20,15,20,20 90,15,22,22<TAB>Edge_Cascade<TAB>photos/b.jpg
//   failed<TAB>REASON<TAB>FINDER-OR-EMPTY<TAB>photos/c.jpg
// each ended by a newline, the path with backslash, tab, newline and the
// other control bytes written as \\, \t, \n, \r or \xHH; with -0 each ends
// in NUL and the path is written as it is.
//
// JSON records are one object a line, always valid UTF-8: "path" is the
// path with each byte that is not UTF-8 replaced by U+FFFD, and then
// "path_base64" holds the path's exact bytes.
struct PictureRecord {
  std::string path;
  int width = 0;
  int height = 0;
  std::vector<FinderResult> results;
};

std::string textRecords(const PictureRecord& record, bool nullEnded);

// Backslash, tab, newline and the other control bytes as the text records
// write them in a path: \\, \t, \n, \r, \xHH.
std::string escapedPath(const std::string& path);

// One line for standard error, "vistamorra-find: " and the text with its
// control bytes escaped as in a path, so a message is always one line.
std::string messageLine(const std::string& text);

// Text that the finders' loading wrote as "vistamorra-find: ..." lines, each
// message made one line again (a newline inside a file name is escaped).
std::string escapedMessages(const std::string& written);
std::string jsonRecords(const PictureRecord& record);

// A string as a JSON string literal: quotes and control characters escaped,
// bytes that are not UTF-8 replaced by U+FFFD.
std::string jsonString(const std::string& text);
bool isValidUtf8(const std::string& text);
std::string base64(const std::string& bytes);

#endif
