#pragma once
// What a release shows on the console as it goes (step headings, a failed
// step's report) and reads back of the files its steps wrote.

#include <string>

namespace vireo::release {

// A step's heading: "==> TEXT" in bold.
void Say(const std::string& text);

std::string ReadText(const std::string& path);

// A step's report, shown before the step's failure is reported.
void ShowReport(const std::string& path);

// The SHA-256 of the file at `path`, lowercase hex.
std::string FileSha256(const std::string& path);

}  // namespace vireo::release
