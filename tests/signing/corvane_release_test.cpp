// corvane-release as a release engineer runs it: every mistake in its command
// line refused before anything is built, with its message and exit status,
// and whole releases signed by a signer of the test's own, one of them
// refused by the verifier.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/signing/signing_tools.h"
#include "tests/support/file_bytes.h"
#include "tests/support/pe_image.h"
#include "tools/release/signer_identity.h"

namespace vireo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The tag every release here sets. Its byte count, sizeof kTag - 1 (the array less its terminating
// NUL), is what the tagging step's log line must report, and the tag tool's get must print it back
// unchanged with a newline.
constexpr char kTag[] = "appguid={8D3F1A62-5B7C-4E09-A1D4-36F2C8B95E17}&appname=Release";
// Exit status for a command line that parses but names something unusable, or for a run that fails
// while building, signing or verifying. Such messages carry "error: " after the program's name.
constexpr int kFailed = 1;
// Exit status for a malformed command line. Its message has no "error: " and is followed by the
// hint to try --help (both checked in the mistakes loop).
constexpr int kUsageError = 2;

// The machine field of the PE image in `file`.
uint16_t MachineOf(const fs::path& file) {
  // Reads the whole file and takes the little-endian 16-bit machine field at the PE header's
  // offset. This tells the 32-bit stub (kMachineI386) from the 64-bit one (kMachineAmd64).
  const Bytes bytes = ReadFileBytes(file);
  return ReadLe16(bytes, PeHeaderOffset(bytes) + kMachineField);
}

// mkdtemp replaces the six X's in place, so the pattern is a mutable std::string passed through
// data(). The returned string converts to the path of the new folder. Throwing makes SetUp fail
// instead of running in a shared folder.
fs::path MakeTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "corvane-release-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class CorvaneReleaseTest : public testing::Test {
 protected:
  // Each test starts with a payload folder holding one setup.exe whose bytes begin with MZ.
  // present.pem is a one-byte file, used wherever a check only needs a path that exists.
  void SetUp() override {
    folder_ = MakeTemporaryFolder();
    fs::create_directory(folder_ / "payload");
    const std::string program = "MZ the program the stub starts\n";
    WriteFileBytes(folder_ / "payload" / "setup.exe", Bytes(program.begin(), program.end()));
    WriteFileBytes(folder_ / "present.pem", Bytes{'x'});
  }
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Every run uses the built release tool, with the test's folder as its working folder.
  ProcessResult Release(const std::vector<std::string>& arguments) {
    return RunProgram(CORVANE_RELEASE_PATH, arguments, folder_);
  }

  // The options of a release that gets past every check, followed by `more`.
  std::vector<std::string> ValidThen(const std::vector<std::string>& more) const {
    // --payload, --tag and --out are the required options. With them alone the command line
    // parses, so each case adds only the mistake it tests.
    std::vector<std::string> arguments = {"--payload", (folder_ / "payload").string(),
                                          "--tag",     kTag,
                                          "--out",     (folder_ / "out.exe").string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  // The path of `name` in the test folder, whether or not a file is there.
  std::string Path(const char* name) const { return (folder_ / name).string(); }

  // Created in SetUp and removed with everything in it in TearDown, so no test sees another's
  // files.
  fs::path folder_;
};

TEST_F(CorvaneReleaseTest, HelpNamesEveryOption) {
  // --help alone exits 0 and prints the usage on standard output.
  const ProcessResult help = Release({"--help"});
  EXPECT_EQ(help.status, 0);
  // Each option appears with the placeholder the usage shows for it, and the usage also has an
  // "Exit status" section.
  for (const char* option :
       {"--payload DIR", "--tag TAG", "--out FILE.exe", "--cert FILE", "--key FILE", "--pfx FILE",
        "--pass PASS", "--ca FILE", "--timestamp URL", "--tsa-ca FILE", "--nest",
        "--pkcs11-module FILE", "--key URI", "--pin-file FILE", "--pin-env NAME", "--prepare DIR",
        "--attach SIGNATURE", "--prepared DIR", "--arch x86|x64|both", "--out-x64 FILE.exe",
        "--signer-cert FILE", "--accept-any-trusted-signer", "Exit status"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Help writes nothing to standard error.
  EXPECT_TRUE(help.err.empty()) << help.err;
  // -h after other valid options, even after --nest, prints the same usage as --help alone.
  EXPECT_EQ(Release(ValidThen({"--nest", "-h"})).out, help.out);
  // As an option's value it is that value: here a tag, refused for what follows.
  const ProcessResult tag = Release({"--tag", "--help", "--pfx", Path("missing.pfx")});
  EXPECT_EQ(tag.status, kUsageError);
  EXPECT_NE(tag.err.find("--payload DIR is required"), std::string::npos) << tag.err;
}

// Each mistake alone, in a command line otherwise valid: the status and
// message it gets, with nothing built and nothing written.
TEST_F(CorvaneReleaseTest, MistakesAreRefusedBeforeTheBuild) {
  const std::string payload = (folder_ / "payload").string();
  const std::string out = (folder_ / "out.exe").string();
  const std::string present = Path("present.pem");
  const std::string missing = Path("missing.pem");
  // A PKCS#11 URI naming a private key. Cases below append a pin-value or pin-source, break its
  // percent-encoding or change its type, so that each token check is hit on its own.
  const std::string token_key = "pkcs11:token=release;object=signer;type=private";
  // The arguments, the exit status expected, and the text standard error must begin with after the
  // program's prefix (the prefix is built at the comparison below).
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      // The command line itself.
      {{}, kUsageError, "--payload DIR is required (use --payload DIR"},
      {ValidThen({"--nested"}), kUsageError, "unknown option '--nested' (use --payload DIR"},
      {ValidThen({"--nest", "--timestamp"}), kUsageError, "--timestamp needs a value"},
      {{"--payload", payload, "--out", out}, kUsageError, "--tag TAG is required"},
      {{"--payload", payload, "--tag", kTag}, kUsageError, "--out FILE.exe is required"},
      {{"--payload", payload, "--tag", kTag, "--out", ""},
       kUsageError,
       "--out FILE.exe is required"},
      {ValidThen({"--pfx", present, "--cert", present}), kUsageError,
       "use either --cert and --key, or --pfx"},
      {ValidThen({"--cert", present}), kUsageError, "--cert and --key go together"},
      {ValidThen({"--key", present}), kUsageError, "--cert and --key go together"},
      {ValidThen({"--pass", "secret"}), kUsageError, "--pass goes with --pfx or --key"},
      {ValidThen({"--timestamp", "timestamp.example.com"}), kUsageError,
       "--timestamp takes the time-stamping authority's http:// or https:// URL"},
      {ValidThen({"--tsa-ca", present}), kUsageError, "--tsa-ca goes with --timestamp"},
      // A key on a token, and its PIN.
      {ValidThen({"--key", token_key}), kUsageError,
       "a key URI (--key pkcs11:...) needs --pkcs11-module FILE, the token's module"},
      {ValidThen({"--key", token_key, "--pkcs11-module", present, "--pass", "1234"}), kUsageError,
       "--pass does not go with a key on a token: give its PIN with --pin-file FILE (- for "
       "standard input) or --pin-env NAME, never on the command line"},
      {ValidThen({"--key", token_key + "?pin-value=1234", "--pkcs11-module", present}),
       kUsageError,
       "the key URI carries a PIN (pin-value or pin-source): give the PIN with --pin-file FILE or "
       "--pin-env NAME, never on the command line"},
      {ValidThen({"--key", token_key + "?pin-source=file:" + present, "--pkcs11-module", present}),
       kUsageError, "the key URI carries a PIN (pin-value or pin-source)"},
      {ValidThen({"--key", "pkcs11:token=t;object=%zz", "--pkcs11-module", present}), kUsageError,
       "the key URI 'pkcs11:token=t;object=%zz' is not a PKCS#11 URI (RFC 7512): "},
      {ValidThen({"--key", "pkcs11:token=t;object=k;type=cert", "--pkcs11-module", present}),
       kUsageError, "the key URI 'pkcs11:token=t;object=k;type=cert' names no private key"},
      {ValidThen({"--key", token_key, "--pkcs11-module", present, "--pfx", present}), kUsageError,
       "use either --pfx, or --key with its certificate"},
      {ValidThen({"--key", token_key, "--pkcs11-module", present, "--pin-file", present,
                  "--pin-env", "PIN"}),
       kUsageError, "use either --pin-file or --pin-env"},
      {ValidThen({"--pkcs11-module", present, "--cert", present, "--key", present}), kUsageError,
       "--pkcs11-module goes with a key URI (--key 'pkcs11:...')"},
      {ValidThen({"--pin-env", "PIN", "--cert", present, "--key", present}), kUsageError,
       "--pin-file and --pin-env go with a key on a token (--key 'pkcs11:...')"},
      // Signing on another machine.
      {{"--prepare", Path("prepared"), "--payload", payload, "--tag", kTag}, kUsageError,
       "--prepare takes --payload, --nest, --arch and who signs (--signer-cert FILE, or the "
       "token's key: --pkcs11-module FILE --key URI [--cert FILE] [--pin-file FILE | "
       "--pin-env NAME]) only: the signing machine signs, and --attach takes --tag, --out, "
       "--ca and --timestamp"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--pfx", present}, kUsageError,
       "--prepare takes --payload, --nest, --arch and who signs"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--cert", present, "--key", present},
       kUsageError, "--prepare takes --payload, --nest, --arch and who signs"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--out-x64", Path("x64.exe")},
       kUsageError, "--prepare takes --payload, --nest, --arch and who signs"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--cert", present}, kUsageError,
       "the token's certificate is named by its key: --key 'pkcs11:...'"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--signer-cert", present, "--key",
        token_key, "--pkcs11-module", present},
       kUsageError, "use either --signer-cert, or the token's key, to name who signs"},
      {ValidThen({"--signer-cert", present}), kUsageError,
       "--signer-cert goes with --prepare: it names who may sign on the other machine"},
      {ValidThen({"--accept-any-trusted-signer"}), kUsageError,
       "--accept-any-trusted-signer goes with --attach"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--signer-cert", missing}, kFailed,
       "signer certificate '" + missing + "' not found"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--key", token_key,
        "--pkcs11-module", missing},
       kFailed, "PKCS#11 module '" + missing + "' not found"},
      {{"--prepare", Path("prepared"), "--payload", payload, "--arch", "both"}, kUsageError,
       "--prepare makes one stub: prepare the 32-bit and the 64-bit stub (--arch x86, --arch "
       "x64) into folders of their own"},
      {{"--prepare", Path("prepared")}, kUsageError, "--payload DIR is required"},
      {{"--prepare", Path("prepared"), "--attach", present, "--prepared", folder_.string()},
       kUsageError, "--prepare makes what --attach takes back: use them in two runs"},
      {{"--attach", present, "--tag", kTag, "--out", out}, kUsageError,
       "--attach SIGNATURE and --prepared DIR go together"},
      {{"--prepared", folder_.string(), "--tag", kTag, "--out", out}, kUsageError,
       "--attach SIGNATURE and --prepared DIR go together"},
      {{"--attach", present, "--prepared", folder_.string(), "--tag", kTag, "--out", out, "--nest"},
       kUsageError,
       "--attach takes the stub and its signing from --prepared DIR: no --payload, --nest or "
       "signer"},
      {{"--attach", present, "--prepared", folder_.string(), "--tag", kTag, "--out", out,
        "--payload", payload},
       kUsageError, "--attach takes the stub and its signing from --prepared DIR"},
      {{"--attach", present, "--prepared", folder_.string(), "--out", out}, kUsageError,
       "--tag TAG is required"},
      {{"--attach", present, "--prepared", folder_.string(), "--tag", kTag, "--out", out,
        "--arch", "x64"},
       kUsageError,
       "--attach takes the stub's processor from --prepared DIR: no --arch or --out-x64"},
      // The processors, and where their stubs go.
      {ValidThen({"--arch"}), kUsageError, "--arch needs a value"},
      {ValidThen({"--arch", "arm64"}), kUsageError,
       "--arch takes x86 (the 32-bit stub), x64 (the 64-bit stub) or both, not 'arm64'"},
      {ValidThen({"--arch", "X64"}), kUsageError, "--arch takes x86 (the 32-bit stub)"},
      {ValidThen({"--out-x64", Path("x64.exe")}), kUsageError,
       "--out-x64 goes with --arch both (with one processor, --out names its stub)"},
      {ValidThen({"--arch", "x64", "--out-x64", Path("x64.exe")}), kUsageError,
       "--out-x64 goes with --arch both"},
      {ValidThen({"--arch", "both"}), kUsageError,
       "--arch both needs --out-x64 FILE.exe, where the 64-bit stub goes"},
      {ValidThen({"--arch", "both", "--out-x64", (folder_ / "." / "out.exe").string()}),
       kUsageError, "--out and --out-x64 name the same file"},
      // What the options name.
      {{"--payload", Path("no-payload"), "--tag", kTag, "--out", out},
       kFailed,
       "payload '" + Path("no-payload") + "' is neither a folder nor a tar file"},
      {{"--payload", payload, "--tag", "", "--out", out}, kFailed, "the tag is empty"},
      {{"--payload", payload, "--tag", std::string(32454, 'a'), "--out", out},
       kFailed,
       "the tag has 32454 bytes; the stub's child command line holds at most 32453"},
      {{"--payload", payload, "--tag", "a\"b", "--out", out},
       kFailed,
       "the tag contains a double quote"},
      {{"--payload", payload, "--tag", "a\tb", "--out", out},
       kFailed,
       "the tag is not printable ASCII"},
      {ValidThen({"--pfx", missing}), kFailed, "PKCS#12 file '" + missing + "' not found"},
      {ValidThen({"--cert", missing, "--key", present}), kFailed,
       "certificate '" + missing + "' not found"},
      {ValidThen({"--cert", present, "--key", missing}), kFailed,
       "key '" + missing + "' not found"},
      {ValidThen({"--ca", missing}), kFailed, "CA file '" + missing + "' not found"},
      {ValidThen({"--timestamp", "http://127.0.0.1:9", "--tsa-ca", missing}), kFailed,
       "TSA CA file '" + missing + "' not found"},
      {ValidThen({"--key", token_key, "--pkcs11-module", missing}), kFailed,
       "PKCS#11 module '" + missing + "' not found"},
      {ValidThen({"--key", token_key, "--pkcs11-module", present, "--cert", missing}), kFailed,
       "certificate '" + missing + "' not found"},
      {ValidThen({"--key", token_key, "--pkcs11-module", present, "--pin-file", missing}), kFailed,
       "PIN file '" + missing + "' not found"},
      {{"--attach", present, "--prepared", Path("no-folder"), "--tag", kTag, "--out", out},
       kFailed, "prepared folder '" + Path("no-folder") + "' not found"},
      {{"--attach", missing, "--prepared", folder_.string(), "--tag", kTag, "--out", out},
       kFailed, "signature '" + missing + "' not found"},
      {{"--attach", present, "--prepared", folder_.string(), "--tag", "a\"b", "--out", out},
       kFailed, "the tag contains a double quote"},
  };
  // Each case runs in its own process, with the fixture's folder left as SetUp made it.
  for (const auto& c : cases) {
    // Traces the message, so a failing case can be told from the others.
    SCOPED_TRACE(c.message);
    const ProcessResult release = Release(c.arguments);
    EXPECT_EQ(release.status, c.status) << release.err;
    // Usage errors are prefixed with the program's name only, other failures with "error: " as
    // well. rfind(expected, 0) == 0 checks that standard error starts with the whole text.
    const std::string expected = c.status == kUsageError ? "corvane-release: " + c.message
                                                         : "corvane-release: error: " + c.message;
    EXPECT_EQ(release.err.rfind(expected, 0), 0u) << release.err;
    // The --help hint appears exactly when the status is the usage one, and never with kFailed.
    EXPECT_EQ(release.err.find("Try 'corvane-release --help'.") != std::string::npos,
              c.status == kUsageError)
        << release.err;
    // Standard output stays empty: the run is refused before any step prints progress.
    EXPECT_TRUE(release.out.empty()) << release.out;
  }
  // The longest tag passes on to the next check.
  const ProcessResult longest = Release(
      {"--payload", payload, "--tag", std::string(32453, 'a'), "--out", out, "--pfx", missing});
  EXPECT_EQ(longest.status, kFailed);
  EXPECT_NE(longest.err.find("PKCS#12 file"), std::string::npos) << longest.err;
  // No run in this test, refused or not, left the output file.
  EXPECT_FALSE(fs::exists(folder_ / "out.exe"));
}

// Whole releases with a signer of the test's own: one trusted through --ca,
// which is written with its summary; one whose --ca names another root, which
// the verifier refuses and which leaves no output file.
TEST_F(CorvaneReleaseTest, ReleasesOnlyWhatVerifies) {
  fs::create_directory(folder_ / "signer");
  fs::create_directory(folder_ / "stranger");
  // Two signers made independently. The stranger only serves as a root that did not issue the
  // signer's certificate.
  const TestSigner signer = MakeTestSigner(folder_ / "signer");
  const TestSigner stranger = MakeTestSigner(folder_ / "stranger");

  // The dist folder does not exist yet; a successful release must create it.
  const fs::path out = folder_ / "dist" / "CorvaneUpdateSetup.exe";
  // Signs with a certificate and key file, and makes the signer's own certificate the trusted root
  // through --ca.
  const ProcessResult release =
      Release({"--payload", (folder_ / "payload").string(), "--tag", kTag, "--out", out.string(),
               "--cert", signer.certificate.string(), "--key", signer.key.string(), "--ca",
               signer.certificate.string()});
  ASSERT_EQ(release.status, 0) << release.out << release.err;
  ASSERT_TRUE(fs::exists(out));
  // The summary is standard output from the "ready" marker on. If the marker is missing, find
  // gives npos and substr throws std::out_of_range, failing the test.
  const std::string summary = release.out.substr(release.out.find("==> release stub ready"));
  // The file line carries the size fs::file_size reports, so the summary must give the real byte
  // count. With no --timestamp, the timestamp line says none.
  const std::string expected_lines[] = {
      "  file:      " + out.string() + " (" + std::to_string(fs::file_size(out)) + " bytes)\n",
      "  stub:      32-bit (PE32, x86)\n",
      "  signed by: /CN=Corvane tagging test signer\n",
      "  signature: SHA-256\n",
      "  timestamp: none (the signature expires with the certificate)\n",
      std::string("  tag:       ") + kTag + "\n",
      "  verified:  osslsigncode verify (trusting " + signer.certificate.string() +
          "), sbverify, corvane-tag get\n",
  };
  // Each line must appear somewhere in the summary; their order is not checked.
  for (const std::string& line : expected_lines) {
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
  }
  // The summary must not carry the text "TEST CERTIFICATE" for this signer.
  EXPECT_EQ(summary.find("TEST CERTIFICATE"), std::string::npos) << summary;
  // What the stub was built with, so that it can be built again elsewhere.
  EXPECT_NE(summary.find("  built with: LZMA SDK "), std::string::npos) << summary;
  // The summary must name the 32-bit MinGW cross compiler at that path.
  EXPECT_NE(summary.find("CXX compiler /usr/bin/i686-w64-mingw32-g++"), std::string::npos)
      << summary;
  // Progress lines end with the ANSI reset sequence \033[0m before the newline.
  EXPECT_NE(release.out.find("==> signing with SHA-256\033[0m\n"), std::string::npos)
      << release.out;
  // The tagging step reports the tag's byte count, which excludes the NUL counted by sizeof.
  EXPECT_NE(release.out.find("tagged.exe: tag set (" + std::to_string(sizeof kTag - 1) + " bytes"),
            std::string::npos)
      << release.out;
  // The file written is the one that verified, and the stub reads the tag.
  EXPECT_EQ(MachineOf(out), kMachineI386);
  // The written file verifies with the signer trusted, so what was kept is the file that passed.
  EXPECT_EQ(VerifySignature(out, signer, folder_).status, 0);
  // The tag tool reads back exactly the tag given.
  const ProcessResult get = RunProgram(CORVANE_TAG_PATH, {"get", out.string()}, folder_);
  EXPECT_EQ(get.out, std::string(kTag) + "\n");

  // The same signer, but --ca names the stranger's certificate, so verification has no root for
  // the signature.
  const fs::path refused_out = folder_ / "refused.exe";
  const ProcessResult refused =
      Release({"--payload", (folder_ / "payload").string(), "--tag", kTag, "--out",
               refused_out.string(), "--cert", signer.certificate.string(), "--key",
               signer.key.string(), "--ca", stranger.certificate.string()});
  // A verification failure exits with kFailed, not with the usage status.
  EXPECT_EQ(refused.status, kFailed);
  // The root was named: the refusal says which, rather than advising to name one.
  EXPECT_NE(refused.err.find("corvane-release: error: the tagged stub's signature does not "
                             "verify (against the root in " + stranger.certificate.string() +
                             ")\n"),
            std::string::npos)
      << refused.err;
  // A refused release leaves no output file behind.
  EXPECT_FALSE(fs::exists(refused_out));
}

// Two releases in one checkout: the second waits for the first instead of
// emptying the reports folder and rebuilding the stub under it.
TEST_F(CorvaneReleaseTest, ASecondReleaseWaitsForTheFirst) {
  // A compile-time path. The lock file sits next to it, in its parent folder, where the second
  // release is expected to take it.
  const fs::path work = CORVANE_RELEASE_WORK_DIR;
  fs::create_directories(work);
  // The test stands in for the first release: it holds the lock and a report.
  const int first = open((work.parent_path() / "release.lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(first, 0);
  // The test takes the lock exclusively and holds it until close(first), standing in for a release
  // already running.
  ASSERT_EQ(flock(first, LOCK_EX), 0);
  // A report of the "first" release. The second release must leave it in place while it waits.
  const fs::path report = work / "report-of-the-first.txt";
  WriteFileBytes(report, Bytes{'x'});

  // The second release blocks on the lock, so it runs on its own thread. `ended` tells the polling
  // loop that it returned early.
  ProcessResult second;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    second = Release({"--prepare", Path("prepared"), "--payload", Path("payload")});
    ended = true;
  });
  const std::string waiting = "corvane-release: waiting for another release in ";
  bool says_it_waits = false;
  // The deadline bounds the wait in case the waiting message never appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polling stops once the waiting message is seen, once the run has ended (it should not while
  // the lock is held), or at the deadline.
  while (!says_it_waits && !ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code missing;
    // Polls process-stderr.txt in the test folder for the second release's standard error while it
    // still runs. The error_code overload of exists keeps a race with its creation from throwing.
    if (fs::exists(folder_ / "process-stderr.txt", missing)) {
      const Bytes err = ReadFileBytes(folder_ / "process-stderr.txt");
      says_it_waits = std::string(err.begin(), err.end()).find(waiting) != std::string::npos;
    }
  }
  // Checked while the lock is still held. After close, the second release may go on and clear the
  // reports folder, which it is then free to do.
  const bool report_kept = fs::exists(report);
  // Closing the only descriptor releases the flock, so the second release can go on; join waits
  // for it to finish.
  close(first);
  run.join();
  EXPECT_TRUE(says_it_waits) << second.err;
  EXPECT_TRUE(report_kept) << "the second release emptied the first one's reports";
  // Once the lock is free, the prepare run finishes normally and writes its manifest.
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(fs::exists(folder_ / "prepared" / "manifest.txt"));
}

// The 64-bit stub alone, and both stubs from one run, signed with a key
// file: each file is its processor's image, verifies by both verifiers and
// carries the tag. Where the verifier refuses, neither file is written.
TEST_F(CorvaneReleaseTest, ReleasesEitherStubOrBoth) {
  fs::create_directory(folder_ / "signer");
  fs::create_directory(folder_ / "stranger");
  // As above: the stranger's certificate serves only as a root that does not verify the signer.
  const TestSigner signer = MakeTestSigner(folder_ / "signer");
  const TestSigner stranger = MakeTestSigner(folder_ / "stranger");
  const fs::path alone = folder_ / "x64" / "CorvaneUpdateSetup.exe";
  const fs::path x86 = folder_ / "both" / "CorvaneUpdateSetup.exe";
  // The 64-bit stub goes into a subfolder of the 32-bit one's folder; neither folder exists yet.
  const fs::path x64 = folder_ / "both" / "x64" / "CorvaneUpdateSetup.exe";
  // Each case adds --arch and the output paths to the common arguments. It lists each file to be
  // written with its machine field, and lines that must appear in standard output.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<fs::path, uint16_t>> outputs;  // each file and its machine
    std::vector<std::string> lines;                      // in the run's output
  } cases[] = {
      {"x64",
       {"--arch", "x64", "--out", alone.string()},
       {{alone, kMachineAmd64}},
       {"==> signing the 64-bit (PE32+, x64) stub with SHA-256\033[0m\n",
        "==> release stub ready\033[0m\n  file:      " + alone.string(),
        "  stub:      64-bit (PE32+, x64)\n  sha256:    ",
        ", sbverify, corvane-tag get\n"}},
      {"both",
       {"--arch", "both", "--out", x86.string(), "--out-x64", x64.string()},
       {{x86, kMachineI386}, {x64, kMachineAmd64}},
       {"==> signing the 32-bit (PE32, x86) stub with SHA-256\033[0m\n",
        "==> signing the 64-bit (PE32+, x64) stub with SHA-256\033[0m\n",
        "==> release stubs ready\033[0m\n  file:      " + x86.string(),
        "  stub:      32-bit (PE32, x86)\n  sha256:    ", "\n  file:      " + x64.string(),
        "  stub:      64-bit (PE32+, x64)\n  sha256:    "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Common to both cases: payload, tag, a certificate and key file, and the signer's own
    // certificate as the trusted root.
    std::vector<std::string> arguments = {"--payload", (folder_ / "payload").string(), "--tag",
                                          kTag,        "--cert", signer.certificate.string(),
                                          "--key",     signer.key.string(), "--ca",
                                          signer.certificate.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult release = Release(arguments);
    ASSERT_EQ(release.status, 0) << release.out << release.err;
    // Each expected line must appear somewhere in standard output; their order is not checked.
    for (const std::string& line : c.lines) {
      EXPECT_NE(release.out.find(line), std::string::npos) << line << "\n" << release.out;
    }
    // Each output file has its processor's machine field, verifies by both verifiers with the
    // signer trusted, and gives back the tag.
    for (const auto& [file, machine] : c.outputs) {
      SCOPED_TRACE(file.string());
      ASSERT_TRUE(fs::exists(file));
      EXPECT_EQ(MachineOf(file), machine);
      const ProcessResult verified = VerifySignature(file, signer, folder_);
      EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
      const ProcessResult by_sections = VerifyBySections(file, signer, folder_);
      EXPECT_EQ(by_sections.status, 0) << by_sections.out << by_sections.err;
      const ProcessResult get = RunProgram(CORVANE_TAG_PATH, {"get", file.string()}, folder_);
      EXPECT_EQ(get.out, std::string(kTag) + "\n") << get.err;
    }
  }

  const fs::path refused_x86 = folder_ / "refused.exe";
  const fs::path refused_x64 = folder_ / "refused-x64.exe";
  // Both stubs are asked for, with the stranger as root. The error names the 32-bit stub, and the
  // test requires that neither file exists.
  const ProcessResult refused = Release(
      {"--payload", (folder_ / "payload").string(), "--tag", kTag, "--out", refused_x86.string(),
       "--out-x64", refused_x64.string(), "--arch", "both", "--cert", signer.certificate.string(),
       "--key", signer.key.string(), "--ca", stranger.certificate.string()});
  EXPECT_EQ(refused.status, kFailed);
  EXPECT_NE(refused.err.find("corvane-release: error: the tagged 32-bit (PE32, x86) stub's "
                             "signature does not verify"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(refused_x86));
  EXPECT_FALSE(fs::exists(refused_x64));

  // Both stubs pass, but the 64-bit one's folder cannot be made (a file has
  // its name): the 32-bit one is not written either.
  WriteFileBytes(folder_ / "taken", Bytes{'x'});
  // The folder this path needs is "taken", a regular file, so it cannot be created.
  const fs::path blocked_x64 = folder_ / "taken" / "CorvaneUpdateSetup.exe";
  // Reuses the 32-bit path of the refused run, which was not written there. Both stubs verify this
  // time, with the signer as root.
  const ProcessResult blocked = Release(
      {"--payload", (folder_ / "payload").string(), "--tag", kTag, "--out", refused_x86.string(),
       "--out-x64", blocked_x64.string(), "--arch", "both", "--cert", signer.certificate.string(),
       "--key", signer.key.string(), "--ca", signer.certificate.string()});
  EXPECT_EQ(blocked.status, kFailed) << blocked.out << blocked.err;
  // The 64-bit stub got as far as verification, so the failure comes from writing the output, not
  // from signing.
  EXPECT_NE(blocked.out.find("==> verifying the 64-bit (PE32+, x64) stub"), std::string::npos)
      << blocked.out;
  // The 32-bit stub, although it verified, is not left behind when the 64-bit one cannot be
  // written.
  EXPECT_FALSE(fs::exists(refused_x86));
}

// A PKCS#12 signer with a password: the password opens it (through a pipe to
// osslsigncode, not its command line), and a wrong one is refused at signing.
// A signing program that signs with another certificate than the one given
// (here an osslsigncode on PATH that swaps the signer, as a misconfigured or
// subverted signing service would): the release reads the signer out of the
// signature it got and refuses it, with no output file.
TEST_F(CorvaneReleaseTest, ASignatureByAnotherSignerThanTheOneGivenIsRefused) {
  fs::create_directory(folder_ / "given");
  fs::create_directory(folder_ / "swapped");
  const TestSigner given = MakeTestSigner(folder_ / "given");
  const TestSigner swapped = MakeTestSigner(folder_ / "swapped");
  const fs::path wrappers = folder_ / "swapping";
  fs::create_directory(wrappers);
  // For the sign subcommand, the script replaces the values after -certs and -key with the swapped
  // signer's certificate and key. It then execs the real osslsigncode (CORVANE_OSSLSIGNCODE) with
  // all other arguments unchanged. Other subcommands pass through as they are.
  const std::string script =
      "#!/bin/bash\n"
      "a=(\"$@\")\n"
      "if [ \"$1\" = sign ]; then\n"
      "  for i in \"${!a[@]}\"; do\n"
      "    case \"${a[$i]}\" in\n"
      "      -certs) a[$((i + 1))]='" + swapped.certificate.string() + "';;\n"
      "      -key) a[$((i + 1))]='" + swapped.key.string() + "';;\n"
      "    esac\n"
      "  done\n"
      "fi\n"
      "exec '" CORVANE_OSSLSIGNCODE "' \"${a[@]}\"\n";
  WriteFileBytes(wrappers / "osslsigncode", Bytes(script.begin(), script.end()));
  // owner_all makes the script executable, which a lookup on PATH needs.
  fs::permissions(wrappers / "osslsigncode", fs::perms::owner_all);

  const fs::path out = folder_ / "swapped.exe";
  // Saved so that PATH can be restored once the run is over.
  const std::string path = getenv("PATH");
  setenv("PATH", (wrappers.string() + ":" + path).c_str(), 1);
  const ProcessResult release =
      Release({"--payload", (folder_ / "payload").string(), "--tag", kTag, "--out", out.string(),
               "--cert", given.certificate.string(), "--key", given.key.string(), "--ca",
               swapped.certificate.string()});
  // Restored right after the run and before any check, so later tests use the real osslsigncode.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(release.status, kFailed) << release.out << release.err;
  // The first certificate in the swapped file gives the subject and SHA-256 fingerprint the error
  // must name.
  const release::SignerIdentity used =
      release::CertificatesIn(swapped.certificate.string()).front();
  // Standard error must start with this message, naming the certificate that actually signed.
  EXPECT_EQ(release.err.rfind("corvane-release: error: the stub was signed by '" + used.subject +
                                  "' (certificate sha256 " + used.sha256 +
                                  "), not by the certificate given to sign with\n",
                              0),
            0u)
      << release.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CorvaneReleaseTest, OpensAPasswordProtectedSigner) {
  fs::create_directory(folder_ / "signer");
  const TestSigner signer = MakeTestSigner(folder_ / "signer");
  // The PKCS#12 file is written into the test folder and removed with it.
  const std::string pfx = Path("signer.pfx");
  // The password has spaces and a word starting with a dash. It must reach the PKCS#12 file as one
  // value and not be taken apart or read as an option.
  const std::string password = "correct horse -battery";
  // openssl packs the signer's certificate and key into a PKCS#12 file under the password. The
  // test stops if this fails.
  ASSERT_EQ(RunProgram("openssl",
                       {"pkcs12", "-export", "-in", signer.certificate.string(), "-inkey",
                        signer.key.string(), "-passout", "pass:" + password, "-out", pfx},
                       folder_)
                .status,
            0);

  // The right password signs and writes the file; a wrong one exits with kFailed.
  const struct {
    std::string password;
    int status;
  } cases[] = {{password, 0}, {"wrong", kFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // Each case writes to a name of its own, so the refused case cannot find the opened case's
    // file.
    const fs::path out = folder_ / (c.status == 0 ? "opened.exe" : "refused.exe");
    const ProcessResult release =
        Release({"--payload", (folder_ / "payload").string(), "--tag", kTag, "--out", out.string(),
                 "--pfx", pfx, "--pass", c.password, "--ca", signer.certificate.string()});
    EXPECT_EQ(release.status, c.status) << release.out << release.err;
    // The output exists exactly when the run succeeds.
    EXPECT_EQ(fs::exists(out), c.status == 0);
    if (c.status == 0) {
      EXPECT_NE(release.out.find("  signed by: /CN=Corvane tagging test signer\n"),
                std::string::npos)
          << release.out;
      // The summary says the signer is the certificate given to sign with.
      EXPECT_NE(release.out.find("  signer:    a certificate given to sign with\n"),
                std::string::npos)
          << release.out;
    } else {
      // Found when the signer is read, before anything is built.
      EXPECT_EQ(release.err.rfind("corvane-release: error: cannot read the certificate in the "
                                  "PKCS#12 file '" + pfx + "' (is --pass right?)\n", 0),
                0u)
          << release.err;
      // No "stub with payload" line in standard output: the wrong password stopped the run before
      // the stub was built.
      EXPECT_EQ(release.out.find("stub with payload"), std::string::npos) << release.out;
    }
  }
}

}  // namespace
}  // namespace vireo::test
