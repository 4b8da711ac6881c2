/*
 * Helpers that release steps share: bold step headings on standard output, whole files read as
 * text, a failed step's saved report sent to standard error, and a file's SHA-256 as hex.
 */
#include "tools/release/release_console.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/common/sha256.h"

namespace vireo::release {

// ANSI bold on and off, written whether or not standard output is a terminal.
void Say(const std::string& text) { std::printf("\033[1m==> %s\033[0m\n", text.c_str()); }

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = tools::ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void ShowReport(const std::string& path) {
  const std::string text = ReadText(path);
  // Flushing first keeps headings already buffered on standard output ahead of the report when
  // both streams go to one terminal.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string FileSha256(const std::string& path) {
  const std::vector<uint8_t> bytes = tools::ReadWholeFile(path);
  tools::Sha256 digest;
  digest.Add(bytes.data(), bytes.size());
  return digest.FinishHex();
}

}  // namespace vireo::release
