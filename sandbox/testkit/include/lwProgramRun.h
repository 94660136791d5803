// Runs a program with pipes on all three standard streams, for tests of the piped console.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace lwtest {

struct ProgramResult {
  int exitStatus = -1;      // the exit code, or -1 when the program was killed or did not start
  bool timedOut = false;    // killed because it ran past the deadline
  std::string out;          // everything it wrote to standard output
  std::string err;          // everything it wrote to standard error
};

// Starts argv[0] (no shell; found as PipedProcess finds it) with the given text on standard input,
// followed by its end, and the extra environment variables; waits for it to end, killing it after
// the time-out.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The path of a program built in this build tree, such as "fetchdemo/fetchdemo".
std::string BuiltProgram(const std::string& relativePath);

}  // namespace lwtest
