// Writes one face list per kind of face tagged by eye (tools/dev-kind-tags.txt)
// from the labelled development lists, so that each kind a finder misses is
// measured on its own.
//
// vistamorra-kind-lists --tags FILE --faces LIST... --out-prefix PREFIX [--root DIR]
//
// Writes PREFIXKIND.txt for every kind (a list may hold no picture) and
// prints the count of pictures and faces of each.

#include <cstdio>
#include <fstream>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/KindTags.h"

namespace {

const std::set<std::string> kKinds = {"dark-skin", "sunglasses", "cap", "old-photo"};

const char* const kHelp =
    "usage: vistamorra-kind-lists --tags FILE --faces LIST... --out-prefix PREFIX [--root DIR]\n"
    "\n"
    "Writes PREFIXKIND.txt, a face list of the pictures tagged KIND in the tag\n"
    "file, for each kind: dark-skin, sunglasses, cap, old-photo. The tag file\n"
    "starts with \"vistamorra-kind-tags 1\", then one \"PICTURE KIND\" a line\n"
    "(paths as in the face lists); every malformed line and every tag of a\n"
    "picture no face list holds is an error naming file and line.\n"
    "\n"
    "  --tags FILE          the kind-tag file\n"
    "  --faces LIST         labelled face lists the tagged pictures come from (may repeat)\n"
    "  --out-prefix PREFIX  where the lists go (PREFIX may hold a folder)\n"
    "  --root DIR           folder the lists' and tags' paths are relative to\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when every list was written, 1 on bad input, 2 on a usage\n"
    "error.\n";

bool writeList(const std::string& path, const std::string& kind, const std::vector<training::LabelledPicture>& pictures,
               const std::string& root) {
  std::ofstream out(path);
  out << "# faces of kind " << kind << ", tagged by eye on labelled development photos\n";
  for (const training::LabelledPicture& p : pictures) {
    out << training::listedPath(p.path, root) << ' ' << p.faces.size();
    for (const training::Box& b : p.faces) out << ' ' << b.x << ' ' << b.y << ' ' << b.width << ' ' << b.height;
    out << '\n';
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"tags", "faces", "out-prefix", "root"});
  if (!unknown.empty() || !args.operands().empty() || !args.has("tags") || !args.has("faces") ||
      !args.has("out-prefix")) {
    std::fprintf(stderr, "usage: %s --tags FILE --faces LIST... --out-prefix PREFIX [--root DIR]\n", argv[0]);
    return 2;
  }
  const std::string problem = training::inputProblem(
      args, {{"tags", training::kMaxListFileBytes}, {"faces", training::kMaxListFileBytes}});
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    return 1;
  }
  const std::string root = args.get("root");
  std::vector<training::LabelledPicture> labelled;
  std::vector<training::KindTag> tags;
  std::map<std::string, std::vector<training::LabelledPicture>> byKind;
  std::string why;
  bool ok = true;
  for (const std::string& list : args.all("faces")) ok = ok && training::readFaceList(list, root, labelled, why);
  ok = ok && training::readKindTags(args.get("tags"), root, kKinds, tags, why) &&
       training::picturesByKind(tags, args.get("tags"), labelled, kKinds, byKind, why);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  for (const auto& [kind, pictures] : byKind) {
    const std::string path = args.get("out-prefix") + kind + ".txt";
    if (!writeList(path, kind, pictures, root)) {
      std::fprintf(stderr, "%s: %s: cannot be written\n", argv[0], path.c_str());
      return 1;
    }
    size_t faces = 0;
    for (const training::LabelledPicture& p : pictures) faces += p.faces.size();
    std::printf("%s: %zu pictures, %zu faces\n", kind.c_str(), pictures.size(), faces);
  }
  return 0;
}
