/*
 * Turns the command line into named values and plain operands, and checks input files before a
 * tool reads them. The parser accepts any name, so a tool calls unknown with its own list before
 * it trusts the values. Repeated options are all kept in order: all returns each of them, while
 * get and number use the last.
 */
#include "vistamorra/training/Arguments.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "Assert.h"

namespace training {

// A word that is not a switch takes the next word as its value, even one that starts with "--". As
// the last word it gets an empty value, which has still reports as present.
Arguments::Arguments(int argc, char** argv, const std::set<std::string>& switches) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      values.emplace("help", "");
    } else if (word.rfind("--", 0) != 0) {
      plain.push_back(word);
    } else if (switches.count(word.substr(2)) || i + 1 >= argc) {
      values.emplace(word.substr(2), "");
    } else {
      values.emplace(word.substr(2), argv[++i]);
    }
  }
}

std::string Arguments::get(const std::string& name, const std::string& fallback) const {
  auto range = values.equal_range(name);
  if (range.first == range.second) return fallback;
  // A multimap keeps equal keys in the order they were inserted, so the entry before the end of
  // the range is the last one typed.
  return std::prev(range.second)->second;
}

std::vector<std::string> Arguments::all(const std::string& name) const {
  std::vector<std::string> out;
  auto range = values.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

// Missing and empty values give the fallback, but text that is not a number gives 0, as atof does.
double Arguments::number(const std::string& name, double fallback) const {
  const std::string text = get(name);
  return text.empty() ? fallback : std::atof(text.c_str());
}

std::string Arguments::unknown(const std::set<std::string>& known) const {
  for (const auto& entry : values)
    if (!known.count(entry.first) && entry.first != "help") return "--" + entry.first;
  return "";
}

std::string inputFileProblem(const std::string& path, long long maxBytes) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return path + ": cannot be opened: " + std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return path + ": cannot be read: not a regular file";
  // The shift rounds down to whole MB, so a file one byte over a 64 MB limit is reported as 64 MB.
  if (status.st_size > maxBytes)
    return path + ": is " + std::to_string(status.st_size >> 20) + " MB; a file of more than " +
           std::to_string(maxBytes >> 20) + " MB is not read here";
  return "";
}

std::string inputProblem(const Arguments& args, const std::vector<std::pair<std::string, long long>>& options) {
  for (const auto& [name, maxBytes] : options)
    for (const std::string& path : args.all(name)) {
      const std::string problem = inputFileProblem(path, maxBytes);
      if (!problem.empty()) return problem;
    }
  return "";
}

// With --root /d, "a.npy" becomes "/d/a.npy"; an absolute path stays as it is.
std::string lfwPath(const Arguments& args) {
  const std::string path = args.get("lfw");
  const std::string root = args.get("root");
  return !root.empty() && !path.empty() && path[0] != '/' ? root + "/" + path : path;
}

int printHelp(const char* help) {
  std::fputs(help, stdout);
  return 0;
}

namespace {
void ignoreCheck(const char*, const char*, int) {}
}  // namespace

// Failed kernel checks are ignored while this object lives. The destructor puts the earlier
// handler back, so nested objects must end in reverse order.
QuietKernelChecks::QuietKernelChecks() : previous(MOLBRIC::setAssertHandler(&ignoreCheck)) {}
QuietKernelChecks::~QuietKernelChecks() { MOLBRIC::setAssertHandler(previous); }

}  // namespace training
