// Runs a program with pipes on all three standard streams, for tests of the piped console.
#pragma once

#include <chrono>
#include <memory>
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

class TempDir;

// A copy of a built program in a folder of its own with a settings file beside it, which the
// program then reads (lwSettingsFile::ProgramSettingsPath) in place of the build tree's. The
// folder goes with the object.
class ProgramCopy {
 public:
  // `settingsText` is written to `settingsName` beside the copy; with `settingsName` empty
  // there is no settings file at all (nor one under the folder's ../etc/loomwire).
  ProgramCopy(const std::string& relativePath, const std::string& settingsName, const std::string& settingsText);
  ~ProgramCopy();
  // The copy's path; empty (with a message on stderr) when it could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::unique_ptr<TempDir> folder_;
  std::string path_;
};

}  // namespace lwtest
