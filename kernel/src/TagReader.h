#ifndef MOLBRIC_TAGREADER_H
#define MOLBRIC_TAGREADER_H

// Word-level helpers shared by the cascade readers and writers.

#include <istream>
#include <ostream>
#include <string>

namespace MOLBRIC {

// A tag is recognised when a word contains its text anywhere.
inline bool contains(const std::string& word, const char* tag) {
  return word.find(tag) != std::string::npos;
}

// Reads and drops the word after a value: its closing tag, never tested.
inline void skipWord(std::istream& in) {
  std::string closing;
  in >> closing;
}

// The end test comes after a word has been handled, so an end word that is
// the last thing in the file still closes its element.
inline bool endOfInput(std::istream& in) { return in.fail() || in.eof(); }

inline void writeIndent(std::ostream& out, int indent) {
  for (int i = 0; i < indent; ++i) out << '\t';
}

}  // namespace MOLBRIC

#endif
