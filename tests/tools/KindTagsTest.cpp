/*
 * Exercises the two steps that turn a text of picture tags into groups of labelled pictures:
 * parseKindTags reads the text into tags with resolved paths, and picturesByKind joins such tags
 * with the labelled pictures. Both take the same set of known kinds, and both return false and put
 * a message in why when they refuse their input. The tests share nothing but that set; each builds
 * its own input and output containers.
 */
#include "vistamorra/training/KindTags.h"

#include <gtest/gtest.h>

namespace {

const std::set<std::string> kKinds = {"dark-skin", "sunglasses"};

TEST(KindTags, ReadsTagsAfterTheVersionLineAndResolvesThemAgainstTheRoot) {
  const std::string text =
      "# made by eye\n"
      "vistamorra-kind-tags 1\n"
      "\n"
      "x/a.jpg sunglasses\n"
      "# a comment between tags\n"
      "x/a.jpg dark-skin\n"
      "/abs/b.png dark-skin\n";
  std::vector<training::KindTag> tags;
  std::string why;
  ASSERT_TRUE(training::parseKindTags(text, "tags.txt", "/data", kKinds, tags, why)) << why;
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].picture, "/data/x/a.jpg");
  EXPECT_EQ(tags[0].kind, "sunglasses");
  EXPECT_EQ(tags[0].line, 4);
  EXPECT_EQ(tags[2].picture, "/abs/b.png");
  EXPECT_EQ(tags[2].line, 7);
}

TEST(KindTags, RefusesAMalformedFileNamingFileAndLine) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "tags.txt: empty"},
      {"x/a.jpg sunglasses\n", "tags.txt:1: expected \"vistamorra-kind-tags 1\""},
      {"vistamorra-kind-tags 2\nx/a.jpg sunglasses\n", "tags.txt:1: expected \"vistamorra-kind-tags 1\""},
      {"vistamorra-kind-tags 1\nx/a.jpg\n", "tags.txt:2: expected \"PICTURE KIND\", found 1 words"},
      {"vistamorra-kind-tags 1\n# fine\nx/a.jpg sunglasses cap\n", "tags.txt:3: expected \"PICTURE KIND\", found 3"},
      {"vistamorra-kind-tags 1\nx/a.jpg hat\n", "tags.txt:2: unknown kind \"hat\" (known: dark-skin, sunglasses)"},
      {"vistamorra-kind-tags 1\nx/a.jpg sunglasses\nx/a.jpg sunglasses\n", "tags.txt:3: x/a.jpg is tagged sunglasses twice"},
  };
  for (const auto& c : cases) {
    std::vector<training::KindTag> tags;
    std::string why;
    EXPECT_FALSE(training::parseKindTags(c.text, "tags.txt", "/data", kKinds, tags, why)) << c.text;
    // rfind with position 0 can match only at the start, so this is a prefix test and a row may
    // give just the beginning of the message.
    EXPECT_EQ(why.rfind(c.expected, 0), 0u) << "for " << c.text << " got: " << why;
  }
}

TEST(KindTags, GroupsLabelledPicturesByKindAndRefusesATagOfAnUnlabelledPicture) {
  const std::vector<training::LabelledPicture> labelled = {
      {"/data/x/a.jpg", {{1, 2, 30, 30}}},
      {"/data/x/b.jpg", {{5, 6, 40, 40}, {60, 6, 40, 40}}},
  };
  std::map<std::string, std::vector<training::LabelledPicture>> byKind;
  std::string why;
  ASSERT_TRUE(training::picturesByKind({{"/data/x/b.jpg", "dark-skin", 2}}, "tags.txt", labelled, kKinds, byKind, why))
      << why;
  // A known kind without a tag still gets an entry. The size is checked first because the
  // operator[] below would itself add a missing kind.
  ASSERT_EQ(byKind.size(), 2u);
  ASSERT_EQ(byKind["dark-skin"].size(), 1u);
  EXPECT_EQ(byKind["dark-skin"][0].faces.size(), 2u);
  EXPECT_TRUE(byKind["sunglasses"].empty());

  byKind.clear();
  EXPECT_FALSE(training::picturesByKind({{"/data/x/c.jpg", "sunglasses", 5}}, "tags.txt", labelled, kKinds, byKind, why));
  EXPECT_EQ(why, "tags.txt:5: /data/x/c.jpg is in no face list");
}

}  // namespace
