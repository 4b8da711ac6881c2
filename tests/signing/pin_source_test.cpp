// Where corvane-release reads a token's PIN from: a file only its owner can
// read, or an environment variable that no program it starts inherits.

#include "tools/release/pin_source.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/file_bytes.h"
#include "tools/release/release_error.h"

namespace vireo::release {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder from mkdtemp, removed with everything in it after the test, so
// file numbering and modes never carry over between tests.
class PinSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in the string's own buffer, so after a successful call `pattern`
    // holds the name of the created folder.
    std::string pattern = (fs::temp_directory_path() / "pin-source-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& text, fs::perms mode = fs::perms::owner_read |
                                                              fs::perms::owner_write) {
    // The counter gives each call within a test a new name: pin-1, then pin-2, and so on.
    const fs::path path = folder_ / ("pin-" + std::to_string(++files_));
    test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    // The mode is set only after the bytes are written, so modes without owner_write, such as the
    // refusal cases' owner_read | group_read, do not block the write.
    fs::permissions(path, mode);
    return path.string();
  }

  fs::path folder_;
  int files_ = 0;
};

// A trailing "\n" or "\r\n" is dropped, but blanks at either end of the line are kept as part of
// the PIN.
TEST_F(PinSourceTest, AFileGivesItsFirstLine) {
  const struct {
    std::string text;
    std::string pin;
  } cases[] = {
      {"1234", "1234"},
      {"1234\n", "1234"},
      {"1234\r\n", "1234"},
      {" pass phrase with blanks \n", " pass phrase with blanks "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The environment variable name is empty, so the file is the only source.
    EXPECT_EQ(ReadPin(Write(c.text), ""), c.pin);
  }
}

// How the refusal names a file's group: by name, or by number when it has none.
std::string GroupOf(const std::string& path) {
  // The expected message has to name the group the same way the refusal does; if stat fails, "?"
  // makes the comparison fail.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "?";
  const struct group* group = getgrgid(status.st_gid);
  return group ? "'" + std::string(group->gr_name) + "'" : std::to_string(status.st_gid);
}

TEST_F(PinSourceTest, RefusesAFileOthersCanReachAnEmptyPinAndMoreThanOneLine) {
  const std::string open_to_group = Write("1234", fs::perms::owner_read | fs::perms::group_read);
  const std::string open_to_all = Write("1234", fs::perms::owner_read | fs::perms::others_read);
  // A file holding only a line end gives an empty PIN once the line end is removed, which counts
  // as a refusal.
  const std::string empty = Write("\n");
  const std::string two_lines = Write("1234\n5678\n");
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {open_to_group, "the PIN file '" + open_to_group + "' is open to the members of its group " +
                          GroupOf(open_to_group) + " (chmod 600 it"},
      {open_to_all, "the PIN file '" + open_to_all + "' is open to all users (chmod 600 it"},
      {empty, "the PIN in '" + empty + "' is empty"},
      {two_lines, "the PIN in '" + two_lines + "' spans more than one line"},
      {(folder_ / "missing").string(), "cannot open the PIN file"},
      {folder_.string(), "the PIN file '" + folder_.string() + "' is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ReadPin(c.file, "");
      ADD_FAILURE() << "read";
    } catch (const ReleaseError& refused) {
      // The expected text only has to be a prefix of the message, so any advice that follows it
      // may change freely.
      EXPECT_EQ(std::string(refused.what()).rfind(c.message, 0), 0u) << refused.what();
    }
  }
}

TEST_F(PinSourceTest, TheEnvironmentVariableIsGoneOnceRead) {
  // The value ends in a newline, which is stripped just as in a file.
  setenv("CORVANE_PIN_SOURCE_TEST", "4321\n", 1);
  EXPECT_EQ(ReadPin("", "CORVANE_PIN_SOURCE_TEST"), "4321");
  // Reading the PIN also removes the variable, so a later getenv finds nothing.
  EXPECT_EQ(getenv("CORVANE_PIN_SOURCE_TEST"), nullptr);
  EXPECT_THROW(ReadPin("", "CORVANE_PIN_SOURCE_TEST"), ReleaseError);
  // With no file and no variable named, the result is an empty PIN instead of an error.
  EXPECT_EQ(ReadPin("", ""), "");
}

}  // namespace
}  // namespace vireo::release
