// Cuts a picture that is a grid of photos (a gallery screenshot, a contact
// sheet) into one picture per cell, so that each cell's photo can be
// labelled and tagged on its own. Columns split the picture's width evenly;
// rows are given as pixel spans, since galleries put captions between them.
// A gallery's cells are tight crops; --pad sets each on a plain grey margin
// so that a detector sees a face inside a picture, not a picture that is all
// face.
//
// vistamorra-cut-tiles PICTURE --columns N --rows Y0-Y1[,Y0-Y1...] --out DIR
//                      [--inset PX] [--pad PX] [--root DIR]
//
// Writes DIR/STEM-rR-cC.png and prints one path a line (relative to --root
// when DIR lies inside it), a picture list.

#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

const char* const kHelp =
    "usage: vistamorra-cut-tiles PICTURE --columns N --rows Y0-Y1[,Y0-Y1...] --out DIR [options]\n"
    "\n"
    "Cuts a grid of photos into one picture per cell: N columns of equal width,\n"
    "rows at the given pixel spans (first row Y0 to last row Y1, exclusive).\n"
    "Writes DIR/STEM-rR-cC.png and prints their paths, one a line.\n"
    "\n"
    "  --columns N      cells across the picture's width\n"
    "  --rows SPANS     comma-separated Y0-Y1 pixel spans, one per row\n"
    "  --out DIR        folder the cells are written into\n"
    "  --inset PX       pixels left off each side of a cell (default 2)\n"
    "  --pad PX         grey margin added around each cell (default 0)\n"
    "  --root DIR       print paths relative to DIR when the cells lie inside it\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 when every cell was written, 1 on bad input, 2 on a usage\n"
    "error.\n";

struct Span {
  int from = 0, to = 0;
};

bool parseSpans(const std::string& text, std::vector<Span>& spans) {
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    Span span;
    char dash = 0;
    std::istringstream words(item);
    if (!(words >> span.from >> dash >> span.to) || dash != '-' || !(words >> std::ws).eof() || span.from < 0 ||
        span.to <= span.from)
      return false;
    spans.push_back(span);
  }
  return !spans.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"columns", "rows", "out", "inset", "pad", "root"});
  std::vector<Span> rows;
  const int columns = static_cast<int>(args.number("columns", 0));
  const int inset = static_cast<int>(args.number("inset", 2));
  const int pad = static_cast<int>(args.number("pad", 0));
  if (!unknown.empty() || args.operands().size() != 1 || !args.has("out") || columns < 1 || inset < 0 || pad < 0 ||
      !parseSpans(args.get("rows"), rows)) {
    std::fprintf(stderr,
                 "usage: %s PICTURE --columns N --rows Y0-Y1[,Y0-Y1...] --out DIR [--inset PX] [--pad PX] [--root DIR]\n",
                 argv[0]);
    return 2;
  }
  const std::string picturePath = args.operands()[0];
  const cv::Mat picture = cv::imread(picturePath, cv::IMREAD_COLOR);
  if (picture.empty()) {
    std::fprintf(stderr, "%s: %s: cannot be read\n", argv[0], picturePath.c_str());
    return 1;
  }
  const int cellWidth = picture.cols / columns;
  for (const Span& row : rows) {
    if (row.to > picture.rows || row.to - row.from <= 2 * inset || cellWidth <= 2 * inset) {
      std::fprintf(stderr, "%s: %s: row %d-%d does not fit the %d x %d picture in cells of %d pixels\n", argv[0],
                   picturePath.c_str(), row.from, row.to, picture.cols, picture.rows, cellWidth);
      return 1;
    }
  }
  const std::string out = args.get("out");
  std::filesystem::create_directories(out);
  const std::string stem = std::filesystem::path(picturePath).stem().string();
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < columns; ++c) {
      const int left = c * picture.cols / columns;
      const int right = (c + 1) * picture.cols / columns;
      const cv::Rect cell(left + inset, rows[r].from + inset, right - left - 2 * inset,
                          rows[r].to - rows[r].from - 2 * inset);
      const std::string path = out + "/" + stem + "-r" + std::to_string(r + 1) + "-c" + std::to_string(c + 1) + ".png";
      cv::Mat padded;
      // Isolated: the margin is plain grey, not the neighbouring cells.
      cv::copyMakeBorder(picture(cell), padded, pad, pad, pad, pad, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
                         cv::Scalar(128, 128, 128));
      if (!cv::imwrite(path, padded)) {
        std::fprintf(stderr, "%s: %s: cannot be written\n", argv[0], path.c_str());
        return 1;
      }
      std::printf("%s\n", training::listPath(path, args.get("root")).c_str());
    }
  }
  return 0;
}
