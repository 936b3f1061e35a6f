#ifndef VISTAMORRA_TRAINING_ARGUMENTS_H
#define VISTAMORRA_TRAINING_ARGUMENTS_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace training {

// "--name value" options, "--flag" switches and plain operands. Options may
// repeat; the last value wins for single-valued reads. "--help" and "-h" are
// the switch "help" in every tool.
class Arguments {
 public:
  Arguments(int argc, char** argv, const std::set<std::string>& switches);
  bool has(const std::string& name) const { return values.count(name) > 0; }
  bool wantsHelp() const { return has("help"); }
  std::string get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> all(const std::string& name) const;
  double number(const std::string& name, double fallback) const;
  const std::vector<std::string>& operands() const { return plain; }
  // Empty when every option was known (and "help" always is), else the
  // first unknown one.
  std::string unknown(const std::set<std::string>& known) const;

 private:
  std::multimap<std::string, std::string> values;
  std::vector<std::string> plain;
};

// Files the tools read are held to the rules of vistamorra-find: regular
// files only (a FIFO, a device or /dev/zero is refused before it is
// opened), and no larger than any real file of the kind.
constexpr long long kMaxCascadeFileBytes = 64LL << 20;  // ours or OpenCV's XML
constexpr long long kMaxListFileBytes = 64LL << 20;     // face and picture lists
constexpr long long kMaxArrayFileBytes = 4LL << 30;     // .npy face crops

// Why path cannot be read as an input of at most maxBytes ("PATH: is not a
// regular file", "PATH: is 70 MB; ... of more than 64 MB is not read");
// empty when it can.
std::string inputFileProblem(const std::string& path, long long maxBytes);

// The first problem among the files that these options name, each with its
// limit; empty when there is none.
std::string inputProblem(const Arguments& args, const std::vector<std::pair<std::string, long long>>& options);

// The --lfw face crops' file: a relative path is taken from --root when it
// is given, as the face lists' pictures are.
std::string lfwPath(const Arguments& args);

// Prints a tool's help on standard output; the status for --help (0).
int printHelp(const char* help);

// While it lives, the kernel's own checks stay quiet: a cascade file that
// fails them is reported once, in the reader's words, by the caller.
class QuietKernelChecks {
 public:
  QuietKernelChecks();
  ~QuietKernelChecks();
  QuietKernelChecks(const QuietKernelChecks&) = delete;
  QuietKernelChecks& operator=(const QuietKernelChecks&) = delete;

 private:
  void (*previous)(const char*, const char*, int);
};

}  // namespace training

#endif
