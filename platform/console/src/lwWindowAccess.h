// How the console's internals reach the model behind a public lwConsoleWindow.
#pragma once

#include <memory>

#include "lwConsoleWindow.h"
#include "lwWindowModel.h"

class lwWindowAccess {
 public:
  static const std::shared_ptr<lwWindowModel>& Model(const lwConsoleWindow& window) { return window.model_; }
};
