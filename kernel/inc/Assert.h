#ifndef MOLBRIC_ASSERT_H
#define MOLBRIC_ASSERT_H

// Assertions stay active in every build. A failed one is reported to a
// replaceable handler with the expression, the source and the line; the
// handler decides whether the program ends or goes on, so every caller must
// be ready to go on after a report.

namespace MOLBRIC {

using AssertHandler = void (*)(const char* expression, const char* source, int line);

// Installs a handler and returns the one it replaces. Null restores the
// default, which writes the report to standard error and goes on.
AssertHandler setAssertHandler(AssertHandler handler);

void reportAssertFailure(const char* expression, const char* source, int line);

// Shortens a compiler path to the part from "inc/" or "src/" on, so that a
// report names "src/Detector.cpp" whatever folder the build ran in.
const char* assertSourceName(const char* path);

}  // namespace MOLBRIC

#define MOLBRIC_ASSERT(expression)                                                   \
  ((expression) ? static_cast<void>(0)                                             \
                : ::MOLBRIC::reportAssertFailure(#expression,                      \
                                                 ::MOLBRIC::assertSourceName(__FILE__), \
                                                 __LINE__))

#endif
