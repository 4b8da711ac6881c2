/*
 * Turns the command line into ReleaseOptions in stages. ReadArguments stores each value as given.
 * ChooseMode decides between a one-step run, --prepare and --attach, and refuses the options that
 * mode does not take. ParseReleaseOptions then checks the payload, the required --tag and --out,
 * the outputs, the tag text, the signer or the signature files, and the verification options.
 * Wrong combinations throw UsageError, while missing files and bad values throw ReleaseError.
 */
#include "tools/release/release_options.h"

#include <filesystem>

#include "tools/common/text.h"
#include "tools/common/tool_main.h"
#include "tools/release/pkcs11_key_uri.h"
#include "tools/release/release_error.h"
#include "tools/tagger/tag_text.h"
#include "tools/tagger/tag_tool_error.h"

namespace vireo::release {
namespace {

namespace fs = std::filesystem;
using tools::StartsWith;
using tools::UsageError;

constexpr char kUse[] =
    " (use --payload DIR --tag TAG --out FILE.exe [--cert FILE --key FILE | --pfx FILE | "
    "--pkcs11-module FILE --key URI [--cert FILE]] [--pass PASS | --pin-file FILE | --pin-env "
    "NAME] [--ca FILE] [--timestamp URL [--tsa-ca FILE]] [--nest] [--arch x86|x64 | --arch "
    "both --out-x64 FILE.exe], or --prepare DIR --signer-cert FILE, or --attach SIGNATURE "
    "--prepared DIR)";

// With the error_code overload, a path that cannot be examined counts as not a file instead of
// throwing.
bool IsFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The options that take a value and store it as it is; --attach (repeated)
// and --arch (parsed) take theirs too.
struct StringOption {
  const char* name;
  // A pointer to a member of ReleaseOptions: ReadArguments stores the value through it, so adding
  // an option here also makes TakesValue know it.
  std::string ReleaseOptions::*value;
};
constexpr StringOption kStringOptions[] = {
    {"--payload", &ReleaseOptions::payload},
    {"--tag", &ReleaseOptions::tag},
    {"--out", &ReleaseOptions::out},
    {"--cert", &ReleaseOptions::cert},
    {"--key", &ReleaseOptions::key},
    {"--pfx", &ReleaseOptions::pfx},
    {"--pass", &ReleaseOptions::pass},
    {"--ca", &ReleaseOptions::ca},
    {"--timestamp", &ReleaseOptions::timestamp},
    {"--tsa-ca", &ReleaseOptions::tsa_ca},
    {"--pkcs11-module", &ReleaseOptions::pkcs11_module},
    {"--pin-file", &ReleaseOptions::pin_file},
    {"--pin-env", &ReleaseOptions::pin_env},
    {"--prepare", &ReleaseOptions::prepare},
    {"--prepared", &ReleaseOptions::prepared},
    {"--out-x64", &ReleaseOptions::out_x64},
    {"--signer-cert", &ReleaseOptions::signer_cert},
};

// AsksForHelp uses this to skip values, so in "--tag --help" the text --help is read as the tag,
// not as a request for help.
bool TakesValue(const std::string& argument) {
  if (argument == "--attach" || argument == "--arch") return true;
  for (const StringOption& option : kStringOptions) {
    if (argument == option.name) return true;
  }
  return false;
}

// Uses pass_given rather than an empty check, so an explicit empty --pass still counts as naming a
// signer.
bool AnySigner(const ReleaseOptions& options) {
  return !options.cert.empty() || !options.key.empty() || !options.pfx.empty() ||
         options.pass_given || !options.pkcs11_module.empty() || !options.pin_file.empty() ||
         !options.pin_env.empty();
}

void CheckTag(const std::string& tag) {
  // The tagger's own check, before the build rather than after it.
  try {
    tagger::CheckTagText(tag);
  } catch (const tagger::TagToolError& refused) {
    throw ReleaseError(refused.what());
  }
}

// The signer of a one-step release: a key file, a PKCS#12 file, a key on a
// token, or none (the test certificate).
void CheckSigner(const ReleaseOptions& options) {
  // The token branch returns early, so the key-file and PKCS#12 checks below apply only when the
  // key is not on a token.
  if (options.KeyIsOnToken()) {
    if (!options.pfx.empty()) throw UsageError{"use either --pfx, or --key with its certificate"};
    if (options.pkcs11_module.empty()) {
      throw UsageError{"a key URI (--key pkcs11:...) needs --pkcs11-module FILE, the token's module"};
    }
    if (options.pass_given) {
      throw UsageError{
          "--pass does not go with a key on a token: give its PIN with --pin-file FILE (- for "
          "standard input) or --pin-env NAME, never on the command line"};
    }
    if (!options.pin_file.empty() && !options.pin_env.empty()) {
      throw UsageError{"use either --pin-file or --pin-env"};
    }
    Pkcs11KeyUri checked(options.key);
    if (!IsFile(options.pkcs11_module)) {
      throw ReleaseError("PKCS#11 module '" + options.pkcs11_module + "' not found");
    }
    if (!options.cert.empty() && !IsFile(options.cert)) {
      throw ReleaseError("certificate '" + options.cert + "' not found");
    }
    // "-" stands for standard input and is not looked for as a file.
    if (!options.pin_file.empty() && options.pin_file != "-" && !IsFile(options.pin_file)) {
      throw ReleaseError("PIN file '" + options.pin_file + "' not found");
    }
    return;
  }
  if (!options.pkcs11_module.empty()) {
    throw UsageError{"--pkcs11-module goes with a key URI (--key 'pkcs11:...')"};
  }
  if (!options.pin_file.empty() || !options.pin_env.empty()) {
    throw UsageError{"--pin-file and --pin-env go with a key on a token (--key 'pkcs11:...')"};
  }
  // Exactly one of --pfx, the pair --cert and --key, or neither; neither leaves the test
  // certificate, and with it --pass alone is refused.
  if (!options.pfx.empty()) {
    if (!options.cert.empty() || !options.key.empty()) {
      throw UsageError{"use either --cert and --key, or --pfx"};
    }
    if (!IsFile(options.pfx)) throw ReleaseError("PKCS#12 file '" + options.pfx + "' not found");
  } else if (!options.cert.empty() || !options.key.empty()) {
    if (options.cert.empty() || options.key.empty()) {
      throw UsageError{"--cert and --key go together"};
    }
    if (!IsFile(options.cert)) throw ReleaseError("certificate '" + options.cert + "' not found");
    if (!IsFile(options.key)) throw ReleaseError("key '" + options.key + "' not found");
  } else if (options.pass_given) {
    throw UsageError{"--pass goes with --pfx or --key"};
  }
}

// What the verifiers trust and the time stamps: one-step and attach alike.
void CheckVerification(const ReleaseOptions& options) {
  if (!options.ca.empty() && !IsFile(options.ca)) {
    throw ReleaseError("CA file '" + options.ca + "' not found");
  }
  // Only the scheme is checked; the URL itself is tried when the time stamp is requested.
  if (!options.timestamp.empty() && !StartsWith(options.timestamp, "http://") &&
      !StartsWith(options.timestamp, "https://")) {
    throw UsageError{"--timestamp takes the time-stamping authority's http:// or https:// URL"};
  }
  if (!options.tsa_ca.empty() && options.timestamp.empty()) {
    throw UsageError{"--tsa-ca goes with --timestamp"};
  }
  if (!options.tsa_ca.empty() && !IsFile(options.tsa_ca)) {
    throw ReleaseError("TSA CA file '" + options.tsa_ca + "' not found");
  }
}

// --arch's value: one processor, or both.
std::vector<StubArch> ParseArches(const std::string& value) {
  // "both" yields x86 first and x64 second.
  if (value == "both") return {StubArch::kX86, StubArch::kX64};
  StubArch arch;
  if (!ParseStubArchName(value, &arch)) {
    throw UsageError{"--arch takes x86 (the 32-bit stub), x64 (the 64-bit stub) or both, not '" +
                     value + "'"};
  }
  return {arch};
}

// --out and --out-x64 for the processors asked for.
void CheckOutputs(const ReleaseOptions& options) {
  const bool both = options.arches.size() == 2;
  if (!both && !options.out_x64.empty()) {
    throw UsageError{
        "--out-x64 goes with --arch both (with one processor, --out names its stub)"};
  }
  if (both && options.out_x64.empty()) {
    throw UsageError{"--arch both needs --out-x64 FILE.exe, where the 64-bit stub goes"};
  }
  // The paths are compared as absolute, lexically normalized paths: "out.exe" and "./out.exe"
  // count as the same file.
  if (both && fs::absolute(options.out).lexically_normal() ==
                  fs::absolute(options.out_x64).lexically_normal()) {
    throw UsageError{"--out and --out-x64 name the same file"};
  }
}

// The arguments into options, each as given; `tag_given` says whether --tag
// was there (an empty tag is a tag, refused later for what it is).
ReleaseOptions ReadArguments(const std::vector<std::string>& args, bool* tag_given) {
  ReleaseOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--nest") {
      options.nest = true;
      continue;
    }
    if (argument == "--accept-any-trusted-signer") {
      options.accept_any_trusted_signer = true;
      continue;
    }
    // An option at the end of the arguments with no value is refused. A following argument is
    // taken as the value even when it begins with "--".
    if (TakesValue(argument) && i + 1 >= args.size()) throw UsageError{argument + " needs a value"};
    if (argument == "--attach") {
      options.attach.push_back(args[++i]);
      continue;
    }
    if (argument == "--arch") {
      // A repeated --arch replaces the earlier one, while arch_given records that --arch was used
      // at all.
      options.arches = ParseArches(args[++i]);
      options.arch_given = true;
      continue;
    }
    bool known = false;
    for (const StringOption& option : kStringOptions) {
      if (argument != option.name) continue;
      // When an option is repeated, the last value wins.
      options.*option.value = args[++i];
      *tag_given |= argument == "--tag";
      options.pass_given |= argument == "--pass";
      known = true;
      break;
    }
    if (!known) throw UsageError{"unknown option '" + argument + "'" + kUse};
  }
  return options;
}

// Which run the options ask for (one step, --prepare or --attach), refusing
// the options that run does not take.
void ChooseMode(ReleaseOptions& options, bool tag_given) {
  // Either --attach or --prepared alone selects attach mode, so that the check below can say the
  // two go together.
  const bool attaching = !options.attach.empty() || !options.prepared.empty();
  if (!options.prepare.empty() && attaching) {
    throw UsageError{"--prepare makes what --attach takes back: use them in two runs"};
  }
  if (!options.signer_cert.empty() && options.prepare.empty()) {
    throw UsageError{
        "--signer-cert goes with --prepare: it names who may sign on the other machine"};
  }
  if (options.accept_any_trusted_signer && !attaching) {
    throw UsageError{"--accept-any-trusted-signer goes with --attach"};
  }
  if (attaching) {
    options.mode = ReleaseMode::kAttach;
    if (options.attach.empty() || options.prepared.empty()) {
      throw UsageError{"--attach SIGNATURE and --prepared DIR go together"};
    }
    if (!options.payload.empty() || options.nest || AnySigner(options)) {
      throw UsageError{
          "--attach takes the stub and its signing from --prepared DIR: no --payload, --nest or "
          "signer"};
    }
    if (options.arch_given || !options.out_x64.empty()) {
      throw UsageError{
          "--attach takes the stub's processor from --prepared DIR: no --arch or --out-x64"};
    }
  } else if (!options.prepare.empty()) {
    options.mode = ReleaseMode::kPrepare;
    // In prepare mode --key is allowed only as a token key URI, which names the signer's
    // certificate; a key file would mean signing here.
    if (tag_given || !options.out.empty() || !options.out_x64.empty() ||
        !options.pfx.empty() || options.pass_given || (!options.key.empty() && !options.KeyIsOnToken()) ||
        !options.ca.empty() || !options.timestamp.empty() || !options.tsa_ca.empty()) {
      throw UsageError{
          "--prepare takes --payload, --nest, --arch and who signs (--signer-cert FILE, or the "
          "token's key: --pkcs11-module FILE --key URI [--cert FILE] [--pin-file FILE | "
          "--pin-env NAME]) only: the signing machine signs, and --attach takes --tag, --out, "
          "--ca and --timestamp"};
    }
    if (!options.signer_cert.empty() && AnySigner(options)) {
      throw UsageError{"use either --signer-cert, or the token's key, to name who signs"};
    }
    if (AnySigner(options)) {
      if (options.key.empty()) {
        throw UsageError{"the token's certificate is named by its key: --key 'pkcs11:...'"};
      }
      CheckSigner(options);
      // Made absolute here because this mode returns before the absolute-path step at the end of
      // ParseReleaseOptions.
      options.pkcs11_module = fs::absolute(options.pkcs11_module).string();
    }
    if (!options.signer_cert.empty() && !IsFile(options.signer_cert)) {
      throw ReleaseError("signer certificate '" + options.signer_cert + "' not found");
    }
    // Also the reason Prepare can take arches.front().
    if (options.arches.size() != 1) {
      throw UsageError{
          "--prepare makes one stub: prepare the 32-bit and the 64-bit stub (--arch x86, --arch "
          "x64) into folders of their own"};
    }
  }
}

}  // namespace

// Scans without parsing, skipping each option's value, so help is found even among options that
// parsing would refuse.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
    if (TakesValue(args[i])) ++i;
  }
  return false;
}

ReleaseOptions ParseReleaseOptions(const std::vector<std::string>& args) {
  bool tag_given = false;
  ReleaseOptions options = ReadArguments(args, &tag_given);
  ChooseMode(options, tag_given);

  // Attach mode takes its stub from the prepared folder, so only the other two modes need a
  // payload.
  if (options.mode != ReleaseMode::kAttach) {
    if (options.payload.empty()) throw UsageError{std::string("--payload DIR is required") + kUse};
    if (!IsFolder(options.payload) && !IsFile(options.payload)) {
      throw ReleaseError("payload '" + options.payload + "' is neither a folder nor a tar file");
    }
  }
  // Prepare mode returns here, since it has already refused --tag, --out, --ca and the time-stamp
  // options.
  if (options.mode == ReleaseMode::kPrepare) return options;

  // Both the one-step run and --attach need a tag and an output file.
  if (!tag_given) throw UsageError{std::string("--tag TAG is required") + kUse};
  if (options.out.empty()) throw UsageError{std::string("--out FILE.exe is required") + kUse};
  CheckOutputs(options);
  CheckTag(options.tag);
  if (options.mode == ReleaseMode::kAttach) {
    if (!IsFolder(options.prepared)) {
      throw ReleaseError("prepared folder '" + options.prepared + "' not found");
    }
    for (const std::string& signature : options.attach) {
      if (!IsFile(signature)) throw ReleaseError("signature '" + signature + "' not found");
    }
  } else {
    CheckSigner(options);
    // p11-kit takes a relative module path as one in its own module folder,
    // osslsigncode as one in the library search path: neither is meant.
    if (!options.pkcs11_module.empty()) {
      options.pkcs11_module = fs::absolute(options.pkcs11_module).string();
    }
  }
  // Runs for both the one-step run and --attach, which is where --ca and --timestamp are used.
  CheckVerification(options);
  return options;
}

}  // namespace vireo::release
