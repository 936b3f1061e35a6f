// import vistamorra: the finders over numpy arrays and picture files.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vistamorra/vistamorra.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// What detect() returns: a sequence of faces, and the boxes as numpy wants them.
struct Faces {
  // Python iterators point into this vector, so it must not change once the object has been handed
  // out.
  std::vector<vistamorra::Face> faces;
};

// Iteration and comparison both go through this tuple, so the order in which a face unpacks is the
// order it is compared in.
py::tuple faceTuple(const vistamorra::Face& face) {
  return py::make_tuple(face.x, face.y, face.width, face.height, face.score);
}

std::string faceRepr(const vistamorra::Face& face) {
  return "Face(x=" + std::to_string(face.x) + ", y=" + std::to_string(face.y) + ", width=" +
         std::to_string(face.width) + ", height=" + std::to_string(face.height) + ", score=" +
         std::to_string(face.score) + ")";
}

// Copies the boxes into a new array that does not depend on found; the score is left out. No faces
// give an array of shape 0 x 4, so callers can still index its columns.
py::array_t<int32_t> boxesOf(const Faces& found) {
  py::array_t<int32_t> boxes({static_cast<py::ssize_t>(found.faces.size()), static_cast<py::ssize_t>(4)});
  // Access through this view has no bounds checks: the loop and the shape above must agree.
  auto out = boxes.mutable_unchecked<2>();
  for (size_t i = 0; i < found.faces.size(); ++i) {
    const vistamorra::Face& f = found.faces[i];
    out(i, 0) = f.x;
    out(i, 1) = f.y;
    out(i, 2) = f.width;
    out(i, 3) = f.height;
  }
  return boxes;
}

// Checks the channel order against the depth, or picks the default for the depth when named is
// None. Any depth but 1 or 3 falls to 'bgra', which is right because imageView lets through 1, 3
// and 4 only. 'rgb' with a depth of 4 matches no line and raises ValueError.
vistamorra::Channels channelsOf(int depth, const py::object& named) {
  const char* byDepth = depth == 1 ? "grey" : depth == 3 ? "bgr" : "bgra";
  const std::string name = named.is_none() ? byDepth : py::cast<std::string>(named);
  if (depth == 1 && name == "grey") return vistamorra::Channels::Grey;
  if (depth == 3 && name == "bgr") return vistamorra::Channels::BGR;
  if (depth == 3 && name == "rgb") return vistamorra::Channels::RGB;
  if (depth == 4 && name == "bgra") return vistamorra::Channels::BGRA;
  if (depth == 4 && name == "rgba") return vistamorra::Channels::RGBA;
  throw py::value_error("channels='" + name + "' does not fit an image of " + std::to_string(depth) +
                        " channels: use 'grey' with 1, 'bgr' or 'rgb' with 3, 'bgra' or 'rgba' with 4");
}

// Rows may lie anywhere, but the pixels of a row must follow one another.
bool rowsArePacked(const py::array& image, int depth) {
  // For three dimensions, channels must be one byte apart and pixels depth bytes apart. A view
  // with its channels reversed, image[:, :, ::-1], has a channel stride of -1 and fails. Grey
  // images of two dimensions pass here and are tested on the next line.
  const bool pixelsPacked = image.ndim() == 2 || (image.strides(2) == 1 && image.strides(1) == depth);
  const bool greyPacked = image.ndim() != 2 || image.strides(1) == 1;
  // Rows may have gaps but must run downwards without overlapping. A BGR image 100 wide needs at
  // least 300 bytes from row to row; one flipped with image[::-1] has a negative stride and is
  // refused, as is a row repeated with stride 0.
  return pixelsPacked && greyPacked && image.strides(0) >= image.shape(1) * depth;
}

vistamorra::Options optionsOf(const py::object& minNeighbours, int minSize, int maxSize, const std::string& grouping,
                              int threads) {
  // Begins with the library's defaults. All checks throw before any scan starts, and since Python
  // objects are read here the caller must still hold the GIL.
  vistamorra::Options options;
  if (grouping == "default") options.grouping = vistamorra::Grouping::Default;
  else if (grouping == "neighbours") options.grouping = vistamorra::Grouping::Neighbours;
  else if (grouping == "touching") options.grouping = vistamorra::Grouping::Touching;
  else throw py::value_error("grouping='" + grouping + "': use 'default', 'neighbours' or 'touching'");
  // None leaves the field as Options sets it, which differs from passing 0, a valid minimum of its
  // own.
  if (!minNeighbours.is_none()) {
    options.minNeighbours = py::cast<int>(minNeighbours);
    if (options.minNeighbours < 0 || options.minNeighbours > 1000)
      throw py::value_error("min_neighbours must be from 0 to 1000");
  }
  if (minSize < 0 || maxSize < 0) throw py::value_error("min_size and max_size cannot be negative");
  // Zero means no limit, so the two are compared when both are set: 50 with 0 is accepted, 50 with
  // 40 is not.
  if (minSize > 0 && maxSize > 0 && minSize > maxSize) throw py::value_error("min_size is larger than max_size");
  if (threads < 0) throw py::value_error("threads cannot be negative");
  options.minSize = minSize;
  options.maxSize = maxSize;
  options.threads = threads;
  return options;
}

// The caller's array as the library's image; `image` keeps the pixels
// alive (a packed copy when its rows were not).
vistamorra::Image imageView(const py::object& object, const py::object& channels, py::array& image) {
  // The type is tested, not converted, so a list or another sequence raises TypeError instead of
  // being copied into an array unasked. The checks that follow run from type to shape to size, as
  // each relies on the one before.
  if (!py::isinstance<py::array>(object))
    throw py::type_error("image must be a numpy array, not " + std::string(py::str(py::type::of(object))));
  image = py::reinterpret_borrow<py::array>(object);
  // Comparing by identity works because numpy keeps a single object for a built-in dtype.
  if (!image.dtype().is(py::dtype::of<uint8_t>()))
    throw py::type_error("image must have dtype uint8, not " + std::string(py::str(image.dtype())));
  const bool shapeFits = image.ndim() == 2 || (image.ndim() == 3 && (image.shape(2) == 1 || image.shape(2) == 3 ||
                                                                      image.shape(2) == 4));
  if (!shapeFits)
    throw py::value_error("image must be H x W (grey) or H x W x 3 or 4 (colour), not of shape " +
                          std::string(py::str(object.attr("shape"))));
  // H x W and H x W x 1 both count as grey from here on.
  const int depth = image.ndim() == 2 ? 1 : static_cast<int>(image.shape(2));
  if (image.shape(0) < 1 || image.shape(1) < 1) throw py::value_error("image is empty");
  // With sides of at most 1048576, the casts to int below cannot lose anything.
  constexpr py::ssize_t kMaxSide = 1 << 20;
  if (image.shape(0) > kMaxSide || image.shape(1) > kMaxSide)
    throw py::value_error("image is " + std::to_string(image.shape(1)) + " x " + std::to_string(image.shape(0)) +
                          " pixels; a side of more than " + std::to_string(kMaxSide) + " is not searched");
  // Asked before the copy further down, so a picture that is too large is turned away without
  // first being duplicated.
  if (!vistamorra::searchable(static_cast<int>(image.shape(1)), static_cast<int>(image.shape(0))))
    throw vistamorra::Error(std::to_string(image.shape(1)) + " x " + std::to_string(image.shape(0)) +
                            " pixels is too large to search in memory");
  // Assigning to image puts the copy in the caller's hands, which keeps its pixels alive. The
  // pointer, sizes and stride must therefore be read after this line; a view taken earlier would
  // describe the old array.
  if (!rowsArePacked(image, depth)) image = py::module_::import("numpy").attr("ascontiguousarray")(image);

  vistamorra::Image view;
  // Borrowed, not copied: the view is valid while image lives.
  view.pixels = static_cast<const unsigned char*>(image.data());
  view.height = static_cast<int>(image.shape(0));
  view.width = static_cast<int>(image.shape(1));
  view.stride = image.strides(0);
  view.channels = channelsOf(depth, channels);
  return view;
}

Faces detectArray(const vistamorra::Finder& finder, const py::object& object, const py::object& channels,
                  const py::object& minNeighbours, int minSize, int maxSize, const std::string& grouping,
                  int threads) {
  // Declared before the view and outside the unlocked block, so the pixels outlast the scan and
  // the array's reference is dropped with the GIL held.
  py::array image;
  const vistamorra::Image view = imageView(object, channels, image);
  const vistamorra::Options options = optionsOf(minNeighbours, minSize, maxSize, grouping, threads);
  Faces found;
  {
    // Everything Python has been turned into plain C++ values by now, so other Python threads can
    // run during the scan. Nothing inside this block may touch a Python object.
    py::gil_scoped_release unlocked;
    found.faces = finder.detect(view, options);
  }
  return found;
}

std::vector<vistamorra::TurnedFace> detectTurnedArray(const vistamorra::Finder& finder, const py::object& object,
                                                      const py::object& channels, int maxTilt,
                                                      const py::object& minNeighbours, int minSize, int maxSize,
                                                      const std::string& grouping, int threads) {
  py::array image;
  const vistamorra::Image view = imageView(object, channels, image);
  const vistamorra::Options options = optionsOf(minNeighbours, minSize, maxSize, grouping, threads);
  // Locals are destroyed in reverse order, so the GIL is taken back before image gives up its
  // reference. The result becomes a Python list after that, once this function has returned.
  py::gil_scoped_release unlocked;
  return finder.detectTurned(view, options, maxTilt);
}

std::string turnedFaceRepr(const vistamorra::TurnedFace& face) {
  char angle[32];
  // Two decimals are for display; the angle property gives the full value.
  std::snprintf(angle, sizeof angle, "%.2f", face.angle);
  return "TurnedFace(box=" + faceRepr(face.box) + ", angle=" + angle + ")";
}

// Turns the constructor's one argument into a Finder. Integers are tested first and taken as a
// number; Python's bool is an int, so True means finder 1. Strings and path objects go through
// os.fsdecode to a string, and whether that is a name or a path is left to Finder's constructor.
// Other types, bytes among them, raise TypeError.
std::unique_ptr<vistamorra::Finder> makeFinder(const py::object& which) {
  if (py::isinstance<py::int_>(which)) return std::make_unique<vistamorra::Finder>(py::cast<int>(which));
  if (py::isinstance<py::str>(which) || py::hasattr(which, "__fspath__"))
    return std::make_unique<vistamorra::Finder>(
        py::cast<std::string>(py::module_::import("os").attr("fsdecode")(which)));
  throw py::type_error("a finder is its number, its name or the path of a cascade file");
}

const char* const kModuleDoc = R"(Finds human faces in pictures with boosted cascades of Haar-like features.

    import vistamorra
    finder = vistamorra.Finder()          # the first shipped finder
    faces = finder.detect(image)          # image: numpy uint8, H x W or H x W x 3 (BGR)
    for face in faces: print(face.x, face.y, face.width, face.height, face.score)
    boxes = faces.as_array()              # N x 4 int32: x, y, width, height

Errors (a cascade or picture file that cannot be read, a picture too large)
raise vistamorra.Error, a RuntimeError; wrong arguments raise TypeError or
ValueError. A Finder may be used from several threads at once; the scan
releases the GIL.)";

// The defaults described here are set by the argument lists in PYBIND11_MODULE, so a change there
// has to be repeated in this text.
const char* const kDetectDoc = R"(Finds the faces in a picture in memory.

image: a numpy array of dtype uint8, H x W (grey) or H x W x 3 or 4
    (colour), with any strides (a copy is made when the pixels of a row do
    not follow one another).
channels: 'bgr' (the default for 3 channels, as OpenCV gives), 'rgb' (as
    Pillow and imageio give), 'bgra' (the default for 4) or 'rgba'; 'grey'
    (the only one) for 1.
min_neighbours: the vote's minimum; None takes the finder's calibration.
min_size, max_size: smallest and largest face width in pixels; 0: open.
grouping: 'default' (as vistamorra-find: the neighbour vote where the
    finder is calibrated for it), 'neighbours' or 'touching'.
threads: threads of the scan; 0: one per processor.

Returns Faces: a sequence of Face (x, y, width, height, score) with
as_array(). The defaults give the faces vistamorra-find --tilt 0 gives:
the upright search (detect_turned() searches at a tilt).)";

const char* const kDetectTurnedDoc = R"(Finds the faces in a picture in memory, upright and
tilted by up to max_tilt degrees either way (0 to 90; 0: upright only), as
vistamorra-find --tilt does (its default, 45, is max_tilt's).

Returns a list of TurnedFace: box (the upright Face holding the face's
turned square), angle (degrees, counter-clockwise as the picture is seen)
and corners (four (x, y) pairs in pixels: top-left, top-right,
bottom-right, bottom-left as the face stands upright). The other arguments
as for detect(); grouping='touching' searches upright only (max_tilt=0).)";

}  // namespace

// Binds the classes and functions. Face is registered before TurnedFace and Faces, which hand out
// Face objects, so that the generated signatures can show its Python name.
PYBIND11_MODULE(vistamorra, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = vistamorra::version();
  // Translates the library's exception wherever a bound call throws it, including imageView's
  // refusal of a picture that is too large. As a RuntimeError it is also caught by callers who do
  // not know the class.
  py::register_exception<vistamorra::Error>(m, "Error", PyExc_RuntimeError);

  // The fields are read-only from Python. Iterating yields the five values, so a face can be
  // unpacked as x, y, width, height, score.
  py::class_<vistamorra::Face>(m, "Face", "A face: top-left corner and size in pixels, and its score.")
      .def_readonly("x", &vistamorra::Face::x)
      .def_readonly("y", &vistamorra::Face::y)
      .def_readonly("width", &vistamorra::Face::width)
      .def_readonly("height", &vistamorra::Face::height)
      .def_readonly("score", &vistamorra::Face::score, "How many accepted scan windows make up the face.")
      .def("__iter__", [](const vistamorra::Face& f) { return py::iter(faceTuple(f)); })
      .def("__eq__",
           [](const vistamorra::Face& f, const py::object& other) -> py::object {
             if (py::isinstance<vistamorra::Face>(other)) return py::bool_(faceTuple(f).equal(faceTuple(py::cast<vistamorra::Face>(other))));
             // A plain tuple is equal only with all five values, score included; one of four is
             // unequal.
             if (py::isinstance<py::tuple>(other)) return py::bool_(faceTuple(f).equal(other));
             // Lets Python ask the other operand and then fall back to identity, so comparing a
             // face with a number gives False instead of an exception.
             return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           })
      .def("__repr__", &faceRepr);

  py::class_<vistamorra::TurnedFace>(m, "TurnedFace", "A face found at a tilt: box, angle and corners.")
      .def_readonly("box", &vistamorra::TurnedFace::box, "The upright box holding the turned square (a Face).")
      .def_readonly("angle", &vistamorra::TurnedFace::angle, "Degrees, counter-clockwise as the picture is seen.")
      .def_property_readonly(
          "corners",
          [](const vistamorra::TurnedFace& f) {
            // A new list of tuples on each access: changing it does not change the face.
            py::list corners;
            for (const vistamorra::Corner& c : f.corners) corners.append(py::make_tuple(c.x, c.y));
            return corners;
          },
          "The turned square's corners, (x, y) in pixels: top-left, top-right, bottom-right, bottom-left.")
      .def("__repr__", &turnedFaceRepr);

  // Behaves as a sequence that cannot be altered from Python. Its iterator refers to the vector
  // inside, so keep_alive<0, 1> holds the Faces object for as long as the iterator exists, even in
  // a loop over a temporary result.
  py::class_<Faces>(m, "Faces", "The faces detect() found: a sequence of Face, and as_array().")
      .def("__len__", [](const Faces& f) { return f.faces.size(); })
      .def("__getitem__",
           [](const Faces& f, py::ssize_t i) {
             // Signed, so that negative indices can be counted from the end. With three faces, -1
             // becomes 2, while -4 becomes -1 and raises IndexError, as does 3.
             const auto n = static_cast<py::ssize_t>(f.faces.size());
             if (i < 0) i += n;
             if (i < 0 || i >= n) throw py::index_error("face index out of range");
             // Returned by value, so the Face stays valid after the Faces object is gone.
             return f.faces[static_cast<size_t>(i)];
           })
      .def("__iter__", [](const Faces& f) { return py::make_iterator(f.faces.begin(), f.faces.end()); },
           py::keep_alive<0, 1>())
      .def("__repr__",
           [](const Faces& f) {
             std::string text = "Faces([";
             for (size_t i = 0; i < f.faces.size(); ++i) text += (i ? ", " : "") + faceRepr(f.faces[i]);
             return text + "])";
           })
      .def("as_array", &boxesOf, "The boxes as an N x 4 int32 array: x, y, width, height (as OpenCV gives).");

  // The default argument 0 takes makeFinder's integer branch. In the search methods everything
  // after the image or path is keyword-only, so options can be added or reordered without breaking
  // callers.
  py::class_<vistamorra::Finder>(m, "Finder", "A face finder over one cascade.")
      .def(py::init(&makeFinder), "finder"_a = 0,
           "Reads a finder: a shipped one by number or name (see shipped_finders()), "
           "or a cascade file by its path.")
      .def_property_readonly("name", &vistamorra::Finder::name, "Its name, as vistamorra-find --list-finders prints.")
      .def_property_readonly("path", &vistamorra::Finder::path, "The cascade file it was read from.")
      .def("detect", &detectArray, kDetectDoc, "image"_a, py::kw_only(), "channels"_a = py::none(),
           "min_neighbours"_a = py::none(), "min_size"_a = 0, "max_size"_a = 0, "grouping"_a = "default",
           "threads"_a = 0)
      .def("detect_turned", &detectTurnedArray, kDetectTurnedDoc, "image"_a, py::kw_only(), "channels"_a = py::none(),
           "max_tilt"_a = vistamorra::kDefaultTilt, "min_neighbours"_a = py::none(), "min_size"_a = 0,
           "max_size"_a = 0, "grouping"_a = "default", "threads"_a = 0)
      .def(
          "detect_turned_file",
          [](const vistamorra::Finder& finder, const py::object& path, int maxTilt, const py::object& minNeighbours,
             int minSize, int maxSize, const std::string& grouping, int threads) {
            // Accepts str, bytes and path objects. This calls into Python, so it has to come
            // before the GIL is released.
            const std::string file = py::cast<std::string>(py::module_::import("os").attr("fsdecode")(path));
            const vistamorra::Options options = optionsOf(minNeighbours, minSize, maxSize, grouping, threads);
            // Reading the file is covered too, not just the scan. The GIL is back before pybind11
            // converts the returned vector to a list.
            py::gil_scoped_release unlocked;
            return finder.detectTurnedFile(file, options, maxTilt);
          },
          "detect_turned() on a picture file.", "path"_a, py::kw_only(), "max_tilt"_a = vistamorra::kDefaultTilt,
          "min_neighbours"_a = py::none(), "min_size"_a = 0, "max_size"_a = 0, "grouping"_a = "default",
          "threads"_a = 0)
      .def(
          "detect_file",
          [](const vistamorra::Finder& finder, const py::object& path, const py::object& minNeighbours, int minSize,
             int maxSize, const std::string& grouping, int threads) {
            const std::string file = py::cast<std::string>(py::module_::import("os").attr("fsdecode")(path));
            const vistamorra::Options options = optionsOf(minNeighbours, minSize, maxSize, grouping, threads);
            // A plain C++ object, so it can be filled and returned while the GIL is released; its
            // Python wrapper is made after the lambda ends.
            Faces found;
            py::gil_scoped_release unlocked;
            found.faces = finder.detectFile(file, options);
            return found;
          },
          "Finds the faces in a picture file (JPEG, PNG, GIF, TIFF, BMP, PNM, ...); "
          "the options as for detect().",
          "path"_a, py::kw_only(), "min_neighbours"_a = py::none(), "min_size"_a = 0, "max_size"_a = 0,
          "grouping"_a = "default", "threads"_a = 0);

  // A name's position in the list is the number that Finder() takes for it.
  m.def("shipped_finders", &vistamorra::Finder::shippedFinders, "The names of the shipped finders, by number.");
}
