// The C++ side of bench/python_bench.py: the same library call the Python
// module makes, timed in a loop without Python in between.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <utility>

#include "vistamorra/vistamorra.h"

namespace py = pybind11;

namespace {

// Seconds for `calls` detect() calls on a C-contiguous H x W x 3 BGR array,
// and the faces found in all (so that no call is left out).
std::pair<double, size_t> detectSeconds(const vistamorra::Finder& finder, py::array_t<uint8_t, py::array::c_style> image, int calls,
                     int threads) {
  const vistamorra::Image view{image.data(), static_cast<int>(image.shape(1)), static_cast<int>(image.shape(0)),
                               image.strides(0), vistamorra::Channels::BGR};
  vistamorra::Options options;
  options.threads = threads;
  py::gil_scoped_release unlocked;
  const auto start = std::chrono::steady_clock::now();
  size_t found = 0;
  for (int i = 0; i < calls; ++i) found += finder.detect(view, options).size();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return {spent.count(), found};
}

}  // namespace

PYBIND11_MODULE(vistamorra_bench_native, m) {
  // The Finder type is the module vistamorra's own.
  py::module_::import("vistamorra");
  m.def("detect_seconds", &detectSeconds);
}
