// A whole run of a program: its input at once, then its end, both outputs collected.
#include "lwProgramRun.h"

#include "lwPipedProcess.h"
#include "lwTempDir.h"
#include "lwTestKitPaths.h"

#include <filesystem>
#include <fstream>
#include <iostream>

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

ProgramCopy::ProgramCopy(const std::string& relativePath, const std::string& settingsName,
                         const std::string& settingsText)
    : folder_(std::make_unique<TempDir>("program-copy-")) {
  if (folder_->Path().empty()) return;
  const std::filesystem::path original = BuiltProgram(relativePath);
  const std::string bin = folder_->File("bin");
  const std::string copy = bin + "/" + original.filename().string();
  std::error_code error;
  std::filesystem::create_directories(bin, error);
  if (!error) std::filesystem::copy_file(original, copy, error);
  // The build tree's programs find its libraries relative to themselves
  // ($ORIGIN/../platform/...): the copy finds them through a link.
  if (!error) std::filesystem::create_directory_symlink(BuildDir() + "/platform", folder_->File("platform"), error);
  if (error) {
    std::cerr << "ProgramCopy: cannot copy " << original << " to " << copy << ": " << error.message() << "\n";
    return;
  }
  if (!settingsName.empty() && !(std::ofstream(bin + "/" + settingsName) << settingsText)) {
    std::cerr << "ProgramCopy: cannot write " << bin << "/" << settingsName << "\n";
    return;
  }
  path_ = copy;
}

ProgramCopy::~ProgramCopy() = default;

}  // namespace lwtest
