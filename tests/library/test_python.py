"""The Python module against vistamorra-find, on numpy arrays of every
layout, with wrong inputs and from several threads."""
import json
import os
import pydoc
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import vistamorra

SOURCE = Path(os.environ["VISTAMORRA_SOURCE"])
FIND = os.environ["VISTAMORRA_FIND"]
JPEG = SOURCE / "tests/fixtures/face-160.jpg"
PPM = SOURCE / "tests/fixtures/face-160.ppm"


def read_ppm(path):
    """The RGB pixels of a binary PPM of maxval 255."""
    data = path.read_bytes()
    magic, width, height, maxval, pixels = data.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    return np.frombuffer(pixels, np.uint8).reshape(int(height), int(width), 3)


def command_line_faces(picture, *arguments):
    # The library searches upright, as vistamorra-find --tilt 0 does.
    out = subprocess.run([FIND, "--json", "--tilt", "0", *arguments, str(picture)], check=True,
                         capture_output=True, text=True).stdout
    return [(f["x"], f["y"], f["width"], f["height"], f["score"]) for f in json.loads(out)["faces"]]


def tuples(faces):
    return [tuple(face) for face in faces]


@pytest.fixture(scope="module")
def rgb():
    return read_ppm(PPM)


@pytest.fixture(scope="module")
def finder():
    return vistamorra.Finder()


@pytest.mark.parametrize("arguments, max_tilt", [([], None), (["--tilt", "45"], 45), (["--tilt", "0"], 0)])
def test_turned_faces_are_the_command_lines(rgb, arguments, max_tilt):
    out = subprocess.run([FIND, "--json", *arguments, str(PPM)], check=True, capture_output=True, text=True).stdout
    expected = [((f["x"], f["y"], f["width"], f["height"], f["score"]), f["angle"], f["corners"])
                for f in json.loads(out)["faces"]]
    finder = vistamorra.Finder()
    kwargs = {} if max_tilt is None else {"max_tilt": max_tilt}
    for found in (finder.detect_turned(rgb, channels="rgb", **kwargs), finder.detect_turned_file(PPM, **kwargs)):
        assert [(tuple(f.box), round(f.angle, 2) + 0.0, [[round(v, 2) + 0.0 for v in c] for c in f.corners])
                for f in found] == expected
    assert expected, "the portrait shows a face"


@pytest.mark.parametrize("index", [0, 1])
def test_defaults_find_what_the_command_line_finds(rgb, index):
    finder = vistamorra.Finder(index)
    expected = command_line_faces(PPM, "--finder", str(index))
    assert expected or index != 0, "the portrait shows a face"
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    grey = (rgb.astype(np.uint16).sum(axis=2) // 3).astype(np.uint8)
    assert tuples(finder.detect(bgr)) == expected
    assert tuples(finder.detect(rgb, channels="rgb")) == expected
    assert tuples(finder.detect(grey)) == expected
    assert tuples(finder.detect_file(JPEG)) == command_line_faces(JPEG, "--finder", str(index))


def test_options_follow_the_command_line(finder):
    cases = [({"grouping": "touching"}, ["--group", "touching"]),
             ({"min_neighbours": 40}, ["--min-neighbours", "40"]),
             ({"min_size": 70}, ["--min-size", "70"]),
             ({"max_size": 60, "threads": 1}, ["--max-size", "60"])]
    plain = tuples(finder.detect_file(PPM))
    for keywords, arguments in cases:
        found = tuples(finder.detect_file(PPM, **keywords))
        assert found == command_line_faces(PPM, *arguments), keywords
        assert found != plain, f"{keywords} changes nothing on this picture"


def test_views_and_strides_give_the_faces_of_their_pixels(finder, rgb):
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    expected = tuples(finder.detect(bgr))
    framed = np.zeros((200, 230, 3), np.uint8)
    framed[10:170, 20:180] = bgr
    assert tuples(finder.detect(framed[10:170, 20:180])) == expected      # rows apart
    assert tuples(finder.detect(rgb[..., ::-1])) == expected               # channels reversed
    assert tuples(finder.detect(np.asfortranarray(bgr))) == expected       # column-major
    assert tuples(finder.detect(bgr[..., :1])) == tuples(finder.detect(np.ascontiguousarray(bgr[..., 0])))
    for view in (bgr[::-1, ::-1], bgr[::2, ::2], bgr.transpose(1, 0, 2)):
        assert tuples(finder.detect(view)) == tuples(finder.detect(np.ascontiguousarray(view)))
    assert bgr.flags.writeable and np.array_equal(bgr, np.ascontiguousarray(rgb[..., ::-1])), "input left alone"


def test_faces_as_a_sequence_and_as_an_array(finder, rgb):
    faces = finder.detect(rgb, channels="rgb")
    boxes = faces.as_array()
    assert boxes.dtype == np.int32 and boxes.shape == (len(faces), 4)
    assert [list(row) for row in boxes] == [[f.x, f.y, f.width, f.height] for f in faces]
    assert faces[-1] == faces[len(faces) - 1]
    empty = finder.detect(np.zeros((50, 50), np.uint8))
    assert len(empty) == 0 and empty.as_array().shape == (0, 4)
    with pytest.raises(IndexError):
        faces[len(faces)]


@pytest.mark.parametrize("call, error, message", [
    (lambda f: f.detect(np.zeros((40, 40), np.float32)), TypeError, "dtype uint8, not float32"),
    (lambda f: f.detect([[0] * 40] * 40), TypeError, "numpy array"),
    (lambda f: f.detect(np.zeros(40, np.uint8)), ValueError, "shape (40,)"),
    (lambda f: f.detect(np.zeros((4, 40, 40, 3), np.uint8)), ValueError, "H x W"),
    (lambda f: f.detect(np.zeros((40, 40, 2), np.uint8)), ValueError, "H x W"),
    (lambda f: f.detect(np.zeros((0, 40), np.uint8)), ValueError, "empty"),
    (lambda f: f.detect(np.zeros((40, 40, 3), np.uint8), channels="rgba"), ValueError, "'rgba' does not fit"),
    (lambda f: f.detect(np.zeros((40, 40, 3), np.uint8), channels="hsv"), ValueError, "'bgr' or 'rgb'"),
    (lambda f: f.detect(np.zeros((40, 40), np.uint8), channels="rgb"), ValueError, "'grey' with 1"),
    (lambda f: f.detect(np.broadcast_to(np.zeros(1, np.uint8), (1 << 31, 24))), ValueError, "is not searched"),
    (lambda f: f.detect(np.broadcast_to(np.zeros(1, np.uint8), (60000, 60000))), vistamorra.Error, "too large"),
    (lambda f: f.detect(np.zeros((40, 40), np.uint8), min_size=90, max_size=80), ValueError, "larger"),
    (lambda f: f.detect(np.zeros((40, 40), np.uint8), min_neighbours=-1), ValueError, "0 to 1000"),
    (lambda f: f.detect(np.zeros((40, 40), np.uint8), grouping="vote"), ValueError, "'touching'"),
    (lambda f: f.detect(np.zeros((40, 40), np.uint8), min_size="big"), TypeError, "incompatible"),
    (lambda f: f.detect(np.zeros((40, 40), np.uint8), grouping="touching", min_neighbours=2),
     vistamorra.Error, "neighbour grouping"),
    (lambda f: f.detect_file("/nonexistent/face.jpg"), vistamorra.Error, "face.jpg"),
    (lambda f: vistamorra.Finder("/nonexistent/cascade.xml"), vistamorra.Error, "cannot be opened"),
    (lambda f: vistamorra.Finder(7), vistamorra.Error, "finder 7 does not exist"),
    (lambda f: vistamorra.Finder(1.5), TypeError, "its number, its name"),
])
def test_wrong_inputs_raise_with_the_reason(finder, call, error, message):
    with pytest.raises(error) as raised:
        call(finder)
    assert message in str(raised.value)


def test_errors_are_runtime_errors():
    assert issubclass(vistamorra.Error, RuntimeError)


def test_threads_give_the_faces_of_one_by_one(finder, rgb):
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    pictures = [bgr, bgr[:, ::-1], np.ascontiguousarray(np.rot90(bgr)), np.kron(bgr[..., 0], np.ones((2, 2), np.uint8))]
    one_by_one = [tuples(finder.detect(p)) for p in pictures]
    assert any(one_by_one), "some picture shows a face"
    with ThreadPoolExecutor(max_workers=4) as pool:
        side_by_side = list(pool.map(lambda p: tuples(finder.detect(p, threads=1)), pictures))
    assert side_by_side == one_by_one


def test_help_documents_the_module():
    text = pydoc.render_doc(vistamorra, renderer=pydoc.plaintext)
    for words in ("Finds human faces", "class Finder", "detect(", "channels: 'bgr'", "as_array(",
                  "detect_file(", "shipped_finders("):
        assert words in text, words


def readme_example(heading, language):
    readme = (SOURCE / "README.md").read_text()
    section = readme.split(f"## {heading}\n", 1)[1]
    return re.search(rf"```{language}\n(.*?)```", section, re.S).group(1)


def test_the_readme_python_example_runs_as_written():
    example = readme_example("Use it from Python", "python")
    out = subprocess.run([sys.executable, "-c", example], cwd=SOURCE, check=True,
                         capture_output=True, text=True).stdout
    expected = command_line_faces(JPEG)
    assert [tuple(map(int, line.split())) for line in out.splitlines()] == expected
