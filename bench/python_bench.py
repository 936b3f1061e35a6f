#!/usr/bin/python3
"""The Python module against the C++ call under it, and against OpenCV's
cv2.CascadeClassifier (haarcascade_frontalface_alt2) from Python, on one
640 x 480 picture, in one run: rounds interleave the three, and the medians
are compared.

    PYTHONPATH=build/python:build/python/bench bench/python_bench.py [PHOTO]
"""
import statistics
import sys
import time
from pathlib import Path

import cv2
import numpy as np

import vistamorra
import vistamorra_bench_native

ROUNDS = 15
CALLS = 5
ALT2 = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml"


def picture(path):
    image = cv2.imread(str(path))
    if image is None:
        sys.exit(f"{path}: cannot be read")
    return np.ascontiguousarray(cv2.resize(image, (640, 480), interpolation=cv2.INTER_AREA))


def per_call(function, calls=CALLS):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def call_cost(finder):
    """The Python call's own cost in microseconds: both ways on a picture of
    one scan window, where the scan takes almost nothing."""
    tiny = np.zeros((24, 24, 3), np.uint8)
    python, native = [], []
    for _ in range(ROUNDS):
        python.append(per_call(lambda: finder.detect(tiny, threads=1), 2000))
        seconds, _ = vistamorra_bench_native.detect_seconds(finder, tiny, 2000, 1)
        native.append(seconds / 2000)
    return statistics.median(python) * 1e6, statistics.median(native) * 1e6


def main():
    photo = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "tests/fixtures/face-160.jpg")
    image = picture(photo)
    finder = vistamorra.Finder()
    cascade = cv2.CascadeClassifier(ALT2)
    cv2.setNumThreads(1)

    def opencv():
        grey = cv2.equalizeHist(cv2.cvtColor(image, cv2.COLOR_BGR2GRAY))
        return cascade.detectMultiScale(grey, scaleFactor=1.2, minNeighbors=3)

    found = {"vistamorra": len(finder.detect(image, threads=1)), "opencv alt2": len(opencv())}
    times = {"python": [], "c++": [], "opencv": []}
    for _ in range(ROUNDS):
        times["python"].append(per_call(lambda: finder.detect(image, threads=1)))
        seconds, _ = vistamorra_bench_native.detect_seconds(finder, image, CALLS, 1)
        times["c++"].append(seconds / CALLS)
        times["opencv"].append(per_call(opencv))
    median = {name: statistics.median(values) for name, values in times.items()}

    print(f"picture: {photo} scaled to 640 x 480; one scan thread; {ROUNDS} rounds of {CALLS} calls")
    print(f"faces: {found}")
    for name, label in (("c++", "vistamorra C++ Finder::detect"), ("python", "vistamorra Python Finder.detect"),
                        ("opencv", "cv2 equalizeHist + alt2 detectMultiScale(1.2, 3)")):
        print(f"  {label:50s} median {median[name] * 1e3:8.2f} ms   min {min(times[name]) * 1e3:8.2f} ms")
    overhead = (median["python"] - median["c++"]) / median["c++"] * 100
    best = (min(times["python"]) - min(times["c++"])) / min(times["c++"]) * 100
    print(f"Python over C++: {overhead:+.2f} % (medians), {best:+.2f} % (minima)")
    python_us, native_us = call_cost(finder)
    print(f"24 x 24 picture, per call: Python {python_us:.1f} us, C++ {native_us:.1f} us: "
          f"the Python call adds {python_us - native_us:.1f} us, "
          f"{(python_us - native_us) / (median['c++'] * 1e6) * 100:.4f} % of the 640 x 480 scan")
    print(f"vistamorra / OpenCV alt2 from Python: {median['python'] / median['opencv']:.2f}")


if __name__ == "__main__":
    main()
