/*
 * Tests ComposeChildCommandLine, which builds the command line for the unpacked child from its
 * path, the stub's own parameters, the stamped tag and a referral code, along with the helpers it
 * relies on. Table cases pin down how the path is quoted, when /installsource taggedmi or /silent
 * leads, how /nomitag and /recover change the tail, and that the default tag is used when none was
 * stamped. Length tests check that any line the formatting buffer or the child's limit would cut
 * makes composition fail instead of yielding a shortened line.
 */
#include "app/child_command_line.h"
#include "app/child_line_composition.h"
#include "tag/tag_limits.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vireo {
namespace {

// The tag used when none was stamped; in the expected lines below it is quoted with &referral
// appended.
constexpr char kDefaultTagText[] =
    "appguid={4E1B7C2A-93D5-4F0E-B6A8-2C71D9E05F34}&appname=Corvane-Release&needsadmin=prefers"
    "&ap=corvane";

// Widens byte by byte, which is enough for the ASCII tags used here.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The running test program's path; the composed /recover line carries the running program's own
// path, so the expected lines are built from it.
std::wstring StubPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// One table case: what labels a failure, tag is the text as stamped (empty means none), and
// expected is the whole composed line.
struct CommandLineCase {
  const char* what;
  const wchar_t* exe_path;
  const wchar_t* cmdline;
  std::string tag;  // as stamped; empty: no tag
  const wchar_t* promo_code;
  std::wstring expected;
};

class ChildCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ChildCommandLineTest, ComposesTheLineTheChildReceives) {
  const CommandLineCase& c = GetParam();
  WideString command_line;
  // Composition must succeed for every table case; the NarrowString is built with an explicit
  // size, so an empty std::string gives an empty tag.
  ASSERT_TRUE(ComposeChildCommandLine(c.exe_path, c.cmdline, NarrowString(c.tag.c_str(), c.tag.size()),
                                      c.promo_code, &command_line));
  EXPECT_EQ(std::wstring(command_line.c_str()), c.expected) << c.what;
}

const std::wstring kExe = L"C:\\Temp\\PKM1A2B.tmp\\setup.exe";
// The default tag quoted, with the referral code none that most cases pass.
const std::wstring kDefaultQuoted = L"\"" + Widen(kDefaultTagText) + L"&referral=none\"";

// The cases show these rules. A tag ending in &silent, in any case, replaces /installsource
// taggedmi with /silent and loses that suffix, so a tag of just &silent leaves no tag. A non-empty
// tail replaces the leading switch and keeps &silent inside the tag. Only a trailing /nomitag, in
// any case, removes itself and the tag. /recover is matched case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildCommandLineTest,
    ::testing::Values(
        CommandLineCase{"no parameters, default tag", kExe.c_str(), L"", "", L"none",
                        kExe + L" /installsource taggedmi /install " + kDefaultQuoted},
        CommandLineCase{"a path with blanks is quoted whole",
                        L"C:\\Program Files (x86)\\CorvaneSoftware\\Temp\\PKM1A2B.tmp\\setup.exe",
                        L"", "", L"none",
                        L"\"C:\\Program Files (x86)\\CorvaneSoftware\\Temp\\PKM1A2B.tmp\\setup.exe\""
                        L" /installsource taggedmi /install " + kDefaultQuoted},
        CommandLineCase{"stamped tag and referral code", kExe.c_str(), L"", "appguid={X}&appname=Y",
                        L"QRS042",
                        kExe + L" /installsource taggedmi /install \"appguid={X}&appname=Y&referral=QRS042\""},
        CommandLineCase{"tag ending in &silent", kExe.c_str(), L"",
                        std::string(kDefaultTagText) + "&silent", L"none",
                        kExe + L" /silent /install " + kDefaultQuoted},
        CommandLineCase{"&SILENT in capitals counts", kExe.c_str(), L"", "a=b&SILENT", L"none",
                        kExe + L" /silent /install \"a=b&referral=none\""},
        CommandLineCase{"a tag of just &silent leaves no tag parameter", kExe.c_str(), L"",
                        "&silent", L"none", kExe + L" /silent /install"},
        CommandLineCase{"shorter than &silent never matches", kExe.c_str(), L"", "silent",
                        L"none", kExe + L" /installsource taggedmi /install \"silent&referral=none\""},
        CommandLineCase{"parameters pass through; &silent stays in the tag", kExe.c_str(),
                        L"/install \"x y\"", "a=b&silent", L"none",
                        kExe + L" /install \"x y\" \"a=b&silent&referral=none\""},
        CommandLineCase{"a trailing /nomitag drops itself and the tag", kExe.c_str(),
                        L"/install /NoMiTag", "", L"none", kExe + L" /install"},
        CommandLineCase{"a tail of just /nomitag", kExe.c_str(), L"/nomitag", "", L"none", kExe},
        CommandLineCase{"/nomitag in the middle is passed through", kExe.c_str(),
                        L"/nomitag /install", "", L"none",
                        kExe + L" /nomitag /install " + kDefaultQuoted},
        CommandLineCase{"/Recover is not /recover", kExe.c_str(), L"/Recover", "", L"none",
                        kExe + L" /Recover " + kDefaultQuoted}));

// The stub's quoted path follows the tail and comes before the tag. The match is by prefix, since
// /recoverX counts.
TEST(ChildCommandLine, RecoverAppendsTheStubsOwnPath) {
  const std::wstring stub = StubPath();
  struct {
    const wchar_t* cmdline;
    std::wstring expected;
  } cases[] = {
      {L"/recover", kExe + L" /recover \"" + stub + L"\" " + kDefaultQuoted},
      {L"/recoverX", kExe + L" /recoverX \"" + stub + L"\" " + kDefaultQuoted},
      // The path follows the tail, so the line no longer ends in " /nomitag".
      {L"/recover /nomitag", kExe + L" /recover /nomitag \"" + stub + L"\" " + kDefaultQuoted},
  };
  for (const auto& c : cases) {
    WideString command_line;
    ASSERT_TRUE(ComposeChildCommandLine(kExe.c_str(), c.cmdline, "", L"none", &command_line));
    EXPECT_EQ(std::wstring(command_line.c_str()), c.expected) << c.cmdline;
  }
}

TEST(ChildCommandLine, RefusesAPathWithBlanksThatCannotBeQuoted) {
  // 258 characters: PathQuoteSpacesW cannot add two quotes within MAX_PATH.
  std::wstring long_path = L"C:\\Program Files\\" + std::wstring(241 - 4, L'a') + L".exe";
  ASSERT_EQ(long_path.size(), 258u);
  WideString command_line;
  EXPECT_FALSE(ComposeChildCommandLine(long_path.c_str(), L"", "", L"none", &command_line));

  // The same length without a blank needs no quotes and is accepted.
  std::wstring no_blank = L"C:\\ProgramFiles\\" + std::wstring(242 - 4, L'a') + L".exe";
  EXPECT_TRUE(ComposeChildCommandLine(no_blank.c_str(), L"", "", L"none", &command_line));
}

TEST(SafeAppendFormat, CutsTextLongerThanTheScratchBufferAndSaysSo) {
  std::wstring huge(40000, L'x');
  WideString text(L"<");
  // The formatted piece is cut to 32765 characters and the call returns false, but the cut text is
  // still appended after the leading <.
  EXPECT_FALSE(SafeAppendFormat(&text, L"%s", huge.c_str()));
  EXPECT_EQ(text.length(), 1u + 32765u);
  // Appending keeps working after a cut; in this wide format %S takes a narrow string and %s a
  // wide one.
  EXPECT_TRUE(SafeAppendFormat(&text, L"%S|%s", "narrow", L"wide"));
  EXPECT_EQ(std::wstring(text.c_str() + 1 + 32765), L"narrow|wide");
}

// The composition cuts pieces where the stub's formatting buffer cuts them:
// text as long as the room, or longer, is not whole, shared by the pieces.
TEST(AppendCutPiece, APieceAsLongAsTheRoomIsCut) {
  // A minimal output type: AppendCutPiece needs only length() and Append(pointer, count) from it.
  struct Text {
    std::wstring text;
    size_t length() const { return text.size(); }
    void Append(const wchar_t* more, size_t count) { text.append(more, count); }
  };
  const std::wstring longest(kMaxFormattedPieceLength + 1, L'x');
  // Worked cases: pieces totalling the room minus one are whole. A total equal to the room, such
  // as kMaxFormattedPieceLength - 1 plus 1, already counts as cut. The output never exceeds the
  // room.
  const struct {
    size_t first;
    size_t second;
    bool whole;
  } cases[] = {
      {kMaxFormattedPieceLength - 1, 0, true},
      {kMaxFormattedPieceLength, 0, false},
      {kMaxFormattedPieceLength + 1, 0, false},
      {kMaxFormattedPieceLength - 2, 1, true},
      {kMaxFormattedPieceLength - 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.second));
    const TextPiece pieces[] = {{longest.c_str(), c.first}, {longest.c_str(), c.second}};
    Text out;
    EXPECT_EQ(AppendCutPiece(&out, pieces), c.whole);
    EXPECT_EQ(out.length(), std::min(c.first + c.second, kMaxFormattedPieceLength));
  }
}

TEST(ChildCommandLine, NeverComposesALineTheChildWouldGetCut) {
  const std::wstring exe = L"C:\\Temp\\PKM1A2B.tmp\\setup.exe";
  // a= plus kMaxTagLength - 2 letters makes a tag of exactly kMaxTagLength.
  const std::string longest = "a=" + std::string(kMaxTagLength - 2, 'y');
  WideString command_line;
  // The longest tag the tagger stamps fits even after the longest program path.
  const std::wstring longest_path = L"C:\\" + std::wstring(kMaxChildProgramPathLength - 7, L'p') +
                                    L".exe";
  ASSERT_EQ(longest_path.size(), kMaxChildProgramPathLength);
  ASSERT_TRUE(ComposeChildCommandLine(longest_path.c_str(), L"", longest.c_str(), L"ABC123",
                                      &command_line));
  // With no blank the path is not quoted, which leaves two characters of
  // kMaxChildCommandLineLength unused.
  EXPECT_EQ(command_line.length(), kMaxChildCommandLineLength - 2) << "unquoted path: 2 spare";

  // Each case must fail: a tag past one formatted piece, a tag under one piece that still
  // overflows the whole line, a long tail that squeezes out the longest tag, and a tail past one
  // piece alongside the default tag.
  struct {
    const char* what;
    std::string tag;
    std::wstring cmdline;
  } too_long[] = {
      {"a tag longer than one formatted piece", "a=" + std::string(40000, 'y'), L""},
      {"a tag that fits a piece but not the line", "a=" + std::string(32740, 'y'), L""},
      {"a tail that leaves no room for the tag", longest, L"/install " + std::wstring(32000, L't')},
      {"a tail longer than one piece", "", std::wstring(33000, L't')},
  };
  for (const auto& c : too_long) {
    EXPECT_FALSE(ComposeChildCommandLine(exe.c_str(), c.cmdline.c_str(), c.tag.c_str(), L"none",
                                         &command_line))
        << c.what;
  }
}

// Only a final /nomitag with a blank before it is removed, in any case, and the blank goes with
// it; a line that is only the switch, or that has anything after it, is left alone.
TEST(StripNomitagSwitch, OnlyATrailingSwitchWithItsBlank) {
  struct {
    const wchar_t* line;
    bool stripped;
    const wchar_t* rest;
  } cases[] = {
      {L"a /nomitag", true, L"a"},
      {L"a /NOMITAG", true, L"a"},
      {L"a/nomitag", false, L"a/nomitag"},
      {L"a /nomitag ", false, L"a /nomitag "},
      {L"/nomitag", false, L"/nomitag"},
  };
  for (const auto& c : cases) {
    WideString line(c.line);
    EXPECT_EQ(StripNomitagSwitch(&line), c.stripped) << c.line;
    EXPECT_STREQ(line.c_str(), c.rest);
  }
}

}  // namespace
}  // namespace vireo
