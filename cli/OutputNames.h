#ifndef VISTAMORRA_CLI_OUTPUTNAMES_H
#define VISTAMORRA_CLI_OUTPUTNAMES_H

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "PathSource.h"

// Names for the files a run writes (marked or anonymised copies, cropped
// faces), chosen so that no two pictures share one and no picture is ever
// written over.
//
// A copy mirrors the picture's path from the current folder below the
// output folder: photos/a/x.jpg becomes DIR/photos/a/x.jpg. A picture
// outside the current folder is mirrored by its absolute path without the
// leading slash: /data/x.jpg becomes DIR/data/x.jpg. Paths are taken
// lexically (a/../b/x.jpg is b/x.jpg). The extension becomes the --format
// one when given, else stays when a picture can be written in it, else .png
// is added. When a name is already taken in this run by another picture (two
// paths that mirror alike, or x.jpg and x.png under --format png), "-2",
// "-3", ... goes before the extension: names are handed out in input order,
// so the same list always gives the same names.
class OutputNames {
 public:
  explicit OutputNames(std::string format);

  // The name of picture's copy below folder; suffix goes before the
  // extension ("-face1"). Safe to call from several threads; callers ask in
  // input order for repeatable names.
  std::string claim(const std::string& folder, const std::string& picture, const std::string& suffix = "");

  // Pictures of this run are never written over.
  void addInput(const FileIdentity& file);
  bool isInput(const FileIdentity& file) const;

  // Puts a written copy in place under its name: a file there is replaced
  // only when this run made it (the same picture named twice) or
  // replaceAnything says so. 0, or an errno value (EEXIST: refused).
  int moveIntoPlace(const std::string& temporary, const std::string& name, bool replaceAnything);

 private:
  std::string format;
  std::string currentFolder;
  mutable std::mutex mutex;
  std::map<std::string, std::string> owners;  // name -> the picture it was given to
  std::set<FileIdentity> inputs;
  std::set<std::string> made;  // names this run has put copies under
};

// The file at path, if there is one.
bool identityOf(const std::string& path, FileIdentity& file);

#endif
