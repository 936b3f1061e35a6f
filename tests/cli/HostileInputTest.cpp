// Input that is broken, endless or malicious: each case gets one line of
// ours on standard error and the right status, never a hang, a crash or
// unbounded memory, and the good pictures after it are still searched.

#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "CliFixture.h"

namespace clitest {
namespace {

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string pngChunk(const std::string& type, const std::string& data) {
  auto bigEndian = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return bigEndian(static_cast<uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A well-formed PNG header that claims 16000 x 16000 pixels, with no data.
void writeHugeHeaderPng(const fs::path& path) {
  const std::string header("\0\0\x3E\x80\0\0\x3E\x80\x08\x02\0\0\0", 13);  // 8-bit RGB
  std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1A\n" << pngChunk("IHDR", header) << pngChunk("IEND", "");
}

struct HostileCase {
  const char* name;
  std::function<void(const fs::path&)> setUp;
  std::string arguments;  // after "VISTAMORRA --quiet"; face.png exists
  std::string input;      // standard input, unless the arguments redirect it
  int status;
  std::vector<std::string> message;  // parts of the one line on standard error
  bool restSearched;                 // face.png's record is on standard output
};

TEST_F(Cli, HostileInputGetsOneLineAndTheRestIsSearched) {
  const std::string cascade = "--cascade " + kCascade;
  const HostileCase cases[] = {
      {"FIFO as a picture", [](const fs::path& f) { mkfifo((f / "fifo.png").c_str(), 0600); },
       cascade + " fifo.png face.png", "", 1, {"fifo.png: ", "not a regular file"}, true},
      {"FIFO as a cascade", [](const fs::path& f) { mkfifo((f / "fifo.xml").c_str(), 0600); },
       "--cascade fifo.xml " + cascade + " face.png", "", 1, {"fifo.xml: cannot be read: not a regular file"}, true},
      {"/dev/zero as a cascade", nullptr, "--cascade /dev/zero " + cascade + " face.png", "", 1,
       {"/dev/zero: cannot be read: not a regular file"}, true},
      {"cascade of 65 MB", [](const fs::path& f) {
         std::ofstream(f / "huge.xml") << "<Vistamorra>";
         fs::resize_file(f / "huge.xml", 65 << 20);  // sparse: costs no disk
       },
       "--cascade huge.xml " + cascade + " face.png", "", 1, {"huge.xml: is 65 MB; a cascade file of more than 64 MB is not read"}, true},
      {"garbage cascade", [](const fs::path& f) { std::ofstream(f / "garbage.xml") << "\x7f" "ELF garbage\n"; },
       "--cascade garbage.xml " + cascade + " face.png", "", 1, {"garbage.xml: the file ends before"}, true},
      {"over-long list line", nullptr, cascade + " -", "face.png\n" + std::string(5000, 'a') + "\nface.png\n", 1,
       {"standard input: a line longer than 4096 bytes"}, true},
      {"endless list without separators", nullptr, cascade + " - < /dev/zero", "", 1,
       {"longer than 4096 bytes", "use -0"}, false},
      {"huge PNG header past --max-pixels", [](const fs::path& f) { writeHugeHeaderPng(f / "huge.png"); },
       "--max-pixels 4000 " + cascade + " huge.png face.png", "", 1, {"huge.png: ", "16000 x 16000"}, true},
      {"huge PNG header past the default limit", [](const fs::path& f) { writeHugeHeaderPng(f / "huge.png"); },
       cascade + " huge.png face.png", "", 1, {"huge.png: claims 16000 x 16000 pixels; at most 50000000"}, true},
      {"truncated TIFF",
       [](const fs::path& f) {
         ASSERT_EQ(edgePicture(24, true, 300, 200).save((f / "cut.tif").string()), 0);
         fs::resize_file(f / "cut.tif", fs::file_size(f / "cut.tif") / 2);
       },
       cascade + " cut.tif face.png", "", 1, {"cut.tif: "}, true},
      {"mark folder that cannot be written", nullptr, cascade + " --mark /proc/forbidden face.png", "", 1,
       {"/proc/forbidden: cannot be written"}, false},
      {"unsupported mark format", nullptr, cascade + " --mark out --format webp face.png", "", 2,
       {"--format takes bmp, gif, jpg, png, tif or pgm, not 'webp'"}, false},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    picture("face.png", true);
    if (c.setUp) c.setUp(folder);
    const Outcome r = shell("VISTAMORRA --quiet " + c.arguments, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = split(r.err);
    if (lines.empty()) {
      ADD_FAILURE() << "nothing on standard error";
      continue;
    }
    // A usage error adds the usage text after its line.
    if (c.status != 2) {
      EXPECT_EQ(lines.size(), 1u) << r.err;
    }
    for (const std::string& part : c.message) EXPECT_NE(lines[0].find(part), std::string::npos) << part << "\n" << r.err;
    EXPECT_EQ(r.err.find("internal check"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kFaceRecord + "face.png\n") != std::string::npos, c.restSearched) << r.out;
  }
}

// Makes a folder whose path is longer than the system takes (PATH_MAX), so
// that it cannot be read whoever runs the test, root included.
void makeUnreachableFolder(const fs::path& top) {
  fs::create_directories(top);
  const std::string name(200, 'd');
  int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 25 && at >= 0; ++depth) {
    ::mkdirat(at, name.c_str(), 0755);
    const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = inner;
  }
  ASSERT_GE(at, 0);
  ::close(at);
}

// Takes the folder above away again, deepest first, by relative names.
void removeUnreachableFolder(const fs::path& top) {
  const std::string name(200, 'd');
  std::vector<int> folders{::open(top.c_str(), O_RDONLY | O_DIRECTORY)};
  while (folders.back() >= 0) folders.push_back(::openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  folders.pop_back();
  for (; !folders.empty(); folders.pop_back()) {
    ::unlinkat(folders.back(), name.c_str(), AT_REMOVEDIR);
    ::close(folders.back());
  }
}

struct ListFaultCase {
  const char* name;
  std::function<void(const fs::path&)> setUp;
  std::string arguments;  // after "VISTAMORRA --quiet --cascade ..."
  std::string input;
  std::string recordPath;  // as the text record escapes it
  std::string reason;      // part of the record's reason
};

// Every failure, of a picture or of the list, has its record on standard
// output (text and JSON), and its one line on standard error shows the path
// escaped as the records do.
TEST_F(Cli, EveryFailureHasItsRecordAndOneLine) {
  const ListFaultCase cases[] = {
      {"a folder -r cannot read", [](const fs::path& f) { makeUnreachableFolder(f / "tree"); }, "-r tree face.png", "",
       "tree/" + std::string(200, 'd'), "cannot be read: File name too long"},
      {"a list line over 4,096 bytes", nullptr, "- face.png", std::string(5000, 'a') + "\n", "-",
       "a line longer than 4096 bytes"},
      {"a path with a newline", nullptr, "\"$(printf 'no\\nsuch.png')\" face.png", "", "no\\nsuch.png", "cannot be opened"},
  };
  for (const ListFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    picture("face.png", true);
    if (c.setUp) c.setUp(folder);
    const std::string command = "VISTAMORRA --quiet --cascade " + kCascade + " ";
    const Outcome text = shell(command + c.arguments, c.input);
    EXPECT_EQ(text.status, 1) << text.err;
    const std::vector<std::string> records = split(text.out);
    ASSERT_EQ(records.size(), 2u) << text.out;
    const std::string& failed = records[0].rfind("failed\t", 0) == 0 ? records[0] : records[1];
    EXPECT_EQ(failed.rfind("failed\t", 0), 0u) << text.out;
    EXPECT_NE(failed.find(c.reason), std::string::npos) << failed;
    EXPECT_EQ(failed.substr(failed.rfind('\t') + 1).rfind(c.recordPath, 0), 0u) << failed;
    EXPECT_NE(text.out.find(kFaceRecord + "face.png\n"), std::string::npos) << text.out;
    ASSERT_EQ(split(text.err).size(), 1u) << text.err;
    EXPECT_NE(text.err.find(c.recordPath), std::string::npos) << text.err;

    const Outcome json = shell(command + "--json " + c.arguments, c.input);
    EXPECT_EQ(json.status, 1);
    size_t errors = 0;
    for (const std::string& line : split(json.out)) errors += line.find("\"error\":") != std::string::npos;
    EXPECT_EQ(errors, 1u) << json.out;
    removeUnreachableFolder(folder / "tree");
  }
}

// A full disk gives the system's reason, and nothing half-written stays.
// On a tiny tmpfs where the system lets us mount one, else under a file size
// limit.
TEST_F(Cli, AFullDiskGivesTheSystemsReason) {
  Picture big = edgePicture(24, true, 300, 200);
  ASSERT_EQ(big.save((folder / "big.png").string()), 0);
  fs::create_directories(folder / "full");
  struct TinyDisk {
    std::string at;
    bool mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k") == 0;
    ~TinyDisk() {
      if (mounted) umount(at.c_str());
    }
  } disk{(folder / "full").string()};
  const bool mounted = disk.mounted;
  const Outcome r = mounted ? run("--quiet --cascade " + kCascade + " --mark full --format bmp big.png")
                            : shell("trap '' XFSZ; ulimit -f 16; VISTAMORRA --quiet --cascade " + kCascade +
                                    " --mark full --format bmp big.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(mounted ? "No space left on device" : "File too large"), std::string::npos) << r.err;
  EXPECT_EQ(split(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.out.find("failed\t"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(folder / "full")) << "a half-written copy stayed";
}

}  // namespace
}  // namespace clitest
