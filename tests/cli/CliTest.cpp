#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include "CliFixture.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/cli/Records.h"
#include "vistamorra/cli/WorkerPlan.h"

namespace clitest {
namespace {

TEST_F(Cli, TextRecordsAreTabSeparatedWithThePathLastAndEscaped) {
  const std::string face = picture("face.png", true);
  picture("flat.bmp", false);
  picture("a: b.png", true);
  picture("tab\there.png", false);
  picture("new\nline.png", true);
  const Outcome r = run("--quiet --cascade " + kCascade + " " + face + " flat.bmp 'a: b.png' 'tab\there.png' 'new\nline.png'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFaceRecord + face + "\n" + "0 faces\t\tEdge_Cascade\tflat.bmp\n" + kFaceRecord + "a: b.png\n" +
                       "0 faces\t\tEdge_Cascade\ttab\\there.png\n" + kFaceRecord + "new\\nline.png\n");
  EXPECT_EQ(r.err, "");

  // With -0 the list and the records are NUL-separated, the path as it is.
  const Outcome nul = run("--quiet -0 --cascade " + kCascade + " -", std::string("new\nline.png\0flat.bmp\0", 22));
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(nul.out, kFaceRecord + "new\nline.png" + '\0' + "0 faces\t\tEdge_Cascade\tflat.bmp" + '\0');
}

TEST_F(Cli, JsonCarriesSizeFinderTimeFacesAndScores) {
  picture("face.png", true);
  const Outcome r = run("--quiet --json --cascade " + kCascade + " face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prefix = "{\"path\":\"face.png\",\"width\":60,\"height\":50,\"finder\":\"Edge_Cascade\",\"ms\":";
  ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  const size_t faces = r.out.find(",\"faces\":[{\"x\":20,\"y\":15,\"width\":20,\"height\":20,\"score\":");
  ASSERT_NE(faces, std::string::npos) << r.out;
  EXPECT_GE(std::atoi(r.out.c_str() + r.out.find("score\":") + 7), 1) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "}]}\n");
}

// A name in Latin-1 is opened by its bytes; JSON stays UTF-8 and carries the
// exact bytes in path_base64.
TEST_F(Cli, NamesThatAreNotUtf8AreOpenedAndReportedExactly) {
  picture("plain.png", true);
  const std::string latin1 = "caf\xe9.png";
  fs::rename(folder / "plain.png", folder / latin1);
  const Outcome r = run("--quiet --json --cascade " + kCascade + " --mark out '" + latin1 + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"path\":\"caf\xef\xbf\xbd.png\",\"path_base64\":\"" + base64(latin1) + "\",", 0), 0u)
      << r.out;
  EXPECT_TRUE(isValidUtf8(r.out));
  EXPECT_NE(r.out.find("\"faces\":[{"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(folder / "out" / latin1));
}

TEST(Records, Base64AndUtf8Checks) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("caf\xe9"), "Y2Fm6Q==");
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"plain", true},          {"caf\xc3\xa9", true},   {"\xf0\x9f\x99\x82", true},
               {"caf\xe9", false},       {"\xc0\xaf", false},     {"\xed\xa0\x80", false},
               {"\xf4\x90\x80\x80", false}, {"\xe2\x82", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    EXPECT_TRUE(isValidUtf8(jsonString(c.text))) << c.text;
  }
  EXPECT_EQ(jsonString(std::string("a\"\\\n\x01", 5)), "\"a\\\"\\\\\\n\\u0001\"");
}

TEST_F(Cli, EveryFinderSearchesEveryPictureAndKeepsItsResultWhenAnotherGivesUp) {
  picture("face.png", true);
  const Outcome r = run("--quiet --cascade " + kCascade + " --cascade " + kFixtures + "/tiny-monolithic.xml face.png");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFaceRecord + "face.png\n1 face\t20,15,20,20\tEdge_Single\tface.png\n");

  // A cascade that accepts every window gives up under the touching grouping
  // on a picture large enough; the first finder's faces still stand.
  std::string acceptAll = slurp(kCascade);
  acceptAll.replace(acceptAll.find("<name> Edge </name>"), 19, "<name> All </name>");
  acceptAll.replace(acceptAll.find("<threshold> 0.5 </threshold>"), 28, "<threshold> -9 </threshold>");
  std::ofstream(folder / "all.xml") << acceptAll;
  Picture big = edgePicture(24, true, 400, 300);
  ASSERT_EQ(big.save((folder / "big.png").string()), 0);
  const Outcome giving = run("--quiet --group touching --cascade " + kCascade + " --cascade all.xml big.png");
  EXPECT_EQ(giving.status, 1);
  const std::vector<std::string> lines = split(giving.out);
  ASSERT_EQ(lines.size(), 2u) << giving.out;
  EXPECT_EQ(lines[0], kFaceRecord + "big.png");
  EXPECT_EQ(lines[1].rfind("failed\t", 0), 0u) << lines[1];
  EXPECT_TRUE(endsWith(lines[1], "\tAll_Cascade\tbig.png")) << lines[1];
  EXPECT_NE(giving.err.find("big.png: All_Cascade: "), std::string::npos) << giving.err;
}

TEST_F(Cli, MarkedPicturesMatchWhatTheFinderDraws) {
  const std::string face = picture("face.png", true);
  const Outcome r = run("--cascade " + kCascade + " --mark marked face.png --mark marked");
  ASSERT_EQ(r.status, 0) << r.err;
  Picture expected;
  ASSERT_EQ(expected.load(face), 0);
  HaarDABFinder finder(kCascade.c_str());
  ASSERT_EQ(finder.find(expected), 1);
  Picture marked;
  ASSERT_EQ(marked.load((folder / "marked/face.png").string()), 0) << marked.errorString();
  EXPECT_EQ(pixelRows(expected), pixelRows(marked));

  const Outcome pgm = run("--cascade " + kCascade + " --mark marked --format pgm face.png");
  ASSERT_EQ(pgm.status, 0) << pgm.err;
  const std::string bytes = slurp(folder / "marked/face.pgm");
  ASSERT_EQ(bytes.size(), std::string("P5\n60 50\n255\n").size() + 60 * 50);
  EXPECT_EQ(bytes[13 + 15 * 60 + 20], 0);  // the frame's top-left corner
}

TEST_F(Cli, KeepsInputOrderWithSeveralJobsAndReadsPathsFromStandardInput) {
  std::string list, expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    picture(name, i % 3 == 0);
    list += name + "\n";
    expected += (i % 3 == 0 ? kFaceRecord : "0 faces\t\tEdge_Cascade\t") + name + "\n";
  }
  const Outcome r = run("--quiet --jobs 3 --cascade " + kCascade + " -", list);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// The first result comes while the list is still open: nothing waits for the
// end of standard input.
TEST_F(Cli, ResultsFollowTheListAsItArrives) {
  picture("face.png", true);
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
    if (chdir(folder.c_str()) != 0) _exit(125);
    execl(VISTAMORRA_FIND, "vistamorra-find", "--quiet", "--cascade", kCascade.c_str(), "-", static_cast<char*>(nullptr));
    _exit(126);
  }
  close(toChild[0]);
  close(fromChild[1]);
  auto readLine = [&] {
    std::string line;
    char c;
    pollfd ready{fromChild[0], POLLIN, 0};
    while (poll(&ready, 1, 20000) > 0 && read(fromChild[0], &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  };
  ASSERT_EQ(write(toChild[1], "face.png\n", 9), 9);
  EXPECT_EQ(readLine(), kFaceRecord + "face.png\n") << "no result before the list ended";
  ASSERT_EQ(write(toChild[1], "face.png\n", 9), 9);
  close(toChild[1]);
  EXPECT_EQ(readLine(), kFaceRecord + "face.png\n");
  EXPECT_EQ(readLine(), "") << "the end of the list ends the output";
  int status = 0;
  for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (kill(child, 0) == 0 && waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "still running after its list ended";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fromChild[0]);
}

TEST_F(Cli, BadPicturesAreReportedOnBothOutputsAndTheRestStillSearched) {
  picture("face.png", true);
  std::ofstream(folder / "broken.png") << "not a picture at all";
  const Outcome r = run("--quiet --json --cascade " + kCascade + " missing.jpg broken.png face.png");
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> json = split(r.out);
  ASSERT_EQ(json.size(), 3u) << r.out;
  EXPECT_EQ(json[0].rfind("{\"path\":\"missing.jpg\",\"error\":\"cannot be opened: No such file", 0), 0u) << json[0];
  EXPECT_EQ(json[1].rfind("{\"path\":\"broken.png\",\"error\":", 0), 0u) << json[1];
  EXPECT_NE(json[2].find("\"faces\":[{"), std::string::npos);
  EXPECT_EQ(split(r.err).size(), 2u) << r.err;
  EXPECT_EQ(r.err.rfind("vistamorra-find: missing.jpg: cannot be opened", 0), 0u) << r.err;

  const Outcome text = run("--quiet --cascade " + kCascade + " missing.jpg face.png");
  EXPECT_EQ(text.out, "failed\tcannot be opened: No such file or directory\t\tmissing.jpg\n" + kFaceRecord + "face.png\n");
}

TEST_F(Cli, UsageErrorsExitTwoBeforeAnythingIsSearched) {
  picture("face.png", true);
  const char* cases[] = {"",
                         "--finder 7 face.png",
                         "--jobs 0 face.png",
                         "--bogus face.png",
                         "--format png face.png",
                         "--mark out --format webp face.png",
                         "--blur face.png",
                         "--mark out --blur --pixelate face.png",
                         "--group touching --min-neighbours 2 face.png",
                         "--group touching --min-face 20 face.png",
                         "--min-face 10 face.png",
                         "--group sideways face.png",
                         "--min-size 50 --max-size 20 face.png",
                         "--mark out --crop out face.png",
                         "-rz face.png",
                         "--overwrite face.png",
                         "--max-pixels -1 face.png"};
  for (const char* arguments : cases) {
    const Outcome r = run(std::string("--cascade ") + kCascade + " " + arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
    EXPECT_NE(r.err.find("usage: vistamorra-find"), std::string::npos) << arguments;
    EXPECT_FALSE(fs::exists(folder / "out")) << arguments;
  }
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--max-pixels N", "default: 50000000", "--recursive", "--null", "--blur", "--crop DIR",
                             "--overwrite", "--group touching", "--min-neighbours N", "--quiet", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const Outcome noLimit = run("--quiet --max-pixels 0 --cascade " + kCascade + " face.png");
  EXPECT_EQ(noLimit.status, 0) << noLimit.err;
  const Outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vistamorra-find ", 0), 0u) << version.out;
}

// Short options written together mean what they mean apart.
TEST_F(Cli, ShortOptionsGoTogether) {
  picture("pics/a.png", true);
  picture("pics/b.png", false);
  const std::string cascade = "--cascade " + kCascade + " ";
  const Outcome apart = run(cascade + "-r -q -0 pics");
  ASSERT_EQ(apart.status, 0) << apart.err;
  ASSERT_EQ(split(apart.out, '\0').size(), 2u) << apart.out;
  for (const char* together : {"-rq0", "-0rq", "-r -q0"}) {
    const Outcome r = run(cascade + together + " pics");
    EXPECT_EQ(r.status, 0) << together << r.err;
    EXPECT_EQ(r.out, apart.out) << together;
    EXPECT_EQ(r.err, "") << together;
  }
  const Outcome listed = run(cascade + "-q0 -", "pics/a.png" + std::string(1, '\0'));
  EXPECT_EQ(listed.out, kFaceRecord + "pics/a.png" + std::string(1, '\0'));
}

TEST_F(Cli, SummaryLineUnlessQuiet) {
  picture("face.png", true);
  picture("flat.png", false);
  const Outcome r = run("--cascade " + kCascade + " face.png flat.png missing.png");
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = split(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[1].rfind("vistamorra-find: 3 pictures, 1 face, 1 failure, ", 0), 0u) << lines[1];
  EXPECT_TRUE(endsWith(lines[1], " s")) << lines[1];
  const Outcome quiet = run("--quiet --cascade " + kCascade + " face.png flat.png");
  EXPECT_EQ(quiet.err, "");
}

// The tiny cascade's one stage as a vote model of 3 neighbours.
const std::string kEdgeVoteModel =
    "vistamorra-vote-model 1\n"
    "window 20 20\n"
    "scan resampled-mirrored-pyramid\n"
    "min-neighbours 3\n"
    "stages 1\n"
    "stage 1 0.5 1\n"
    "stump 1 1 10 20 -1 11 1 10 20 1 380 1 0\n"
    "end\n";

// The shipped finders come with their vote models: one that is missing is
// named, never replaced by the touching grouping.
TEST_F(Cli, StandardFindersComeFromThePluginFolder) {
  fs::create_directories(folder / "plugin");
  fs::copy_file(kCascade, folder / "plugin/HaarDAB_Cascade_MIT.xml");
  fs::copy_file(kFixtures + "/tiny-monolithic.xml", folder / "plugin/HaarDAB_MIT.xml");
  picture("face.png", true);
  const Outcome withoutModels = run("--list-finders");
  EXPECT_EQ(withoutModels.status, 1);
  EXPECT_NE(withoutModels.err.find("plugin/HaarDAB_MIT.vote: cannot be read"), std::string::npos) << withoutModels.err;
  for (const char* model : {"plugin/HaarDAB_Cascade_MIT.vote", "plugin/HaarDAB_MIT.vote"})
    std::ofstream(folder / model) << kEdgeVoteModel;
  const Outcome list = run("--list-finders");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "0 Edge_Cascade\n1 Edge_Single\n");
  const Outcome second = run("--quiet --group touching --finder 1 face.png");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "1 face\t20,15,20,20\tEdge_Single\tface.png\n");
}

TEST_F(Cli, FiltersRunBeforeTheSearch) {
  // A grey picture equalised through its colour table keeps its face.
  picture("grey.bmp", true, 8);
  const Outcome r = run("--quiet --grey --histogramize --cascade " + kCascade + " grey.bmp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFaceRecord + "grey.bmp\n");
}

TEST_F(Cli, RecursiveSearchFindsPicturesByExtensionOrContentInSortedOrder) {
  picture("tree/b.png", true);
  picture("tree/a/z.bmp", false);
  picture("tree/a/noextension.png", true);
  fs::rename(folder / "tree/a/noextension.png", folder / "tree/a/noextension");
  std::ofstream(folder / "tree/notes.txt") << "not a picture";
  picture("tree/C.png", false);
  fs::create_directory_symlink(folder / "tree", folder / "tree/a/loop");
  const Outcome r = run("--quiet -r --cascade " + kCascade + " tree");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 faces\t\tEdge_Cascade\ttree/C.png\n" + kFaceRecord + "tree/a/noextension\n" +
                       "0 faces\t\tEdge_Cascade\ttree/a/z.bmp\n" + kFaceRecord + "tree/b.png\n");

  const Outcome without = run("--quiet --cascade " + kCascade + " tree");
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "failed\tis a folder (-r searches folders)\t\ttree\n");
}

// --jobs N is N processors in all: pictures at a time times scan threads.
TEST(WorkerPlan, SharesTheProcessorsAskedForAndBoundsWorkers) {
  struct Case {
    PlanInputs inputs;
    int workers, scanThreads;
  } cases[] = {
      {{1, 2, 0, 0, -1}, 1, 1},               // --jobs 1 on two processors: one in all
      {{2, 2, 0, 0, -1}, 2, 1},               // two pictures at a time, one thread each
      {{2, 2, 0, 0, 1}, 1, 2},                // one picture: both for its scan
      {{0, 4, 0, 0, -1}, 4, 1},               // default: every processor
      {{100, 2, 0, 0, -1}, 2, 1},             // more workers than processors would only take turns
      // Six megapixels in 1 GB: the vote's scan takes 88 MB a worker, the
      // desktop's grey tables bring that to 208 MB.
      {{8, 8, 1LL << 30, 6000000, -1, false}, 8, 1},
      {{8, 8, 1LL << 30, 6000000, -1, true}, 5, 1},
      // In 250 MB two workers of four scan threads fit (97 MB each), three of
      // two do not (92 MB each): fewer workers, longer scans.
      {{8, 8, 250000000, 6000000, -1, false}, 2, 4},
      {{4, 4, 1LL << 20, 6000000, -1, true}, 1, 4},  // always one
  };
  for (const Case& c : cases) {
    const WorkerPlan plan = planWorkers(c.inputs);
    EXPECT_EQ(plan.workers, c.workers) << c.inputs.jobsAsked << " jobs, " << c.inputs.processors << " processors";
    EXPECT_EQ(plan.scanThreads, c.scanThreads) << c.inputs.jobsAsked << " jobs, " << c.inputs.processors << " processors";
    EXPECT_LE(plan.workers * plan.scanThreads, c.inputs.jobsAsked > 0 ? c.inputs.jobsAsked : c.inputs.processors);
  }
  // Each further scan thread may hold a resampled picture, smaller and smaller.
  const long long one = bytesPerWorker(6000000, 1, false), two = bytesPerWorker(6000000, 2, false);
  EXPECT_GT(two, one);
  EXPECT_LT(bytesPerWorker(6000000, 64, false) - one, 4 * (two - one));  // bounded, not 63 times
  // A search at a tilt holds a turned copy, larger than the picture, beside it.
  EXPECT_GE(bytesPerWorker(6000000, 1, false, true) - one, 2 * 6000000);
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

std::string withoutTimes(std::string json) {
  for (size_t at; (at = json.find("\"ms\":")) != std::string::npos;) {
    const size_t end = json.find(',', at);
    json.erase(at, end - at + 1);
  }
  return json;
}

// The README's command line for several machines, on this one alone
// (--sshlogin 2/:), gives what one run over the whole list gives.
TEST_F(Cli, GnuParallelSpreadsTheBatchAsTheReadmeShows) {
  std::string list;
  for (const char* name : {"photos/a/x.png", "photos/b/x.png", "photos/with space.png", "photos/flat.png"}) {
    picture(name, std::string(name) != "photos/flat.png");
    list += std::string(name) + '\0';
  }
  const std::string finder = " --cascade " + kCascade;
  const Outcome spread = shell(
      "parallel -0 --keep-order --sshlogin 2/: --transferfile {} --return marked/{} --cleanup "
      "VISTAMORRA --quiet --jobs 1 --json --mark marked" + finder + " {} > faces.jsonl && cat faces.jsonl",
      list);
  EXPECT_EQ(spread.status, 0) << spread.err;
  const Outcome whole = run("--quiet --json -0" + finder + " -", list);
  EXPECT_EQ(withoutTimes(spread.out), withoutTimes(whole.out));
  EXPECT_EQ(split(spread.out).size(), 4u) << spread.out;
  for (const char* copy : {"marked/photos/a/x.png", "marked/photos/b/x.png", "marked/photos/with space.png"})
    EXPECT_TRUE(fs::exists(folder / copy)) << copy;
  EXPECT_TRUE(fs::exists(folder / "photos/a/x.png")) << "the pictures stay";
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// The vote runs by default where the cascade carries its calibration; the
// touching grouping otherwise, or when asked. The test cascade accepts three
// windows on the face, all at (20, 15), 20 x 20, in the desktop's scan; the
// vote's scan (every second position, and the mirror image, where the edge
// also turns up beside the face) accepts two there and two on each side.
// Groups of so few windows are upright-only cases: at a tilt every face is
// judged again by a dense look that asks for three windows a neighbour.
TEST_F(Cli, GroupingFollowsTheVoteModelUnlessTheOptionsSayOtherwise) {
  picture("face.png", true);
  std::ofstream(folder / "voting.xml") << slurp(kCascade);
  std::ofstream(folder / "voting.vote") << kEdgeVoteModel;
  const std::string found = kFaceRecord + "face.png\n", none = "0 faces\t\tEdge_Cascade\tface.png\n";
  const std::string voted = "3 faces\t10,15,20,20 20,15,20,20 30,15,20,20\tEdge_Cascade\tface.png\n";
  struct Case {
    std::string arguments;
    std::string out;
  } cases[] = {
      {"--cascade " + kCascade, found},                          // no vote model: touching
      {"--cascade voting.xml", none},                            // the vote: 2 windows are not more than 3
      {"--cascade voting.xml --group touching", found},
      {"--cascade voting.xml --min-neighbours 1 --tilt 0", voted},
      {"--cascade voting.xml --min-neighbours 2", none},
      {"--cascade " + kCascade + " --group neighbours", none},   // the vote's own default, 3
      {"--cascade " + kCascade + " --min-neighbours 1 --tilt 0", voted},
      {"--cascade voting.xml --group touching --min-size 21", none},
      {"--cascade voting.xml --group touching --max-size 19", none},
      {"--cascade voting.xml --min-neighbours 1 --min-size 20 --max-size 20 --tilt 0", voted},
      {"--cascade voting.xml --min-neighbours 1 --min-size 21", none},
  };
  for (const Case& c : cases) {
    const Outcome r = run("--quiet " + c.arguments + " face.png");
    EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.arguments;
  }
  const Outcome json = run("--quiet --json --cascade voting.xml --group touching face.png");
  const std::string upright = ",\"angle\":0,\"corners\":[[20,15],[40,15],[40,35],[20,35]]}";
  EXPECT_NE(json.out.find("\"faces\":[{\"x\":20,\"y\":15,\"width\":20,\"height\":20,\"score\":3" + upright + "]"),
            std::string::npos)
      << json.out;
  const Outcome vote = run("--quiet --json --cascade voting.xml --min-neighbours 0 --tilt 0 face.png");
  EXPECT_NE(vote.out.find("{\"x\":20,\"y\":15,\"width\":20,\"height\":20,\"score\":2" + upright), std::string::npos)
      << vote.out;
}

// A vote model that cannot be read whole is refused with its file, line and
// reason, and its finder searches nothing: never half a model, never the
// touching grouping in its place. Only --group touching does without it.
TEST_F(Cli, AVoteModelThatCannotBeReadIsNamedAndNothingElseRuns) {
  picture("face.png", true);
  std::ofstream(folder / "faulty.xml") << slurp(kCascade);
  std::string faulty = kEdgeVoteModel;
  faulty.replace(faulty.find("stump "), 6, "stmup ");
  std::ofstream(folder / "faulty.vote") << faulty;
  const Outcome r = run("--cascade faulty.xml face.png");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("faulty.vote:7: \"stmup\" where \"stump\" was expected"), std::string::npos) << r.err;
  EXPECT_EQ(run("--group neighbours --cascade faulty.xml face.png").status, 1);
  const Outcome touching = run("--group touching --cascade faulty.xml face.png");
  EXPECT_EQ(touching.status, 0) << touching.err;
  EXPECT_EQ(touching.out, kFaceRecord + "face.png\n");
}

// A thread that cannot start (here: every new thread asks for a stack of
// 500 MB within 400 MB of address space) means fewer threads, down to the
// calling one alone, never an abort.
TEST_F(Cli, AThreadThatCannotStartIsNoAbort) {
  picture("face.png", true);
  const Outcome free = run("--quiet --jobs 2 --cascade " + kCascade + " face.png");
  ASSERT_EQ(free.status, 0) << free.err;
  const Outcome limited = shell("ulimit -v 400000; ulimit -s 500000; VISTAMORRA --quiet --jobs 8 --cascade " + kCascade +
                                       " face.png");
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, free.out);
}

// --group touching gives the desktop program's faces, box for box.
TEST_F(Cli, TouchingGivesTheDesktopProgramsFaces) {
  const std::string photo = kFixtures + "/face-160.jpg";
  const std::string cascade = VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml";
  HaarDABFinder desktop(cascade.c_str());
  Picture picture;
  ASSERT_EQ(picture.load(photo), 0);
  std::vector<Face> faces;
  ASSERT_TRUE(desktop.detect(picture, faces));
  ASSERT_GE(faces.size(), 1u);
  std::string expected;
  for (const Face& f : faces)
    expected += (expected.empty() ? "" : " ") + std::to_string(f.x) + "," + std::to_string(f.y) + "," +
                std::to_string(f.width) + "," + std::to_string(f.height);
  const Outcome r = run("--quiet --group touching --cascade " + cascade + " " + photo);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(split(r.out, '\t').size(), 4u) << r.out;
  EXPECT_EQ(split(r.out, '\t')[1], expected);
}

}  // namespace
}  // namespace clitest
