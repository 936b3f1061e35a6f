// The public API against vistamorra-find: the same faces from a file, from
// the caller's pixels in every channel order, and errors as exceptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <regex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "vistamorra/picture/Picture.h"
#include "vistamorra/vistamorra.h"

namespace {

namespace fs = std::filesystem;
const std::string kFace = VISTAMORRA_FIXTURES "/face-160.jpg";

// Returns what the command writes to standard output and drops its exit status, so a failing
// command shows only through its text. If popen fails the result is empty: the loop tests the pipe
// first, and unique_ptr does not call pclose on null.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> chunk;
  while (pipe && fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
  return out;
}

// The faces as vistamorra-find --json writes them.
std::string json(const std::vector<vistamorra::Face>& faces) {
  // Only the faces member is built, without the braces of a whole document, since the command line
  // helpers below cut the same piece out of the program's output. Key order and punctuation count,
  // because the tests compare the texts as strings. No faces gives "faces":[].
  std::string text = "\"faces\":[";
  for (size_t i = 0; i < faces.size(); ++i) {
    const vistamorra::Face& f = faces[i];
    text += (i ? ",{" : "{") + std::string("\"x\":") + std::to_string(f.x) + ",\"y\":" + std::to_string(f.y) +
            ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
            ",\"score\":" + std::to_string(f.score) + "}";
  }
  return text + "]";
}

// A number as vistamorra-find --json writes it: to a hundredth, no trailing zeros.
std::string jsonNumber(double value) {
  char text[64];
  // Adding 0.0 turns a negative zero into a plain one: -0.004 rounds to -0.0 and would print as
  // -0.00. The two fixed decimals also protect whole numbers from the stripping below: 100 prints
  // as 100.00, loses its zeros up to the point, then the point, and stays 100.
  std::snprintf(text, sizeof text, "%.2f", std::round(value * 100.0) / 100.0 + 0.0);
  std::string number = text;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number == "-0" ? "0" : number;
}

// Faces found at a tilt as vistamorra-find --json writes them.
std::string json(const std::vector<vistamorra::TurnedFace>& faces) {
  std::string text = "\"faces\":[";
  for (size_t i = 0; i < faces.size(); ++i) {
    const vistamorra::Face& f = faces[i].box;
    text += (i ? ",{" : "{") + std::string("\"x\":") + std::to_string(f.x) + ",\"y\":" + std::to_string(f.y) +
            ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
            ",\"score\":" + std::to_string(f.score) + ",\"angle\":" + jsonNumber(faces[i].angle) + ",\"corners\":[";
    // Each corner becomes an [x,y] pair, so a face ends in ]]} and brackets nest inside the faces
    // array. Both command line helpers have to allow for that when they look for the array's end.
    for (int k = 0; k < 4; ++k)
      text += std::string(k ? "," : "") + "[" + jsonNumber(faces[i].corners[k].x) + "," +
              jsonNumber(faces[i].corners[k].y) + "]";
    text += "]}";
  }
  return text + "]";
}

// The faces vistamorra-find writes, angles and corners included.
std::string commandLineTurnedFaces(const std::string& arguments, const std::string& picture) {
  // The arguments go to the shell unquoted, so one string can carry several options, such as
  // "--finder 0 --tilt 45". Error output is discarded.
  const std::string out = run(std::string(VISTAMORRA_FIND) + " --json " + arguments + " " + picture + " 2>/dev/null");
  const size_t from = out.find("\"faces\":[");
  // Every face with corners itself ends in ]}, so the search runs from the back. This relies on
  // the faces array being the last member the program writes.
  const size_t to = out.rfind("]}");
  // Without the markers the whole output is returned behind a message, so the comparison fails and
  // shows what the program wrote instead.
  return from == std::string::npos || to == std::string::npos ? "no faces in: " + out
                                                              : out.substr(from, to + 1 - from);
}

// The faces of vistamorra-find's upright scan (the library's), without the
// angle and corners it writes besides.
std::string commandLineFaces(const std::string& arguments, const std::string& picture) {
  const std::string written =
      run(std::string(VISTAMORRA_FIND) + " --json --tilt 0 " + arguments + " " + picture + " 2>/dev/null");
  // The character class has no quotes, letters or braces, so a match cannot run on into the next
  // face: "score":5,"angle":0,"corners":[[1,2],[3,2],[3,4],[1,4]]} becomes "score":5}. A face at
  // any other angle keeps its text and makes the comparison fail.
  const std::string out = std::regex_replace(written, std::regex(",\"angle\":0,\"corners\":\\[[-0-9.,\\[\\]]*\\]\\]"), "");
  const size_t from = out.find("\"faces\":[");
  // With the corners gone no bracket is nested, so the first ] closes the array.
  const size_t to = out.find("]", from);
  return from == std::string::npos ? "no faces in: " + out : out.substr(from, to + 1 - from);
}

// The picture's pixels as the programs decode them: BGR rows with
// `padding` bytes after each.
struct Pixels {
  std::vector<unsigned char> bytes;
  int width = 0, height = 0;
  // Bytes from the start of one row to the start of the next, padding included.
  std::ptrdiff_t stride = 0;
};

Pixels decoded(const std::string& path, int padding) {
  Picture picture;
  // The checks here are EXPECT because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one.
  EXPECT_EQ(picture.load(path), 0);
  EXPECT_EQ(picture.bitsPerPixel(), 24);
  // The call without a buffer gives the byte count, which sizes the buffer for the second call.
  std::vector<unsigned char> rows(picture.getBitmapBits(0, nullptr));
  picture.getBitmapBits(static_cast<long>(rows.size()), rows.data());
  Pixels pixels{{}, picture.width(), picture.height(), picture.width() * 3 + padding};
  pixels.bytes.resize(pixels.stride * pixels.height);
  // Rows are copied one at a time because the picture's own row length may differ from the stride
  // wanted here. With 5 pixels and a padding of 3 the stride is 18, so row 1 starts at byte 18
  // whatever bytesPerRow() is.
  for (int y = 0; y < pixels.height; ++y)
    std::copy_n(&rows[y * picture.bytesPerRow()], pixels.width * 3, &pixels.bytes[y * pixels.stride]);
  return pixels;
}

// The same pixels in another channel order (alpha 0 keeps the grey mean of
// a 32-bit pixel apart from the 24-bit one, so only its presence is checked).
Pixels reordered(const Pixels& bgr, vistamorra::Channels channels) {
  const int depth = vistamorra::channelCount(channels);
  // Five spare bytes a row keep the stride different from the pixel width in each order: 10 pixels
  // of four channels take 45 bytes, not 40.
  Pixels out{{}, bgr.width, bgr.height, bgr.width * depth + 5};
  out.bytes.assign(out.stride * out.height, 0);
  for (int y = 0; y < bgr.height; ++y)
    for (int x = 0; x < bgr.width; ++x) {
      const unsigned char* p = &bgr.bytes[y * bgr.stride + x * 3];
      unsigned char* q = &out.bytes[y * out.stride + x * depth];
      const bool rgb = channels == vistamorra::Channels::RGB || channels == vistamorra::Channels::RGBA;
      // Grey is the mean of the three channels, rounded down: 10, 20 and 31 give 20. For the RGB
      // orders the index 2 - c swaps the outer channels and leaves green in place.
      if (depth == 1) q[0] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
      else for (int c = 0; c < 3; ++c) q[c] = p[rgb ? 2 - c : c];
    }
  return out;
}

vistamorra::Image imageOf(const Pixels& pixels, vistamorra::Channels channels) {
  // The image only points into the vector, so the Pixels must outlive every search that uses it.
  return {pixels.bytes.data(), pixels.width, pixels.height, pixels.stride, channels};
}

TEST(Library, DefaultsFindWhatTheCommandLineFinds) {
  const Pixels bgr = decoded(kFace, 3);
  for (int index : {0, 1}) {
    SCOPED_TRACE("finder " + std::to_string(index));
    const vistamorra::Finder finder(index);
    const std::string expected = commandLineFaces("--finder " + std::to_string(index), kFace);
    EXPECT_EQ(json(finder.detectFile(kFace)), expected);
    EXPECT_EQ(json(finder.detect(imageOf(bgr, vistamorra::Channels::BGR))), expected);
    // These are held to the text expected for the file itself, so neither the channel order nor a
    // grey mean taken beforehand may change a box or a score.
    for (auto channels : {vistamorra::Channels::Grey, vistamorra::Channels::RGB}) {
      const Pixels other = reordered(bgr, channels);
      EXPECT_EQ(json(finder.detect(imageOf(other, channels))), expected);
    }
  }
  // A finder can be chosen by name or by number, and with no argument it is the first of the
  // shipped ones.
  EXPECT_EQ(vistamorra::Finder("Frontal_SingleStage").path(), vistamorra::Finder(1).path());
  EXPECT_EQ(vistamorra::Finder().name(), vistamorra::Finder::shippedFinders()[0]);
}

// A face filling its picture is found only by the levels that reach past
// the picture's edge, which the library must scan as the command line does.
TEST(Library, AFaceFillingThePictureIsFoundAsTheCommandLineFindsIt) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vistamorra-closeup-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string closeUp = (dir / "closeup.png").string();
  const QImage face = QImage(QString::fromStdString(kFace)).copy(50, 32, 64, 64);
  ASSERT_TRUE(face.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .save(QString::fromStdString(closeUp)));
  const std::vector<vistamorra::Face> faces = vistamorra::Finder(0).detectFile(closeUp);
  // The count is checked on its own because two empty lists would also pass the comparison below.
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_EQ(json(faces), commandLineFaces("--finder 0", closeUp));
  fs::remove_all(dir);
}

TEST(Library, OptionsMeanWhatTheCommandLineOptionsMean) {
  struct Case {
    vistamorra::Options options;
    std::string arguments;
  };
  std::vector<Case> cases(4);
  cases[0].options.grouping = vistamorra::Grouping::Touching;
  cases[0].arguments = "--group touching";
  cases[1].options.minNeighbours = 40;
  cases[1].arguments = "--min-neighbours 40";
  cases[2].options.minSize = 70;
  cases[2].arguments = "--min-size 70";
  cases[3].options.maxSize = 60;
  // The thread count has no counterpart in the arguments: it must not change the faces found.
  cases[3].options.threads = 1;
  cases[3].arguments = "--max-size 60";
  const vistamorra::Finder finder;
  const std::string plain = json(finder.detectFile(kFace));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string found = json(finder.detectFile(kFace, c.options));
    EXPECT_EQ(found, commandLineFaces(c.arguments, kFace));
    // Without this check a case would also pass if both sides ignored the option.
    EXPECT_NE(found, plain) << "the option changes nothing on this picture";
  }
}

// detectTurned is vistamorra-find's search at a tilt, its default included;
// at 0 it is detect() with every face at angle 0.
TEST(Library, TurnedSearchFindsWhatTheCommandLineFinds) {
  const Pixels bgr = decoded(kFace, 3);
  for (int index : {0, 1}) {
    SCOPED_TRACE("finder " + std::to_string(index));
    const vistamorra::Finder finder(index);
    const std::string finderArgument = "--finder " + std::to_string(index);
    // Neither side names a tilt here, so this compares the two defaults.
    EXPECT_EQ(json(finder.detectTurnedFile(kFace)), commandLineTurnedFaces(finderArgument, kFace));
    EXPECT_EQ(json(finder.detectTurned(imageOf(bgr, vistamorra::Channels::BGR), {}, 45)),
              commandLineTurnedFaces(finderArgument + " --tilt 45", kFace));
    const std::vector<vistamorra::TurnedFace> upright = finder.detectTurnedFile(kFace, {}, 0);
    // The sizes must agree before the loop, which reads both lists with the same index.
    ASSERT_EQ(upright.size(), finder.detectFile(kFace).size());
    for (size_t i = 0; i < upright.size(); ++i) {
      EXPECT_EQ(json({upright[i].box}), json({finder.detectFile(kFace)[i]}));
      EXPECT_EQ(upright[i].angle, 0.0);
      // Corner 2 lies on the right edge, counted as x + width and not as the last column inside
      // the box.
      EXPECT_EQ(upright[i].corners[2].x, upright[i].box.x + upright[i].box.width);
    }
  }
  vistamorra::Options touching;
  touching.grouping = vistamorra::Grouping::Touching;
  EXPECT_THROW(vistamorra::Finder().detectTurnedFile(kFace, touching), vistamorra::Error);
  EXPECT_THROW(vistamorra::Finder().detectTurnedFile(kFace, {}, 91), vistamorra::Error);
  // The touching grouping is refused at the default tilt above but accepted at 0, where the search
  // is the upright one.
  EXPECT_EQ(vistamorra::Finder().detectTurnedFile(kFace, touching, 0).size(),
            vistamorra::Finder().detectFile(kFace, touching).size());
}

TEST(Library, ColourWithAlphaIsSearched) {
  const Pixels bgra = reordered(decoded(kFace, 0), vistamorra::Channels::BGRA);
  EXPECT_NO_THROW(vistamorra::Finder().detect(imageOf(bgra, vistamorra::Channels::RGBA)));
}

TEST(Library, FailuresThrowTheReasonAndPrintNothing) {
  const fs::path scratch = fs::temp_directory_path() / ("vistamorra-library-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // case reads it. Its elements are left unclosed on purpose, to make the parse fail.
  std::ofstream(scratch / "broken.xml") << "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>1 2 3";
  std::ofstream(scratch / "broken.jpg") << "not a picture";
  // Four bytes back all the image cases. The huge one claims 2^40 pixels over them, so it has to
  // be refused from its sizes before any pixel is read.
  const unsigned char pixel[4] = {};
  const vistamorra::Finder finder;
  struct Case {
    std::string name;
    std::function<void()> call;
    // A part of the message that must appear in it, not the whole text.
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing cascade", [&] { vistamorra::Finder((scratch / "none.xml").string()); }, "none.xml: cannot be opened"},
      {"broken cascade", [&] { vistamorra::Finder((scratch / "broken.xml").string()); }, "broken.xml"},
      {"folder as cascade", [&] { vistamorra::Finder(scratch.string()); }, "not a regular file"},
      {"finder number", [] { vistamorra::Finder(2); }, "finder 2 does not exist"},
      {"missing picture", [&] { finder.detectFile((scratch / "none.jpg").string()); }, "none.jpg"},
      {"broken picture", [&] { finder.detectFile((scratch / "broken.jpg").string()); }, "broken.jpg"},
      {"folder as picture", [&] { finder.detectFile(scratch.string()); }, "is a folder"},
      {"no pixels", [&] { finder.detect({nullptr, 1, 1, 1, vistamorra::Channels::Grey}); }, "no pixels"},
      {"empty", [&] { finder.detect({pixel, 0, 1, 1, vistamorra::Channels::Grey}); }, "0 x 1 pixels"},
      {"short stride", [&] { finder.detect({pixel, 1, 1, 3, vistamorra::Channels::BGRA}); }, "stride of 3"},
      {"huge", [&] { finder.detect({pixel, 1 << 20, 1 << 20, 1 << 20, vistamorra::Channels::Grey}); }, "too large"},
      {"sizes", [&] {
         vistamorra::Options o;
         o.minSize = 90;
         o.maxSize = 80;
         finder.detectFile(kFace, o);
       }, "minSize is larger than maxSize"},
      {"touching vote", [&] {
         vistamorra::Options o;
         o.grouping = vistamorra::Grouping::Touching;
         // Touching alone is accepted in the options test; it is the vote count set beside it that
         // must be refused.
         o.minNeighbours = 2;
         finder.detectFile(kFace, o);
       }, "goes with the neighbour grouping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest allows one stderr capture at a time, so each pass has to reach GetCapturedStderr
    // before the next begins. ADD_FAILURE does not leave the loop, which keeps that true when
    // nothing is thrown.
    testing::internal::CaptureStderr();
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const vistamorra::Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  fs::remove_all(scratch);
}

TEST(Library, OneFinderSearchesOnSeveralThreadsAtOnce) {
  const vistamorra::Finder finder;
  const Pixels bgr = decoded(kFace, 0);
  const std::string alone = json(finder.detect(imageOf(bgr, vistamorra::Channels::BGR)));
  std::vector<std::future<std::string>> searches;
  for (int i = 0; i < 4; ++i)
    searches.push_back(std::async(std::launch::async, [&] {
      vistamorra::Options options;
      options.threads = 1;
      return json(finder.detect(imageOf(bgr, vistamorra::Channels::BGR), options));
    }));
  for (auto& search : searches) EXPECT_EQ(search.get(), alone);
}

}  // namespace
