#ifndef VISTAMORRA_TRAINING_ARGUMENTS_H
#define VISTAMORRA_TRAINING_ARGUMENTS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace training {

// "--name value" options, "--flag" switches and plain operands. Options may
// repeat; the last value wins for single-valued reads.
class Arguments {
 public:
  Arguments(int argc, char** argv, const std::set<std::string>& switches);
  bool has(const std::string& name) const { return values.count(name) > 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> all(const std::string& name) const;
  double number(const std::string& name, double fallback) const;
  const std::vector<std::string>& operands() const { return plain; }
  // Empty when every option was known, else the first unknown one.
  std::string unknown(const std::set<std::string>& known) const;

 private:
  std::multimap<std::string, std::string> values;
  std::vector<std::string> plain;
};

}  // namespace training

#endif
