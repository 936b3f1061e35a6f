#ifndef VISTAMORRA_TRAINING_DATASET_H
#define VISTAMORRA_TRAINING_DATASET_H

#include <memory>
#include <string>
#include <vector>

#include "Imagerie.h"

namespace training {

// A face box in picture pixels, top-left origin.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct LabelledPicture {
  std::string path;  // resolved against the list's root
  std::vector<Box> faces;
};

// Lines "path N x y w h ..." ('#' starts a comment line); a path that is not
// absolute is taken relative to root. False with the line that is wrong.
bool parseFaceList(const std::string& text, const std::string& root,
                   std::vector<LabelledPicture>& pictures, std::string& why);
bool readFaceList(const std::string& path, const std::string& root,
                  std::vector<LabelledPicture>& pictures, std::string& why);
// One picture path per line, no boxes (face-free pictures); '#' starts a
// comment line. A line of more than one word is refused, with its number.
bool parsePictureList(const std::string& text, const std::string& root,
                      std::vector<LabelledPicture>& pictures, std::string& why);
bool readPictureList(const std::string& path, const std::string& root,
                     std::vector<LabelledPicture>& pictures, std::string& why);

// A path as a list written for root holds it: relative to root when it lies
// inside root, else as given (a list's reader takes absolute paths too).
std::string listPath(const std::string& path, const std::string& root);
// A path as the list named it: a path read relative to root (root/PATH)
// back to PATH, any other as it is; the exact inverse of the readers'
// resolving, so a tool's output names each picture as its input list did.
std::string listedPath(const std::string& resolved, const std::string& root);

// Every list named by --faces (with boxes) and --negatives (without), in
// that order, with paths relative to --root.
class Arguments;
bool readListedPictures(const Arguments& args, std::vector<LabelledPicture>& pictures, std::string& why);

// The finder's road from a picture file to a grey image: decode, grey
// values, histogram equalisation, integral tables.
std::unique_ptr<MOLBRIC::GreyImagerie> loadGreyImage(const std::string& path, std::string& why);

}  // namespace training

#endif
