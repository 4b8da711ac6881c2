/*
 * Tests the work-directory policy against the real shell folders and temp path. The testing
 * setters force the administrator answer, make the shell lookup fail, or act between freeing a
 * unique name and creating its directory. The fixture resets all three hooks and removes the
 * directory a test made, so no state carries into later tests. Some tests change the ProgramFiles
 * variable and restore it at the end, and the administrator tests may create SystemTemp or the
 * Program Files folder.
 */
#include "app/temp_directory.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "base/path_routines.h"

namespace vireo {
namespace {

BOOL WINAPI NotAnAdmin() { return FALSE; }
BOOL WINAPI AnAdmin() { return TRUE; }
// Makes every shell lookup fail, so GetFolderPath takes its environment path.
HRESULT WINAPI ShellFolderFails(HWND, int, HANDLE, DWORD, LPWSTR) { return E_FAIL; }

// Takes the text after the last backslash; a path with none gives the whole string, since npos + 1
// wraps to 0.
std::wstring FileNameOf(const std::wstring& path) {
  return path.substr(path.find_last_of(L'\\') + 1);
}

// Reads the folder without CSIDL_FLAG_CREATE and ignores failure, in which case it returns an
// empty string.
std::wstring KnownFolder(int folder_id) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

// Restores the platform's answers after each test.
class TempDirectoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetIsUserAnAdminForTesting(nullptr);
    SetSHGetFolderPathForTesting(nullptr);
    SetAfterUniqueNameFreedForTesting(nullptr);
    // Only the unique directory is removed; roots such as SystemTemp stay unless a test removes
    // them itself.
    if (!made_.temp_dir.empty()) RemoveDirectoryW(made_.temp_dir.c_str());
  }
  WorkDirectory made_;
};

TEST_F(TempDirectoryTest, UserRunWorksInTheUsersTemporaryDirectory) {
  SetIsUserAnAdminForTesting(&NotAnAdmin);
  wchar_t user_temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, user_temp);

  ASSERT_TRUE(CreateUniqueTempDirectory(&made_));
  EXPECT_STREQ(made_.temp_root.c_str(), user_temp);  // with its trailing backslash
  const std::wstring dir = made_.temp_dir.c_str();
  // rfind from position 0 returns 0 only when dir starts with user_temp.
  EXPECT_EQ(dir.rfind(user_temp, 0), 0u);
  const std::wstring name = FileNameOf(dir);
  EXPECT_EQ(name.substr(0, 3), L"PKM");
  EXPECT_EQ(name.substr(name.size() - 4), L".tmp");
  EXPECT_TRUE(IsDirectory(made_.temp_dir.c_str()));
}

TEST_F(TempDirectoryTest, TwoRunsGetTwoDirectories) {
  SetIsUserAnAdminForTesting(&NotAnAdmin);
  WorkDirectory second;
  ASSERT_TRUE(CreateUniqueTempDirectory(&made_));
  ASSERT_TRUE(CreateUniqueTempDirectory(&second));
  EXPECT_STRNE(made_.temp_dir.c_str(), second.temp_dir.c_str());
  RemoveDirectoryW(second.temp_dir.c_str());
}

TEST_F(TempDirectoryTest, AdministratorPrefersAWritableSystemTemp) {
  SetIsUserAnAdminForTesting(&AnAdmin);
  const std::wstring system_temp = KnownFolder(CSIDL_WINDOWS) + L"\\SystemTemp";
  const bool existed = IsDirectory(system_temp.c_str());
  // If SystemTemp is missing, the test creates it so that the first candidate is found; only in
  // that case is it removed at the end.
  ASSERT_TRUE(existed || CreateDirectoryW(system_temp.c_str(), nullptr));

  EXPECT_STREQ(GetAdminTempRoot().c_str(), system_temp.c_str());
  ASSERT_TRUE(CreateUniqueTempDirectory(&made_));
  EXPECT_STREQ(made_.temp_root.c_str(), system_temp.c_str());
  EXPECT_EQ(std::wstring(made_.temp_dir.c_str()).rfind(system_temp + L"\\PKM", 0), 0u);

  if (!existed) {
    RemoveDirectoryW(made_.temp_dir.c_str());
    made_.temp_dir.Clear();
    // RemoveDirectoryW fails on a folder that is not empty, so success shows that GetAdminTempRoot
    // deleted its probe file.
    EXPECT_TRUE(RemoveDirectoryW(system_temp.c_str())) << "the write probe was left behind";
  }
}

TEST_F(TempDirectoryTest, AdministratorWithoutSystemTempGetsAProgramFilesFolder) {
  SetIsUserAnAdminForTesting(&AnAdmin);
  const std::wstring system_temp = KnownFolder(CSIDL_WINDOWS) + L"\\SystemTemp";
  // When SystemTemp exists it always wins, so the Program Files candidate cannot be reached.
  if (IsDirectory(system_temp.c_str())) GTEST_SKIP() << "SystemTemp exists in this prefix";

  const std::wstring expected = KnownFolder(CSIDL_PROGRAM_FILES) + L"\\CorvaneSoftware\\Temp";
  EXPECT_STREQ(GetAdminTempRoot().c_str(), expected.c_str());
  EXPECT_TRUE(IsDirectory(expected.c_str()));  // created on demand, and kept
}

TEST_F(TempDirectoryTest, AdministratorNeverFallsBackToTheUsersDirectory) {
  SetIsUserAnAdminForTesting(&AnAdmin);
  // Neither candidate resolves: the shell fails, and no variable stands in.
  SetSHGetFolderPathForTesting(&ShellFolderFails);
  const WideString saved = ReadEnvironmentVariable(L"ProgramFiles");
  // With the shell failing and ProgramFiles unset, neither candidate resolves, so the run must
  // fail and leave work empty instead of using the user's temp path.
  SetEnvironmentVariableW(L"ProgramFiles", nullptr);
  EXPECT_FALSE(CreateUniqueTempDirectory(&made_));
  EXPECT_TRUE(made_.temp_dir.empty());
  EXPECT_TRUE(made_.temp_root.empty());
  SetEnvironmentVariableW(L"ProgramFiles", saved.c_str());
}

TEST_F(TempDirectoryTest, FolderLookupFallsBackToEnvironmentForProgramFilesOnly) {
  SetSHGetFolderPathForTesting(&ShellFolderFails);
  const WideString saved = ReadEnvironmentVariable(L"ProgramFiles");
  SetEnvironmentVariableW(L"ProgramFiles", L"D:\\Apps");

  WideString path;
  EXPECT_EQ(GetFolderPath(CSIDL_PROGRAM_FILES, &path), S_FALSE);
  EXPECT_STREQ(path.c_str(), L"D:\\Apps");
  // The low-byte match ignores CSIDL_FLAG_CREATE, so the flagged ID still reads the variable.
  EXPECT_EQ(GetFolderPath(CSIDL_PROGRAM_FILES | CSIDL_FLAG_CREATE, &path), S_FALSE);
  // The Windows folder has no environment fallback, so the shell's E_FAIL comes back and the path
  // is cleared.
  EXPECT_EQ(GetFolderPath(CSIDL_WINDOWS, &path), E_FAIL);
  EXPECT_TRUE(path.empty());

  SetEnvironmentVariableW(L"ProgramFiles", saved.c_str());
}

TEST_F(TempDirectoryTest, SubdirectoryThatDoesNotFit) {
  WideString path;
  // A subdirectory of MAX_PATH characters cannot join any folder within MAX_PATH.
  const std::wstring long_name(MAX_PATH, L'x');
  EXPECT_EQ(GetFolderSubdirectory(CSIDL_WINDOWS, long_name.c_str(), false, &path),
            static_cast<HRESULT>(0x80040709));
}

TEST_F(TempDirectoryTest, UniqueDirectoryInABaseThatCannotBeCreated) {
  WideString temp_dir(L"unchanged");
  // The base cannot be created, so the call fails before reserving a name and leaves the output
  // untouched.
  EXPECT_FALSE(CreateUniqueDirectoryIn(L"Q:\\no\\such\\drive", &temp_dir));
  EXPECT_STREQ(temp_dir.c_str(), L"unchanged");
}

// Another process makes a folder at the unique name in the moment after its
// placeholder file is gone: the folder is theirs (its permissions, perhaps
// files planted in it), so the stub refuses it rather than unpack there.
std::wstring taken_folder;
// Runs as the hook after the placeholder is deleted and creates the directory first, so
// CreateUniqueDirectoryIn's own CreateDirectoryW fails.
void TakeTheName(const wchar_t* name) {
  taken_folder = name;
  CreateDirectoryW(name, nullptr);
}

TEST_F(TempDirectoryTest, AFolderTakenAtTheUniqueNameIsRefused) {
  wchar_t base[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, base), 0u);
  SetAfterUniqueNameFreedForTesting(TakeTheName);
  WideString temp_dir(L"unchanged");
  EXPECT_FALSE(CreateUniqueDirectoryIn(base, &temp_dir));
  EXPECT_STREQ(temp_dir.c_str(), L"unchanged");
  ASSERT_FALSE(taken_folder.empty());
  // The taken folder stays on disk after the refusal, so the test removes it itself.
  EXPECT_TRUE(RemoveDirectoryW(taken_folder.c_str())) << "the taken folder is left to its maker";
}

}  // namespace
}  // namespace vireo
