// A whole run of a program: its input at once, then its end, both outputs collected.
#include "lwProgramRun.h"

#include "lwPipedProcess.h"
#include "lwTestKitPaths.h"

namespace lwtest {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         std::chrono::milliseconds timeout) {
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  PipedProcess child(argv, environment);
  if (child.Started()) {
    child.Write(input, timeout);  // false when the program stops reading early, which is its business
    child.CloseInput();
    const int status =
        child.Finish(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (status < 0) {
      result.timedOut = true;
      child.Kill();
    } else if (!child.EndedBySignal()) {
      result.exitStatus = status;
    }
  }
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

std::string BuiltProgram(const std::string& relativePath) {
  return BuildDir() + "/" + relativePath;
}

}  // namespace lwtest
