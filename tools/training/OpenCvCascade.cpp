/*
 * Reads stump cascades from OpenCV's XML files and converts them to a CascadeModel. The text
 * becomes a small tree of nodes, one of two layout readers turns that into a CvCascade, and
 * importCascade maps its stumps one by one and moves each stage's threshold to suit. The readers
 * report failure by returning false with a reason in why, whereas a stump that cannot be mapped
 * exactly is dropped and counted in the report. Trees with more than one split are refused.
 */
#include "vistamorra/training/OpenCvCascade.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace training {

namespace {

// Just enough XML for OpenCV's storage files: elements, text, comments,
// declarations; attributes are skipped.
struct XmlNode {
  std::string name;
  std::string text;
  std::vector<std::unique_ptr<XmlNode>> children;

  const XmlNode* child(const std::string& childName) const {
    for (const auto& c : children)
      if (c->name == childName) return c.get();
    return nullptr;
  }
};

// Recursive descent over one string: parseContent and parseElement call each other and share pos,
// which only moves forward. A reader serves a single parse, since pos is not set back.
class XmlReader {
 public:
  explicit XmlReader(const std::string& text) : s(text) {}

  // The root keeps an empty name, which is how parseContent tells the end of the document from an
  // element left open.
  std::unique_ptr<XmlNode> parseDocument(std::string& why) {
    auto root = std::make_unique<XmlNode>();
    if (!parseContent(*root, why)) return nullptr;
    return root;
  }
  // Text of the first comment that is not empty, whichever element it stands in.
  std::string firstComment;

 private:
  // Reads up to and including the node's own closing tag. Text before, between and after child
  // elements is gathered into one string.
  bool parseContent(XmlNode& node, std::string& why) {
    while (pos < s.size()) {
      if (s[pos] != '<') {
        node.text += s[pos++];
        continue;
      }
      // Comments are tested ahead of other declarations, because a comment may contain a closing
      // angle bracket of its own.
      if (startsWith("<!--")) {
        const size_t end = s.find("-->", pos);
        if (end == std::string::npos) return fail(why, "unterminated comment");
        if (firstComment.empty()) firstComment = s.substr(pos + 4, end - pos - 4);
        pos = end + 3;
      } else if (startsWith("<?") || startsWith("<!")) {
        const size_t end = s.find('>', pos);
        if (end == std::string::npos) return fail(why, "unterminated declaration");
        pos = end + 1;
      } else if (startsWith("</")) {
        const size_t end = s.find('>', pos);
        if (end == std::string::npos) return fail(why, "unterminated closing tag");
        const std::string name = s.substr(pos + 2, end - pos - 2);
        if (name != node.name) return fail(why, "</" + name + "> closes <" + node.name + ">");
        pos = end + 1;
        return true;
      } else {
        if (!parseElement(node, why)) return false;
      }
    }
    if (!node.name.empty()) return fail(why, "<" + node.name + "> is never closed");
    return true;
  }

  // Called with pos on the opening bracket. The first word of the tag becomes the name; a tag that
  // ends in a slash has no content, so parseContent is not entered for it. The node joins its
  // parent only once it is complete.
  bool parseElement(XmlNode& parent, std::string& why) {
    const size_t end = s.find('>', pos);
    if (end == std::string::npos) return fail(why, "unterminated tag");
    std::string inside = s.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    const bool selfClosing = !inside.empty() && inside.back() == '/';
    if (selfClosing) inside.pop_back();
    auto node = std::make_unique<XmlNode>();
    node->name = inside.substr(0, inside.find_first_of(" \t\r\n"));
    if (!selfClosing && !parseContent(*node, why)) return false;
    parent.children.push_back(std::move(node));
    return true;
  }

  bool startsWith(const char* prefix) const { return s.compare(pos, std::strlen(prefix), prefix) == 0; }
  static bool fail(std::string& why, const std::string& message) {
    why = message;
    return false;
  }

  // A reference, so the text must outlive the reader.
  const std::string& s;
  size_t pos = 0;
};

bool failWith(std::string& why, const std::string& message) {
  why = message;
  return false;
}

// Stops at the first word that is not a number, so callers check how many came back: "3 7 14 4
// -1." gives five values.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

// Demands exactly one number and otherwise leaves value alone, so what the caller put there
// survives.
bool readNumber(const XmlNode* node, double& value) {
  if (!node) return false;
  const std::vector<double> v = numbers(node->text);
  if (v.size() != 1) return false;
  value = v[0];
  return true;
}

// Both layouts describe a feature this way. Rectangles are added in file order, and fractions in
// their coordinates are cut off.
bool readRects(const XmlNode& feature, CvStump& stump, std::string& why) {
  const XmlNode* rects = feature.child("rects");
  if (!rects) {
    why = "a feature without <rects>";
    return false;
  }
  for (const auto& r : rects->children) {
    const std::vector<double> v = numbers(r->text);
    if (v.size() != 5) {
      why = "a rectangle without x y w h weight";
      return false;
    }
    stump.rects.push_back(CvRect{static_cast<int>(v[0]), static_cast<int>(v[1]),
                                 static_cast<int>(v[2]), static_cast<int>(v[3]), v[4]});
  }
  // The element is optional; without it stump.tilted keeps its initial value.
  double tilted = 0;
  if (readNumber(feature.child("tilted"), tilted)) stump.tilted = tilted != 0;
  return true;
}

// Old layout: <size>W H</size>, stages of <trees>, each tree one node.
bool readOldLayout(const XmlNode& top, CvCascade& cascade, std::string& why) {
  // Relies on the size element being there, which parseOpenCvCascade checks before it picks this
  // layout.
  const std::vector<double> size = numbers(top.child("size")->text);
  if (size.size() != 2) return failWith(why, "<size> needs two numbers");
  cascade.windowWidth = static_cast<int>(size[0]);
  cascade.windowHeight = static_cast<int>(size[1]);
  const XmlNode* stages = top.child("stages");
  if (!stages) return failWith(why, "no <stages>");
  for (const auto& stageNode : stages->children) {
    CvStage stage;
    if (!readNumber(stageNode->child("stage_threshold"), stage.threshold))
      return failWith(why, "a stage without <stage_threshold>");
    const XmlNode* trees = stageNode->child("trees");
    if (!trees) return failWith(why, "a stage without <trees>");
    for (const auto& tree : trees->children) {
      if (tree->children.size() != 1) return failWith(why, "a tree deeper than a stump");
      const XmlNode& node = *tree->children[0];
      CvStump stump;
      const XmlNode* feature = node.child("feature");
      if (!feature) return failWith(why, "a tree node without a feature");
      if (!readRects(*feature, stump, why)) return false;
      if (!readNumber(node.child("threshold"), stump.threshold) ||
          !readNumber(node.child("left_val"), stump.left) ||
          !readNumber(node.child("right_val"), stump.right))
        return failWith(why, "a tree node that is not a stump with two leaves");
      stage.stumps.push_back(stump);
    }
    cascade.stages.push_back(std::move(stage));
  }
  return true;
}

// New layout: <width>, <height>, <stages> with <internalNodes> "left right
// featureIndex threshold" and <leafValues>, and a shared <features> list.
bool readNewLayout(const XmlNode& top, CvCascade& cascade, std::string& why) {
  double w = 0, h = 0;
  if (!readNumber(top.child("width"), w) || !readNumber(top.child("height"), h))
    return failWith(why, "no <width> and <height>");
  cascade.windowWidth = static_cast<int>(w);
  cascade.windowHeight = static_cast<int>(h);
  const XmlNode* featureList = top.child("features");
  const XmlNode* stages = top.child("stages");
  if (!featureList || !stages) return failWith(why, "no <features> or <stages>");
  // Read before the stages, whose classifiers refer to features by their position in this list.
  std::vector<CvStump> features;
  for (const auto& f : featureList->children) {
    CvStump shape;
    if (!readRects(*f, shape, why)) return false;
    features.push_back(shape);
  }
  for (const auto& stageNode : stages->children) {
    CvStage stage;
    if (!readNumber(stageNode->child("stageThreshold"), stage.threshold))
      return failWith(why, "a stage without <stageThreshold>");
    const XmlNode* weak = stageNode->child("weakClassifiers");
    if (!weak) return failWith(why, "a stage without <weakClassifiers>");
    for (const auto& classifier : weak->children) {
      const XmlNode* nodeText = classifier->child("internalNodes");
      const XmlNode* leafText = classifier->child("leafValues");
      if (!nodeText || !leafText) return failWith(why, "a weak classifier without <internalNodes> and <leafValues>");
      const std::vector<double> nodes = numbers(nodeText->text);
      const std::vector<double> leaves = numbers(leafText->text);
      // One split is four numbers and two leaves. "0 -1 13 0.5" takes feature 13 with threshold
      // 0.5; the first two numbers point at the leaves and are not used.
      if (nodes.size() != 4 || leaves.size() != 2) return failWith(why, "a tree deeper than a stump");
      const int index = static_cast<int>(nodes[2]);
      if (index < 0 || index >= static_cast<int>(features.size()))
        return failWith(why, "a feature index out of range");
      // A copy, since several classifiers may share a feature with different thresholds and
      // leaves.
      CvStump stump = features[index];
      stump.threshold = nodes[3];
      stump.left = leaves[0];
      stump.right = leaves[1];
      stage.stumps.push_back(stump);
    }
    cascade.stages.push_back(std::move(stage));
  }
  return true;
}

// Looks exactly two levels down, inside the storage element, and takes the first element that has
// stages, whatever its name. The result points into document, which must stay alive while it is
// used.
const XmlNode* findCascadeNode(const XmlNode& document) {
  for (const auto& storage : document.children)
    for (const auto& top : storage->children)
      if (top->child("stages")) return top.get();
  return nullptr;
}

}  // namespace

bool parseOpenCvCascade(const std::string& xml, CvCascade& cascade, std::string& why) {
  XmlReader reader(xml);
  std::unique_ptr<XmlNode> document = reader.parseDocument(why);
  if (!document) return false;
  const XmlNode* top = findCascadeNode(*document);
  if (!top) return failWith(why, "no cascade element with <stages>");
  // Cleared only once a cascade element is found. A layout reader that fails after this leaves the
  // part it has already read.
  cascade = CvCascade{};
  cascade.comment = reader.firstComment;
  if (top->child("size")) return readOldLayout(*top, cascade, why);
  return readNewLayout(*top, cascade, why);
}

bool readOpenCvCascadeFile(const std::string& path, CvCascade& cascade, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failWith(why, path + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (!parseOpenCvCascade(text.str(), cascade, why)) {
    why = path + ": " + why;
    return false;
  }
  return true;
}

// OpenCV normalises over the window less a one-pixel border, so its thresholds are relative to
// that area. A 24 x 24 window gives 22 x 22 = 484.
double thresholdFactor(int windowWidth, int windowHeight) {
  return static_cast<double>(windowWidth - 2) * (windowHeight - 2);
}

namespace {

// OpenCV counts pixels from 0 and WeightedRectangle from 1, hence the shift of one.
WeightedRectangle toOurRect(const CvRect& r, double weight) {
  return WeightedRectangle{r.x + 1, r.y + 1, r.width, r.height, weight};
}

// True when first has weight -1 and second exactly the ratio of the areas: 12 x 8 against 6 x 8
// needs 2. compileFeature works that ratio out from the sizes and does not read r1's weight, so
// any other weight would be lost.
bool weightsFit(const CvRect& first, const CvRect& second) {
  if (first.weight != -1.0) return false;
  const double areaRatio = static_cast<double>(first.width) * first.height /
                           (static_cast<double>(second.width) * second.height);
  return second.weight == areaRatio;
}

}  // namespace

bool mapStumpExactly(const CvStump& stump, int windowWidth, int windowHeight, Stump& mapped) {
  if (stump.tilted || stump.rects.size() != 2) return false;
  const CvRect* first = &stump.rects[0];
  const CvRect* second = &stump.rects[1];
  // The two rectangles may be listed either way round, so the swapped order gets a second try.
  if (!weightsFit(*first, *second)) std::swap(first, second);
  if (!weightsFit(*first, *second)) return false;
  mapped.r0 = toOurRect(*first, first->weight);
  mapped.r1 = toOurRect(*second, second->weight);
  mapped.threshold = stump.threshold * thresholdFactor(windowWidth, windowHeight);
  // Leaves 0.8 and -0.4 give alpha 0.6 and polarity true. stageSum then votes 0.6 below the
  // threshold and -0.6 otherwise, which is each leaf less their mean of 0.2. importCascade takes
  // that mean off the stage threshold, so the comparison comes out the same.
  mapped.alpha = std::fabs(stump.left - stump.right) / 2.0;
  mapped.polarity = stump.left > stump.right;
  return true;
}

// Turns angle brackets into parentheses and leaves out lines that contain Vistamorra; blank lines
// stay.
std::vector<std::string> noticeLinesOf(const std::string& comment) {
  std::vector<std::string> lines;
  std::istringstream in(comment);
  for (std::string line; std::getline(in, line);) {
    for (char& c : line) {
      if (c == '<') c = '(';
      if (c == '>') c = ')';
    }
    if (line.find("Vistamorra") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

// Adds to the counts in report without clearing them first. A stage is kept even if all its stumps
// were dropped.
CascadeModel importCascade(const CvCascade& cv, ImportReport& report) {
  CascadeModel model;
  model.windowWidth = cv.windowWidth;
  model.windowHeight = cv.windowHeight;
  for (const CvStage& cvStage : cv.stages) {
    Stage stage;
    double meanLeaves = 0.0;
    for (const CvStump& cvStump : cvStage.stumps) {
      ++report.stumps;
      // Added for dropped stumps too, so each of those counts as if it voted midway between its
      // leaves.
      meanLeaves += (cvStump.left + cvStump.right) / 2.0;
      Stump stump;
      if (mapStumpExactly(cvStump, cv.windowWidth, cv.windowHeight, stump)) {
        stage.stumps.push_back(stump);
        ++report.kept;
      } else if (cvStump.tilted) {
        // Tilt is tested first, so a tilted stump with three rectangles is counted here alone.
        ++report.droppedTilted;
      } else if (cvStump.rects.size() != 2) {
        ++report.droppedThreeRectangles;
      } else {
        ++report.droppedWeights;
      }
    }
    // With means of 0.2 and 0.1, a threshold of 1.0 becomes 0.7, to match votes that are now
    // centred on zero.
    stage.threshold = cvStage.threshold - meanLeaves;
    model.stages.push_back(std::move(stage));
  }
  return model;
}

}  // namespace training
