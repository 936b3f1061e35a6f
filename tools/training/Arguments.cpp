#include "Arguments.h"

#include <cstdlib>
#include <iterator>
#include <utility>

namespace training {

Arguments::Arguments(int argc, char** argv, const std::set<std::string>& switches) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) != 0) {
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
  return std::prev(range.second)->second;
}

std::vector<std::string> Arguments::all(const std::string& name) const {
  std::vector<std::string> out;
  auto range = values.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

double Arguments::number(const std::string& name, double fallback) const {
  const std::string text = get(name);
  return text.empty() ? fallback : std::atof(text.c_str());
}

std::string Arguments::unknown(const std::set<std::string>& known) const {
  for (const auto& entry : values)
    if (!known.count(entry.first)) return "--" + entry.first;
  return "";
}

}  // namespace training
