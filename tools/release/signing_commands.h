#pragma once
// The osslsigncode command lines a release runs, built in one place from
// what they act on: pure functions, so tables of cases test them without
// running anything. Each returns the program's argv, "osslsigncode" first.

#include <string>
#include <vector>

namespace vireo::release {

using Command = std::vector<std::string>;

// The description every signature of the stub carries (-n).
constexpr char kSignatureDescription[] = "CorvaneUpdateSetup";

// Signs `in` into `out` with `hash`; `nested` adds the signature inside the
// one `in` already has. `signer` is osslsigncode's signer options (-certs
// and -key, -pkcs12, the PKCS#11 ones, -readpass) and `timestamp` the
// authority's URL, "" for none.
Command SignCommand(const std::string& hash, bool nested, const std::vector<std::string>& signer,
                    const std::string& timestamp, const std::string& in, const std::string& out);

// The data a signature with `hash` is made from, as another machine signs it.
Command ExtractDataCommand(const std::string& hash, const std::string& in,
                           const std::string& out);

// The signature block of `in`, as PKCS#7 DER.
Command ExtractSignatureCommand(const std::string& in, const std::string& out);

// Attaches the detached `signature` (made with `hash`) to `in`, nested in the
// signature `in` has when `nested`; checked against `ca` ("" for the
// system's roots).
Command AttachSignatureCommand(const std::string& signature, const std::string& hash,
                               bool nested, const std::string& ca, const std::string& in,
                               const std::string& out);

// Has `timestamp` countersign the signature at `index` of `in`.
Command AddTimeStampCommand(const std::string& timestamp, size_t index, const std::string& in,
                            const std::string& out);

// Verifies every signature of `in`, against `ca` and its time stamps against
// `tsa_ca` ("" for the system's roots).
Command VerifyCommand(const std::string& ca, const std::string& tsa_ca, const std::string& in);

}  // namespace vireo::release
