/*
 * Writes and reads back manifest.txt, the file that describes a prepared folder. FormatManifest
 * writes comment lines for people, then NAME: VALUE fields: the format, the stub, an arch line
 * only for a processor other than x86, the stub's SHA-256, an optional signer, one signature and
 * one sign- line per hash in nesting order, and an attach line built from every hash.
 * ParseManifest reads the fields back, skipping blank and # lines and refusing unknown fields. It
 * checks the required fields only after the last line. DataFileName and SignatureFileName give the
 * file names that both sides and the signing machine must agree on.
 */
#include "tools/release/prepared_release.h"

#include <sstream>

#include "tools/release/release_error.h"
#include "tools/release/signing_commands.h"

namespace vireo::release {
namespace {

// ParseManifest refuses any other value, so changing this text makes every manifest written before
// the change unreadable.
constexpr char kFormat[] = "corvane-release-prepared 1";

bool IsPlainFileName(const std::string& name) {
  // Rejects empty names, any slash and the two dot names, so joining the prepared folder with the
  // name gives an entry of that folder itself, not of a parent or a subfolder.
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool IsHex64(const std::string& text) {
  // Only lowercase digits pass: an uppercase digest of the same bytes is refused.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// For example, "sha256" gives "data-sha256.der"; `hash` is not checked here, while ParseManifest
// accepts only sha1 and sha256.
std::string DataFileName(const std::string& hash) { return "data-" + hash + ".der"; }
std::string SignatureFileName(const std::string& hash) { return "signature-" + hash + ".der"; }

std::string FormatManifest(const PreparedRelease& prepared, const std::string& folder) {
  std::ostringstream text;
  text << "# CorvaneUpdateSetup.exe prepared for signing on another machine.\n"
       << "# 1. Copy the data files to the signing machine and sign each one there with\n"
       << "#    the line beside it, filled in with the token's PKCS#11 module, the key's\n"
       << "#    URI and the certificate chain (or -pkcs11cert URI for a certificate on\n"
       << "#    the token). osslsigncode asks for the PIN; -readpass FILE reads it from a\n"
       << "#    file only you can read. Never put the PIN on a command line.\n"
       << "# 2. Bring the signatures back and attach them with the last line.\n";
  if (!prepared.signer_sha256.empty()) {
    text << "# Only the certificate signer-sha256 names may sign: " << prepared.signer_subject
         << "\n";
  }
  text << "format: " << kFormat << "\n"
       << "stub: " << prepared.stub << "\n";
  // An x86 stub writes no arch line, so ParseManifest keeps its default kX86 and older manifests
  // without the line read as x86.
  if (prepared.arch != StubArch::kX86) text << "arch: " << StubArchName(prepared.arch) << "\n";
  text << "stub-sha256: " << prepared.stub_sha256 << "\n";
  if (!prepared.signer_sha256.empty()) text << "signer-sha256: " << prepared.signer_sha256 << "\n";
  // Grows into one command line for people; each hash below appends "--attach signature-HASH.der"
  // in the same order as the signature lines.
  std::string attach = prepared.attach_command + " --prepared " + folder;
  for (const std::string& hash : prepared.hashes) {
    // The signature line is the only part of this pair that the tool reads back, and it must read
    // exactly "HASH data-HASH.der", as ParseManifest checks; the sign- line is only for people.
    text << "signature: " << hash << " " << DataFileName(hash) << "\n"
         << "sign-" << hash << ": osslsigncode sign -pkcs11module MODULE.so -key "
         << "'pkcs11:token=TOKEN;object=KEY;type=private' -certs CHAIN.pem -h " << hash
         << " -n " << kSignatureDescription << " -in " << DataFileName(hash) << " -out "
         << SignatureFileName(hash) << "\n";
    attach += " --attach " + SignatureFileName(hash);
  }
  text << "attach: " << attach
       << " --tag TAG --out CorvaneUpdateSetup.exe [--ca ROOT.pem] [--timestamp URL]\n";
  return text.str();
}

PreparedRelease ParseManifest(const std::string& text, const std::string& path) {
  PreparedRelease prepared;
  // Without this, a manifest with no stub line would quietly take the default "unsigned.exe"
  // instead of being refused by the final check.
  prepared.stub.clear();
  bool format_seen = false;
  std::istringstream lines(text);
  std::string line;
  // The count includes skipped comment and blank lines, so every message cites the line's real
  // place in the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    const auto refuse = [&](const std::string& why) {
      throw ReleaseError(path + ":" + std::to_string(number) + ": " + why);
    };
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first ": ", so a value may itself contain ": ". A line such as "format:" with
    // nothing after the colon is refused as not a field.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) refuse("not a field (NAME: VALUE)");
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (name == "format") {
      if (value != kFormat) refuse("a format this tool does not know: " + value);
      format_seen = true;
    } else if (name == "stub") {
      if (!IsPlainFileName(value)) refuse("the stub must be a file in the prepared folder");
      prepared.stub = value;
    } else if (name == "arch") {
      if (!ParseStubArchName(value, &prepared.arch)) {
        refuse("a processor other than x86 and x64: " + value);
      }
    } else if (name == "stub-sha256") {
      if (!IsHex64(value)) refuse("the stub's SHA-256 is not 64 lowercase hex digits");
      prepared.stub_sha256 = value;
    } else if (name == "signer-sha256") {
      if (!IsHex64(value)) refuse("the signer's SHA-256 is not 64 lowercase hex digits");
      prepared.signer_sha256 = value;
    } else if (name == "signature") {
      // In "sha256 data-sha256.der" the hash is "sha256". With no blank, substr(0, npos) takes the
      // whole value, and the check below refuses it.
      const size_t blank = value.find(' ');
      const std::string hash = value.substr(0, blank);
      // Checked before the file name, so the message below always names a known hash.
      if (hash != "sha1" && hash != "sha256") refuse("a signature hash other than sha1 and sha256");
      if (blank == std::string::npos || value.substr(blank + 1) != DataFileName(hash)) {
        refuse("the " + hash + " signature's data is " + DataFileName(hash));
      }
      // A repeated hash is refused. The order of the lines is kept in `hashes`, and that order
      // decides which signature comes first and which are nested.
      for (const std::string& earlier : prepared.hashes) {
        if (earlier == hash) refuse("a second " + hash + " signature");
      }
      prepared.hashes.push_back(hash);
    } else if (name.rfind("sign-", 0) != 0 && name != "attach") {
      // The commands are for people; the tool takes nothing from them.
      refuse("an unknown field '" + name + "'");
    }
  }
  if (!format_seen) throw ReleaseError(path + " has no line 'format: " + kFormat + "'");
  // Checked only after the last line, since the fields may come in any order; arch and
  // signer-sha256 may be left out.
  if (prepared.stub.empty() || prepared.stub_sha256.empty() || prepared.hashes.empty()) {
    throw ReleaseError(path + " lacks the stub, its SHA-256 or the signatures' hashes");
  }
  return prepared;
}

}  // namespace vireo::release
