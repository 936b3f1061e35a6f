/*
 * Hands out output names that mirror the pictures' paths and moves finished copies to them. claim
 * works on path text alone and records who owns a name; moveIntoPlace later touches the disk and
 * records which names were really filled. One mutex guards these records and the set of input
 * files, so threads can share the object.
 */
#include "OutputNames.h"

#include <sys/stat.h>

#include <filesystem>

#include "NewFiles.h"
#include "vistamorra/cli/Options.h"

namespace fs = std::filesystem;

namespace {

// The picture's path as it is mirrored below an output folder.
fs::path mirroredPath(const std::string& picture, const fs::path& currentFolder) {
  // An absolute picture path replaces currentFolder in the join, so both kinds of path come out
  // absolute.
  const fs::path absolute = (currentFolder / fs::path(picture)).lexically_normal();
  const fs::path relative = absolute.lexically_relative(currentFolder);
  // From /w, "../data/x.jpg" is /data/x.jpg, whose relative form starts with ".."; keeping that
  // would climb out of the output folder, so "data/x.jpg" is used.
  const bool below = !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
  return below ? relative : absolute.relative_path();
}

}  // namespace

OutputNames::OutputNames(std::string format) : format(std::move(format)) {
  std::error_code error;
  currentFolder = fs::current_path(error).string();
  if (error) currentFolder = "/";
}

std::string OutputNames::claim(const std::string& folder, const std::string& picture, const std::string& suffix) {
  const fs::path mirrored = mirroredPath(picture, currentFolder);
  std::string extension = mirrored.extension().string();
  std::string stem = (mirrored.parent_path() / mirrored.stem()).string();
  if (!format.empty()) {
    extension = "." + format;
  } else if (extension.empty() || !isWritableFormat(extension.substr(1))) {
    // The odd extension stays in the name: "scan.v2" becomes "scan.v2.png".
    stem += extension;
    extension = ".png";
  }
  // Normalised, so "x.jpg" and "./x.jpg" count as one picture and get the same name back.
  const std::string owner = (fs::path(currentFolder) / picture).lexically_normal().string();
  const std::string base = (fs::path(folder) / stem).lexically_normal().string() + suffix;

  std::lock_guard<std::mutex> lock(mutex);
  for (int number = 1;; ++number) {
    const std::string name = base + (number > 1 ? "-" + std::to_string(number) : "") + extension;
    // emplace leaves an existing entry alone and returns it, so one lookup both claims a free name
    // and shows the owner of a taken one.
    const auto taken = owners.emplace(name, owner);
    if (taken.second || taken.first->second == owner) return name;
  }
}

void OutputNames::addInput(const FileIdentity& file) {
  std::lock_guard<std::mutex> lock(mutex);
  inputs.insert(file);
}

bool OutputNames::isInput(const FileIdentity& file) const {
  std::lock_guard<std::mutex> lock(mutex);
  return inputs.count(file) > 0;
}

int OutputNames::moveIntoPlace(const std::string& temporary, const std::string& name, bool replaceAnything) {
  // Held across the move, so that a name counts as made the moment its
  // copy is there.
  std::lock_guard<std::mutex> lock(mutex);
  const bool replace = replaceAnything || made.count(name) > 0;
  const int failure = replace ? moveReplacing(temporary, name) : moveWithoutReplacing(temporary, name);
  if (failure == 0) made.insert(name);
  return failure;
}

bool identityOf(const std::string& path, FileIdentity& file) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  // stat follows links, so a link has the identity of the file it leads to.
  file = {status.st_dev, status.st_ino};
  return true;
}
