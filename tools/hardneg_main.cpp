// Stages for the end of a vote model, trained on the windows the model
// still accepts where there is no face: its hard negatives.
//
// The model scans every training picture as the command line's default
// does (upright with its mirror image, and turned by each --angles angle),
// and every accepted window is cut out exactly as the scan saw it. A window
// whose centre lies in a listed face box at a size near the box's is a face
// window; it is kept as a positive only where the teachers agree: the
// complete OpenCV cascade (--teacher) accepts the window and dlib's HOG
// detector finds that face in the picture. A window that lies on no listed
// face is a hard negative only where no teacher calls it a face either. The
// face pictures are also scanned as --augment changed copies each (gamma,
// fading, blur, noise, a tilt of up to --max-tilt degrees, half of them
// shrunk), so that the new stages keep faces in poor prints, at a tilt and
// small.
//
// Then --stages stages of Discrete AdaBoost on two-rectangle stumps are
// trained, each keeping --hit of its positives, the second on the windows
// the first passes. They are written as a vote model file of their own,
// for `vistamorra-calibrate MODEL OUT --append-stages STAGES`.
//
// vistamorra-hardneg MODEL STAGES.vote --faces LIST... --negatives LIST... --teacher CASCADE.xml
//     [--root DIR] [--angles 15,-15,30,-30,45,-45] [--face-free-angles A,...] [--augment 6] [--max-tilt 15] [--positives N]
//     [--negatives-wanted N] [--stages 2] [--max-weak 40] [--hit 0.995] [--max-features 6000]
//     [--stage-offset X] [--minutes M] [--threads 2] [--seed 1] [--portraits 0]
//     [--positives-from agreed|either|listed]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "CascadeScan.h"
#include "DlibFaces.h"
#include "TurnedSearch.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Boost.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Evaluation.h"
#include "vistamorra/training/Features.h"
#include "vistamorra/training/OpenCvCascade.h"
#include "vistamorra/training/Samples.h"
#include "vistamorra/training/ScanChoice.h"
#include "vistamorra/training/Teacher.h"
#include "vistamorra/training/Trainer.h"
#include "vistamorra/training/VoteModelFile.h"

namespace {

using training::Box;
using training::GreyPicture;
using training::WindowSample;

// An even random draw of at most `cap` of the windows offered.
class Reservoir {
 public:
  Reservoir(size_t cap, unsigned seed) : cap(cap), random(seed) {}
  void offer(WindowSample sample) {
    ++seen;
    if (kept.size() < cap) {
      kept.push_back(std::move(sample));
      return;
    }
    const size_t k = std::uniform_int_distribution<size_t>(0, seen - 1)(random);
    if (k < cap) kept[k] = std::move(sample);
  }
  std::vector<WindowSample> kept;
  size_t seen = 0;

 private:
  size_t cap;
  std::mt19937 random;
};

struct Counts {
  size_t faceWindows = 0, faceAgreed = 0, offFace = 0, teacherCallsFace = 0, dlibCallsFace = 0;
};

struct Mining {
  const MOLBRIC::CascadeScan& stages;
  const training::TeacherCascade& teacher;
  training::TeacherCascade::View view;
  MOLBRIC::ScanRequest upright;
  MOLBRIC::ScanRequest turned;
  Reservoir positives;
  Reservoir hard;
  // Face windows the teachers do not agree on: they only measure the stages.
  Reservoir disputed;
  Counts counts;
  // Which face windows are positives: where both teachers agree, where
  // either does, or every one, the teachers' verdicts aside (the list's
  // boxes are themselves where reference detectors agreed, and the faces a
  // teacher misses are the ones the stages must keep).
  enum class Positives { Agreed, Either, Listed } positivesFrom = Positives::Agreed;

  bool positive(bool teacherFace, bool dlibFace) const {
    switch (positivesFrom) {
      case Positives::Agreed: return teacherFace && dlibFace;
      case Positives::Either: return teacherFace || dlibFace;
      case Positives::Listed: return true;
    }
    return false;
  }
};

// --positives-from's word as the choice it names; false for any other word.
bool positivesNamed(const std::string& word, Mining::Positives& out) {
  const std::pair<const char*, Mining::Positives> names[] = {
      {"agreed", Mining::Positives::Agreed}, {"either", Mining::Positives::Either}, {"listed", Mining::Positives::Listed}};
  for (const auto& [name, choice] : names)
    if (word == name) {
      out = choice;
      return true;
    }
  return false;
}

// A picture as the scan reads it, with its faces and dlib's.
struct Scene {
  GreyPicture equalised;
  std::vector<Box> faces;
  std::vector<bool> dlibFound;  // per face
  std::vector<Box> dlibBoxes;
};

bool centreInside(double x, double y, const Box& b) {
  return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

// The index of the face the window stands on (centre in its box, size near
// the box's width), -1 for none, -2 when it touches a face without standing
// on it (neither a face window nor a hard negative).
int faceUnder(const MOLBRIC::TurnedWindow& w, const std::vector<Box>& faces) {
  int touching = -1;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Box& b = faces[i];
    if (centreInside(w.centreX, w.centreY, b) && w.width >= 0.6 * b.width && w.width <= 2.5 * b.width)
      return static_cast<int>(i);
    // The turned square's reach, grown by a tenth of the face.
    const double reach = w.width * 0.71 + 0.1 * b.width;
    if (w.centreX + reach > b.x && w.centreX - reach < b.x + b.width && w.centreY + reach > b.y &&
        w.centreY - reach < b.y + b.height)
      touching = -2;
  }
  return touching;
}

bool dlibCallsFace(const MOLBRIC::TurnedWindow& w, const std::vector<Box>& boxes) {
  for (const Box& b : boxes)
    if (centreInside(w.centreX, w.centreY, b)) return true;
  return false;
}

GreyPicture pictureOf(const MOLBRIC::GreyPlane<uint8_t>& plane) {
  GreyPicture p;
  p.width = plane.width;
  p.height = plane.height;
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    std::copy(plane.pixels + y * plane.stride, plane.pixels + y * plane.stride + p.width,
              p.pixels.begin() + static_cast<size_t>(y) * p.width);
  return p;
}

MOLBRIC::GreyPlane<uint8_t> planeOf(const GreyPicture& p) {
  return {p.pixels.data(), p.width, p.height, static_cast<size_t>(p.width)};
}

// Sorts the windows the model accepts on one canvas (the picture itself at
// angle 0, else the picture turned by `angle`).
void mineCanvas(Mining& m, const Scene& scene, double angle) {
  std::vector<MOLBRIC::Rectangle> accepted;
  GreyPicture canvas;
  std::unique_ptr<MOLBRIC::TurnedPicture> turned;
  if (angle == 0.0) {
    m.stages.collect(planeOf(scene.equalised), m.upright, accepted);
  } else {
    turned = std::make_unique<MOLBRIC::TurnedPicture>(planeOf(scene.equalised), angle, 1.0);
    MOLBRIC::VoteWindowLimits limits = turned->insideThePicture(0.1);
    limits.mirror = false;
    canvas = pictureOf(turned->equalised());
    m.stages.collect(planeOf(canvas), m.turned, limits, accepted);
  }
  const GreyPicture& source = angle == 0.0 ? scene.equalised : canvas;
  const int W = m.stages.windowWidth(), H = m.stages.windowHeight();
  for (const MOLBRIC::Rectangle& r : accepted) {
    const MOLBRIC::TurnedWindow inPicture =
        turned ? turned->toPicture(r)
               : MOLBRIC::TurnedWindow{r.x - 1 + r.width / 2.0, r.y - 1 + r.height / 2.0,
                                       static_cast<double>(r.width), static_cast<double>(r.height), 0.0};
    const int face = faceUnder(inPicture, scene.faces);
    if (face == -2) continue;
    training::Placement at;
    at.centreX = r.x - 1 + r.width / 2.0;
    at.centreY = r.y - 1 + r.height / 2.0;
    at.side = r.width;
    WindowSample s = training::makeSample(training::cutWindow(source, at, W, H), W, H);
    const bool teacherFace = training::teacherDepth(m.view, s) == m.teacher.stageCount();
    if (face >= 0) {
      ++m.counts.faceWindows;
      if (teacherFace && scene.dlibFound[face]) ++m.counts.faceAgreed;
      if (m.positive(teacherFace, scene.dlibFound[face])) {
        m.positives.offer(std::move(s));
      } else {
        m.disputed.offer(std::move(s));
      }
      continue;
    }
    ++m.counts.offFace;
    const bool dlibFace = dlibCallsFace(inPicture, scene.dlibBoxes);
    m.counts.teacherCallsFace += teacherFace;
    m.counts.dlibCallsFace += dlibFace;
    if (!teacherFace && !dlibFace) m.hard.offer(std::move(s));
  }
}

// A changed copy of a picture's equalised values, equalised again as the
// finder would equalise the changed picture: gamma, a faded print's lost
// contrast, blur and noise, each drawn at random.
GreyPicture augmented(const GreyPicture& picture, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  GreyPicture out = picture;
  const double gamma = std::exp(std::uniform_real_distribution<double>(std::log(0.6), std::log(1.6))(random));
  const bool fade = unit(random) < 0.5;
  const double contrast = fade ? std::uniform_real_distribution<double>(0.3, 0.6)(random) : 1.0;
  const double lift = fade ? std::uniform_real_distribution<double>(40, 120)(random) : 0.0;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>(
        std::clamp(std::lround(lift + contrast * 255.0 * std::pow(v / 255.0, gamma)), 0L, 255L));
  for (uint8_t& p : out.pixels) p = table[p];
  const int blurs = std::uniform_int_distribution<int>(0, 2)(random);
  for (int b = 0; b < blurs; ++b) {
    const GreyPicture before = out;
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            sum += before.at(std::clamp(x + dx, 0, out.width - 1), std::clamp(y + dy, 0, out.height - 1));
        out.pixels[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>((sum + 4) / 9);
      }
  }
  const double noise = unit(random) < 0.5 ? std::uniform_real_distribution<double>(2.0, 8.0)(random) : 0.0;
  if (noise > 0) {
    std::normal_distribution<double> n(0.0, noise);
    for (uint8_t& p : out.pixels) p = static_cast<uint8_t>(std::clamp(std::lround(p + n(random)), 0L, 255L));
  }
  training::equaliseLikeKernel(out);
  return out;
}

Box scaled(const Box& b, double s) {
  return {static_cast<int>(std::lround(b.x * s)), static_cast<int>(std::lround(b.y * s)),
          static_cast<int>(std::lround(b.width * s)), static_cast<int>(std::lround(b.height * s))};
}

// Half of the copies are shrunk to 0.5 to 0.9 of their size (faces and all),
// so that faces of 20 to 30 pixels are among the positives.
Scene shrunk(const Scene& scene, std::mt19937& random) {
  if (std::uniform_real_distribution<double>(0.0, 1.0)(random) < 0.5) return scene;
  const double s = std::uniform_real_distribution<double>(0.5, 0.9)(random);
  const GreyPicture& from = scene.equalised;
  Scene out;
  out.equalised.width = std::max(1, static_cast<int>(from.width * s));
  out.equalised.height = std::max(1, static_cast<int>(from.height * s));
  training::Placement whole;
  whole.centreX = from.width / 2.0;
  whole.centreY = from.height / 2.0;
  whole.side = from.width;
  out.equalised.pixels = training::cutWindow(from, whole, out.equalised.width, out.equalised.height);
  const double k = static_cast<double>(out.equalised.width) / from.width;
  for (const Box& b : scene.faces) out.faces.push_back(scaled(b, k));
  for (const Box& b : scene.dlibBoxes) out.dlibBoxes.push_back(scaled(b, k));
  out.dlibFound = scene.dlibFound;
  return out;
}

// A tight portrait of one of the picture's faces on a flat grey margin, as
// avatars and gallery cells come: a square of 1.1 to 1.6 times the face
// around it, set on a margin of 0.2 to 0.5 of its side. Every face box
// moves with it, so windows on a neighbour the square cuts stay no
// negatives.
Scene portrait(const Scene& scene, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Box& face = scene.faces[std::uniform_int_distribution<size_t>(0, scene.faces.size() - 1)(random)];
  const GreyPicture& from = scene.equalised;
  const int side = std::max(1, static_cast<int>(std::max(face.width, face.height) * (1.1 + 0.5 * unit(random))));
  const int pad = static_cast<int>(side * (0.2 + 0.3 * unit(random)));
  const int left = face.x + face.width / 2 - side / 2, top = face.y + face.height / 2 - side / 2;
  Scene out;
  out.equalised.width = out.equalised.height = side + 2 * pad;
  out.equalised.pixels.assign(static_cast<size_t>(out.equalised.width) * out.equalised.height, 128);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int fx = left + x, fy = top + y;
      if (fx >= 0 && fy >= 0 && fx < from.width && fy < from.height)
        out.equalised.pixels[static_cast<size_t>(y + pad) * out.equalised.width + x + pad] = from.at(fx, fy);
    }
  auto moved = [&](Box b) {
    b.x += pad - left;
    b.y += pad - top;
    return b;
  };
  for (const Box& b : scene.faces) out.faces.push_back(moved(b));
  for (const Box& b : scene.dlibBoxes) out.dlibBoxes.push_back(moved(b));
  out.dlibFound = scene.dlibFound;
  training::equaliseLikeKernel(out.equalised);
  return out;
}

bool loadScene(const training::LabelledPicture& listed, dlib::frontal_face_detector& hog, Scene& scene,
               std::string& why) {
  const std::unique_ptr<MOLBRIC::GreyImagerie> image = training::loadGreyImage(listed.path, why);
  if (!image) return false;
  const cv::Mat grey = cv::imread(listed.path, cv::IMREAD_GRAYSCALE);
  if (grey.empty()) {
    why = listed.path + ": OpenCV cannot read it";
    return false;
  }
  scene.equalised = training::equalisedPixels(*image);
  scene.faces = listed.faces;
  scene.dlibBoxes = tools::dlibFaces(hog, grey);
  scene.dlibFound.assign(scene.faces.size(), false);
  for (size_t i = 0; i < scene.faces.size(); ++i)
    scene.dlibFound[i] = training::matchDetections({scene.faces[i]}, scene.dlibBoxes).found > 0;
  return true;
}

double acceptedShare(const training::Stage& stage, const std::vector<WindowSample>& windows, int window) {
  if (windows.empty()) return 0.0;
  training::CascadeModel one;
  one.windowWidth = one.windowHeight = window;
  one.stages = {stage};
  const training::CompiledCascade compiled(one);
  size_t passed = 0;
  for (const WindowSample& s : windows) passed += compiled.accepts(s);
  return static_cast<double>(passed) / windows.size();
}

std::vector<WindowSample> passing(const training::Stage& stage, std::vector<WindowSample> windows, int window) {
  training::CascadeModel one;
  one.windowWidth = one.windowHeight = window;
  one.stages = {stage};
  const training::CompiledCascade compiled(one);
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [&](const WindowSample& s) { return !compiled.accepts(s); }),
                windows.end());
  return windows;
}

const char* const kHelp =
    "usage: vistamorra-hardneg MODEL STAGES --faces LIST... --negatives LIST... --teacher CASCADE [options]\n"
    "\n"
    "Trains stages for the end of the vote model MODEL on the windows it\n"
    "accepts where there is no face (its hard negatives) against the windows\n"
    "it accepts on faces that the list, OpenCV's complete cascade CASCADE and\n"
    "dlib's HOG detector agree on, and writes them to STAGES as a vote model\n"
    "file of their own (append them with vistamorra-calibrate\n"
    "--append-stages). Training pictures only.\n"
    "\n"
    "  --faces LIST              face list (may repeat)\n"
    "  --negatives LIST          face-free pictures (may repeat)\n"
    "  --root DIR                folder the lists' picture paths are relative to\n"
    "  --teacher CASCADE         an OpenCV cascade file judging every window\n"
    "  --angles A,B,...          turned canvases scanned besides the upright one\n"
    "                            (default 15,-15,30,-30,45,-45)\n"
    "  --face-free-angles A,...  more turned canvases, scanned only on pictures\n"
    "                            with no listed face, where every window is a\n"
    "                            negative at any angle (default none)\n"
    "  --augment N               changed copies of each face picture (default 6)\n"
    "  --max-tilt D              their tilt, at most D degrees (default 15)\n"
    "  --portraits N             copies of each face picture as a tight portrait\n"
    "                            of one of its faces on a grey margin, changed\n"
    "                            as the others (default 0)\n"
    "  --stage-offset X          mine with MODEL's thresholds moved by X (default 0)\n"
    "  --positives-from WHICH    agreed: the face windows both teachers agree\n"
    "                            on (default); either: those either teacher\n"
    "                            calls a face; listed: every window on a listed\n"
    "                            face\n"
    "  --positives N             face windows kept at most (default 20000)\n"
    "  --negatives-wanted N      hard negatives kept at most (default 20000)\n"
    "  --stages N                stages trained, 1 or 2 (default 2)\n"
    "  --max-weak N              stumps per stage at most (default 40)\n"
    "  --false-alarm F           a stage stops once it passes at most F of its\n"
    "                            negatives (default 0.3)\n"
    "  --hit H                   face windows each stage keeps (default 0.995)\n"
    "  --max-features N          features drawn at random (default 6000)\n"
    "  --minutes M               stop mining after M minutes (default none)\n"
    "  --threads N               threads (default 2)\n"
    "  --seed N                  random seed (default 1)\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 when STAGES was written, 1 on bad input, 2 on a usage error.\n";

int fail(const char* program, const std::string& why, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown =
      args.unknown({"faces", "negatives", "root", "teacher", "angles", "augment", "max-tilt", "positives",
                    "negatives-wanted", "stages", "max-weak", "false-alarm", "hit", "max-features", "minutes",
                    "threads", "seed", "stage-offset", "positives-from", "portraits", "face-free-angles"});
  if (!unknown.empty() || args.operands().size() != 2 || !args.has("teacher") || !args.has("faces") ||
      !args.has("negatives")) {
    std::fprintf(stderr,
                 "usage: %s MODEL STAGES --faces LIST... --negatives LIST... --teacher CASCADE [options] "
                 "(--help)\n",
                 argv[0]);
    return 2;
  }
  std::string why = training::inputProblem(args, {{"faces", training::kMaxListFileBytes},
                                                  {"negatives", training::kMaxListFileBytes},
                                                  {"teacher", training::kMaxCascadeFileBytes}});
  if (!why.empty()) return fail(argv[0], why);
  std::vector<double> angles;
  if (!training::parseNumberList(args.get("angles", "15,-15,30,-30,45,-45"), angles, why)) return fail(argv[0], why, 2);
  // A search at a tilt of a photo that is itself turned meets textures at
  // up to twice the largest tilt; face-free pictures can show them at any.
  std::vector<double> faceFreeAngles;
  if (args.has("face-free-angles") &&
      !training::parseNumberList(args.get("face-free-angles"), faceFreeAngles, why))
    return fail(argv[0], why, 2);
  Mining::Positives positivesFrom = Mining::Positives::Agreed;
  if (!positivesNamed(args.get("positives-from", "agreed"), positivesFrom))
    return fail(argv[0], "--positives-from takes agreed, either or listed, not \"" + args.get("positives-from") + "\"", 2);
  const int stageCount = static_cast<int>(args.number("stages", 2));
  if (stageCount < 1 || stageCount > 2) return fail(argv[0], "--stages takes 1 or 2", 2);

  MOLBRIC::VoteModel model;
  training::CvCascade cv;
  if (!MOLBRIC::readVoteModel(args.operands()[0], model, why) ||
      !training::readOpenCvCascadeFile(args.get("teacher"), cv, why))
    return fail(argv[0], why);
  const training::TeacherCascade teacher(cv);
  if (teacher.windowWidth() != model.windowWidth || teacher.windowHeight() != model.windowHeight)
    return fail(argv[0], "the teacher's base window differs from the model's");
  std::vector<training::LabelledPicture> pictures;
  if (!training::readListedPictures(args, pictures, why)) return fail(argv[0], why);

  const int threads = static_cast<int>(args.number("threads", 2));
  const unsigned seed = static_cast<unsigned>(args.number("seed", 1));
  const MOLBRIC::CascadeScan stages(model.windowWidth, model.windowHeight, model.stages);
  Mining m{stages,
           teacher,
           teacher.compile(model.windowWidth + 1),
           MOLBRIC::ScanRequest::vote(threads),
           MOLBRIC::ScanRequest::vote(threads),
           Reservoir(static_cast<size_t>(args.number("positives", 20000)), seed),
           Reservoir(static_cast<size_t>(args.number("negatives-wanted", 20000)), seed + 1),
           Reservoir(5000, seed + 2),
           {}};
  m.upright.reach = commandLineReach();
  m.positivesFrom = positivesFrom;
  // Mining looser than the model runs finds the windows a calibration that
  // loosens it would let through as well.
  m.upright.stageOffset = m.turned.stageOffset = args.number("stage-offset", 0.0);

  dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
  std::mt19937 random(seed);
  const int augment = static_cast<int>(args.number("augment", 6));
  const int portraits = static_cast<int>(args.number("portraits", 0));
  const double maxTilt = args.number("max-tilt", 15);
  const double minutes = args.number("minutes", 0);
  const auto start = std::chrono::steady_clock::now();
  auto elapsedMinutes = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
  };
  // In a random order, so that a time limit cuts every list alike.
  std::shuffle(pictures.begin(), pictures.end(), random);
  size_t scanned = 0;
  for (const training::LabelledPicture& listed : pictures) {
    if (minutes > 0 && elapsedMinutes() > minutes) {
      std::printf("mining stopped after %.1f minutes, %zu of %zu pictures\n", elapsedMinutes(), scanned,
                  pictures.size());
      break;
    }
    Scene scene;
    if (!loadScene(listed, hog, scene, why)) return fail(argv[0], why);
    mineCanvas(m, scene, 0.0);
    for (double angle : angles) mineCanvas(m, scene, angle);
    if (scene.faces.empty()) {
      for (double angle : faceFreeAngles) mineCanvas(m, scene, angle);
    } else {
      for (int k = 0; k < augment + portraits; ++k) {
        Scene changed = k < augment ? shrunk(scene, random) : portrait(scene, random);
        changed.equalised = augmented(changed.equalised, random);
        const double tilt = std::uniform_real_distribution<double>(-maxTilt, maxTilt)(random);
        mineCanvas(m, changed, std::fabs(tilt) < 0.5 ? 0.0 : tilt);
      }
    }
    ++scanned;
    if (scanned % 20 == 0) {
      std::printf("%zu pictures: %zu face windows (%zu agreed), %zu hard negatives, %.1f min\n", scanned,
                  m.counts.faceWindows, m.counts.faceAgreed, m.hard.seen, elapsedMinutes());
      std::fflush(stdout);
    }
  }
  std::printf("face windows %zu, agreed by every teacher %zu (kept %zu); windows on no face %zu, of them the "
              "teacher cascade calls %zu faces and dlib %zu; hard negatives %zu (kept %zu)\n",
              m.counts.faceWindows, m.counts.faceAgreed, m.positives.kept.size(), m.counts.offFace,
              m.counts.teacherCallsFace, m.counts.dlibCallsFace, m.hard.seen, m.hard.kept.size());
  if (m.positives.kept.size() < 100 || m.hard.kept.size() < 100)
    return fail(argv[0], "too few windows to train on");

  training::TrainerOptions poolOptions;
  poolOptions.window = model.windowWidth;
  poolOptions.maxFeatures = static_cast<size_t>(args.number("max-features", 6000));
  poolOptions.seed = seed;
  const std::vector<training::FeatureShape> pool = training::featurePool(poolOptions);
  training::StageTargets targets;
  targets.hitRate = args.number("hit", 0.995);
  targets.falseAlarmRate = args.number("false-alarm", 0.3);
  targets.maxWeak = static_cast<int>(args.number("max-weak", 40));
  std::vector<WindowSample> positives = m.positives.kept, negatives = m.hard.kept, disputed = m.disputed.kept;
  std::vector<training::Stage> trained;
  for (int s = 0; s < stageCount && negatives.size() >= 100; ++s) {
    training::StageTrainer trainer(pool, model.windowWidth, positives, negatives, threads);
    const training::Stage stage = trainer.train(targets, [](const std::string& line) {
      std::printf("  %s\n", line.c_str());
      std::fflush(stdout);
    });
    double hit = 0, falseAlarm = 0;
    trainer.rates(stage, hit, falseAlarm);
    std::printf("stage %d: %zu stumps, keeps %.4f of %zu positive face windows and %.4f of %zu disputed ones, "
                "passes %.4f of %zu hard negatives\n",
                s + 1, stage.stumps.size(), hit, positives.size(), acceptedShare(stage, disputed, model.windowWidth),
                disputed.size(), falseAlarm, negatives.size());
    trained.push_back(stage);
    positives = passing(stage, std::move(positives), model.windowWidth);
    negatives = passing(stage, std::move(negatives), model.windowWidth);
    disputed = passing(stage, std::move(disputed), model.windowWidth);
  }
  MOLBRIC::VoteModel out = training::stagesModelOf(trained, model.windowWidth, model.windowHeight);
  std::ostringstream note;
  note << "hard-negative stages by vistamorra-hardneg: " << m.positives.kept.size() << " agreed face windows, "
       << m.hard.kept.size() << " hard negatives of " << scanned << " training pictures";
  out.notes = {note.str()};
  if (!training::writeVoteModelFile(out, args.operands()[1], why)) return fail(argv[0], why);
  std::printf("wrote %zu stages to %s\n", trained.size(), args.operands()[1].c_str());
  return 0;
}
