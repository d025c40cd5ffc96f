/*
 * Tests CmdlineParser through a fixture with one option of each kind. Registering an option writes
 * its default into the bound variable and makes the parser the global g_cmdline. parse compares
 * every argument, argument 0 included, with the exact "--name" text. An option's value is still
 * matched as an option itself. Integer values keep the old value when no digits come first or the
 * number leaves 32 bits. Malformed UTF-8 becomes U+FFFD. usage lists the options in registration
 * order with their current values.
 */
#include "core/cmdline_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A parser over `args` (argument 0 included) with one option of each kind.
struct Fixture {
  // argv is declared before parser, so it is filled before parser receives argv.data().
  explicit Fixture(std::vector<const char*> args)
      : argv(std::move(args)), parser(static_cast<int>(argv.size()), argv.data()) {
    parser.set_program_name(L"quorvel");
    parser.add_option(L"scene", &scene, "start", L"Specify start scene");
    parser.add_option(L"title", &title, L"T", L"Wide text");
    parser.add_option(L"mute", &mute, false, L"Disable all sounds");
    parser.add_option(L"verbose", &verbose, 0, L"Set verbose level (0-3)");
  }
  std::vector<const char*> argv;
  CmdlineParser parser;
  std::string scene;
  std::wstring title;
  // The initial values differ from the registered defaults, so the registration test proves the
  // defaults were written.
  std::atomic<bool> mute{true};
  std::atomic<int> verbose{-1};
};

TEST(CmdlineParser, RegistrationWritesTheDefaults) {
  Fixture f({"quorvel"});
  EXPECT_EQ(f.scene, "start");
  EXPECT_EQ(f.title, L"T");
  EXPECT_FALSE(f.mute);
  EXPECT_EQ(f.verbose, 0);
  EXPECT_EQ(g_cmdline, &f.parser);
}

TEST(CmdlineParser, IntValues) {
  struct Case {
    std::vector<const char*> args;
    int expected;
  };
  // Leading spaces and a sign are accepted, and trailing characters after the digits are ignored.
  // A later occurrence of the option overrides an earlier one.
  const Case cases[] = {
      {{"q", "--verbose", "2"}, 2},
      {{"q", "--verbose", "2", "--verbose", "3"}, 3},
      {{"q", "--verbose", "3x"}, 3},
      {{"q", "--verbose", "  -7"}, -7},
      {{"q", "--verbose", "+4"}, 4},
      {{"q", "--verbose", "x3"}, 0},          // no digits: unchanged
      {{"q", "--verbose", ""}, 0},
      {{"q", "--verbose", "99999999999"}, 0},  // beyond 32 bits: unchanged
      {{"q", "--verbose", "2147483647"}, 2147483647},
      {{"q", "--verbose"}, 0},                // value missing at the end
      {{"q", "--verbose", "1", "--verbose"}, 1},
      {{"q", "-verbose", "2"}, 0},            // only the exact key matches
      {{"q", "--Verbose", "2"}, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.args);
    f.parser.parse();
    EXPECT_EQ(f.verbose, c.expected) << c.args.size() << " args, last " << c.args.back();
  }
}

TEST(CmdlineParser, ValuesAreStillMatchedAsOptions) {
  // "--mute" is taken as the scene's value and also sets mute.
  Fixture f({"q", "--scene", "--mute"});
  f.parser.parse();
  EXPECT_EQ(f.scene, "--mute");
  EXPECT_TRUE(f.mute);
}

TEST(CmdlineParser, ArgumentZeroIsComparedLikeAnyOther) {
  Fixture f({"--mute"});
  f.parser.parse();
  EXPECT_TRUE(f.mute);
}

TEST(CmdlineParser, StringOptionAtTheEndKeepsItsValue) {
  Fixture f({"q", "--scene"});
  f.parser.parse();
  EXPECT_EQ(f.scene, "start");
}

TEST(CmdlineParser, MalformedUtf8BecomesReplacementCharacters) {
  Fixture f({"q", "--scene", "A\xC3" "A", "--title", "\xE2\x82\xAC\xFF"});
  f.parser.parse();
  EXPECT_EQ(f.parser.arguments()[2], L"A\uFFFD" L"A");
  // The narrow option receives the UTF-8 form of U+FFFD, while arguments() holds the wide form.
  EXPECT_EQ(f.scene, "A\xEF\xBF\xBD" "A");
  EXPECT_EQ(f.title, L"\u20AC\uFFFD");
}

TEST(CmdlineParser, UsageShowsCurrentValuesInRegistrationOrder) {
  Fixture f({"q", "--scene", "S01\xD0\x96", "--verbose", "2"});
  f.parser.parse();
  EXPECT_EQ(f.parser.usage(),
            L"Usage:\n"
            L"\tquorvel --scene [val str](S01\u0416) --title [val str](T) --mute "
            L"--verbose [val int](2) \n"
            L"\nParameters description:\n"
            L"\t--scene - Specify start scene\n"
            L"\t--title - Wide text\n"
            L"\t--mute - Disable all sounds\n"
            L"\t--verbose - Set verbose level (0-3)\n");
}

}  // namespace
