#pragma once

// Runs a program to completion and collects what it printed: for tests that drive ferrypic-cli
// and the tools that make fixtures (ffmpeg, exiftool).

#include <filesystem>
#include <string>
#include <vector>

namespace ferrypic::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// `argv[0]` is looked up on PATH. `env` entries ("NAME=value", or "NAME=" to clear) are applied
// over this process's environment. `input` is written to the program's stdin.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         const std::string& input = {});

// Whether `program` is found on PATH.
bool haveProgram(const std::string& program);

}  // namespace ferrypic::testing
