/*
 * Prepares copies of the stub in a scratch folder, runs them as child processes, and reports each
 * run's exit code and the command lines its child recorded. StubRunner reads the stub and child
 * program bytes once, when it is built. PrepareStub writes a copy of the stub, replaces its
 * payload resource and only then stamps a tag. Start hands variables to the stub through this
 * process's environment and names a record file for each run, and Finish waits, takes the exit
 * code and reads that file. The free helpers find the stub's work directories and list what they
 * contain.
 */
#include "tests/e2e/stub_runner.h"

#include <shlobj.h>

#include <stdexcept>

#include "tools/payload_encoding/gnu_tar_writer.h"
#include "tools/payload_encoding/payload_encoder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tag_stamp.h"
#include "tests/support/wine_path.h"

namespace vireo::test {

namespace {

// Finish waits this long for each stub: 120000 ms is two minutes.
constexpr DWORD kRunTimeoutMs = 120000;

// An unset or empty variable throws, so a missing build path fails the runner's constructor at
// once rather than a later file read.
std::wstring RequiredPath(const char* variable) {
  std::wstring path = PathFromEnvironment(variable);
  if (path.empty()) throw std::runtime_error(std::string(variable) + " is not set");
  return path;
}

}  // namespace

// A missing file gives no lines rather than throwing, because a run whose child never started
// leaves no record.
std::vector<std::wstring> ReadLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  if (!PathExists(path)) return lines;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const std::wstring text = FromUtf8(std::string(bytes.begin(), bytes.end()));
  size_t start = 0;
  // Each line ends at a '\n', which is dropped, and text after the last '\n' forms no line. For
  // example, "a\nb\n" gives "a" and "b".
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

namespace {

// On success SHGetFolderPathW fills the zeroed buffer, and the wide string is built from it up to
// its first null.
std::wstring KnownFolder(int folder_id) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

// Sets the child's variables in this process for as long as it lives, so that
// the stub and, through it, the child inherit them.
class ScopedEnvironment {
 public:
  // The map's keys are unique, so each name is set once and is recorded for the destructor.
  explicit ScopedEnvironment(const std::map<std::wstring, std::wstring>& variables) {
    for (const auto& [name, value] : variables) {
      names_.push_back(name);
      SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
  }
  // Passing null deletes each variable this object set, so one run's variables do not reach the
  // next stub started.
  ~ScopedEnvironment() {
    for (const auto& name : names_) SetEnvironmentVariableW(name.c_str(), nullptr);
  }

 private:
  std::vector<std::wstring> names_;
};

}  // namespace

// Members go into the tar image in the order given, not sorted, and the finished image is then
// encoded as the payload.
std::vector<uint8_t> MakePayload(const std::vector<PayloadMember>& members) {
  GnuTarWriter tar;
  for (const auto& member : members) tar.AddFile(member.name, member.data.data(), member.data.size());
  const std::vector<uint8_t> image = tar.Finish();
  return EncodePayload(image.data(), image.size());
}

StubRunner::StubRunner() {
  stub_program_ = ReadFileBytes(RequiredPath("CORVANE_STUB"));
  child_program_ = ReadFileBytes(RequiredPath("CORVANE_TEST_CHILD"));
}

std::wstring StubRunner::PrepareStub(const std::wstring& relative_path,
                                     const std::vector<uint8_t>* payload,
                                     const std::string* tag) {
  // Only the last folder level of the target path is created, and an error from CreateDirectoryW
  // (for example, when the folder already exists) is ignored.
  const std::wstring path = folder_.Child(relative_path);
  const size_t separator = path.find_last_of(L'\\');
  CreateDirectoryW(path.substr(0, separator).c_str(), nullptr);
  WriteFileBytes(path, stub_program_);

  // With no payload, the copy keeps whatever resource the built stub carries.
  if (payload) {
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (!update ||
        !UpdateResourceW(update, L"B", MAKEINTRESOURCEW(102),
                         MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         const_cast<uint8_t*>(payload->data()),
                         static_cast<DWORD>(payload->size())) ||
        !EndUpdateResourceW(update, FALSE)) {
      // If BeginUpdateResourceW fails or either later call fails, PrepareStub throws and the tag
      // is never stamped.
      throw std::runtime_error("cannot replace the payload resource");
    }
  }
  // The tag is stamped on bytes read back from disk, so it goes onto the file as the resource
  // update left it.
  if (tag) WriteFileBytes(path, StampTag(ReadFileBytes(path), *tag));
  return path;
}

StubRunner::Started StubRunner::Start(const std::wstring& stub, const std::wstring& arguments,
                                      const std::map<std::wstring, std::wstring>& environment,
                                      DWORD creation_flags) {
  Started started;
  // The counter is incremented first, so the first run records to record1.txt. Each run gets its
  // own file, which lets stubs started together by RunTogether record apart.
  started.record = folder_.Child(L"record" + std::to_wstring(++record_count_) + L".txt");
  std::map<std::wstring, std::wstring> variables = environment;
  variables[L"CORVANE_CHILD_RECORD"] = started.record;
  // The variables stay set until Start returns. CreateProcessW is given no environment block, so
  // the stub inherits the environment as it is at creation.
  ScopedEnvironment scoped(variables);

  // The stub path is quoted so that spaces in the scratch folder do not split it. For example,
  // C:\a b\s.exe with "--x" gives "\"C:\a b\s.exe\" --x".
  std::wstring command_line = L"\"" + stub + L"\"";
  if (!arguments.empty()) command_line += L" " + arguments;
  STARTUPINFOW startup_info = {};
  startup_info.cb = sizeof(startup_info);
  // The command line is passed as a writable buffer because CreateProcessW may change the string
  // it is given.
  if (!CreateProcessW(stub.c_str(), &command_line[0], nullptr, nullptr, FALSE, creation_flags,
                      nullptr, nullptr, &startup_info, &started.process)) {
    throw std::runtime_error("cannot start the stub");
  }
  return started;
}

StubRun StubRunner::Finish(Started& started) {
  StubRun run;
  // On timeout the stub is killed with exit code WAIT_TIMEOUT, so a hung run shows that value in
  // exit_code. The second wait is needed because TerminateProcess returns before the process has
  // ended.
  if (WaitForSingleObject(started.process.hProcess, kRunTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(started.process.hProcess, WAIT_TIMEOUT);
    WaitForSingleObject(started.process.hProcess, INFINITE);
  }
  GetExitCodeProcess(started.process.hProcess, &run.exit_code);
  CloseHandle(started.process.hProcess);
  CloseHandle(started.process.hThread);
  // The record is read only after the stub has ended.
  run.child_command_lines = ReadLines(started.record);
  return run;
}

StubRun StubRunner::Run(const std::wstring& stub, const std::wstring& arguments,
                        const std::map<std::wstring, std::wstring>& child_environment) {
  Started started = Start(stub, arguments, child_environment);
  return Finish(started);
}

std::vector<StubRun> StubRunner::RunTogether(
    const std::vector<std::wstring>& stubs,
    const std::map<std::wstring, std::wstring>& child_environment) {
  std::vector<Started> started;
  // Every stub is started before any is waited on, so they run at the same time. The results come
  // back in the order of `stubs`.
  for (const auto& stub : stubs) started.push_back(Start(stub, L"", child_environment));
  std::vector<StubRun> runs;
  for (auto& one : started) runs.push_back(Finish(one));
  return runs;
}

std::wstring AdminWorkRoot() {
  // SystemTemp is used only when it exists as a folder. Otherwise the root is CorvaneSoftware\Temp
  // under Program Files.
  const std::wstring system_temp = KnownFolder(CSIDL_WINDOWS) + L"\\SystemTemp";
  const DWORD attributes = GetFileAttributesW(system_temp.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return system_temp;
  }
  return KnownFolder(CSIDL_PROGRAM_FILES) + L"\\CorvaneSoftware\\Temp";
}

std::vector<std::wstring> WorkEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  // The PKM* names come first, then the PKT* names. A pattern with no match, or a folder that does
  // not exist, adds nothing.
  for (const wchar_t* pattern : {L"\\PKM*", L"\\PKT*"}) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + pattern).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return names;
}

std::wstring WorkDirectoryOf(const std::wstring& child_command_line) {
  std::wstring program;
  // A quoted program runs to the next quote, and an unquoted one to the first space. For example,
  // "\"C:\w\PKM1\setup.exe\" /s" gives C:\w\PKM1. With no backslash, find_last_of gives npos and
  // the whole program name is returned.
  if (!child_command_line.empty() && child_command_line[0] == L'"') {
    program = child_command_line.substr(1, child_command_line.find(L'"', 1) - 1);
  } else {
    program = child_command_line.substr(0, child_command_line.find(L' '));
  }
  return program.substr(0, program.find_last_of(L'\\'));
}

}  // namespace vireo::test
