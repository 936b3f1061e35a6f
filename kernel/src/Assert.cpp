#include "Assert.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace MOLBRIC {

namespace {

void writeToStandardError(const char* expression, const char* source, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, source, line);
}

AssertHandler currentHandler = writeToStandardError;

}  // namespace

AssertHandler setAssertHandler(AssertHandler handler) {
  AssertHandler previous = currentHandler;
  currentHandler = handler ? handler : writeToStandardError;
  return previous;
}

void reportAssertFailure(const char* expression, const char* source, int line) {
  currentHandler(expression, source, line);
}

const char* assertSourceName(const char* path) {
  const char* best = path;
  for (const char* marker : {"/inc/", "/src/"}) {
    const char* found = std::strstr(path, marker);
    if (found && found + 1 > best) best = found + 1;
  }
  return best;
}

}  // namespace MOLBRIC
