// One TextView call on the model: draws the viewer into the output window's cells and feeds it
// keys until ESC. The terminal and headless consoles both run it.
#pragma once

#include <functional>
#include <string>

#include "lwConsoleBackend.h"

class lwViewerSession {
 public:
  // The rectangle actually used, clipped to the window (rows and columns counted from 0).
  struct Area {
    int top;
    int left;
    int bottom;
    int right;
  };
  static Area ClipArea(const lwViewerRequest& request, int windowRows, int windowColumns);

  // afterFirstDraw runs once the viewer is drawn, before the first key (may be empty).
  static std::string Run(const lwViewerRequest& request, lwConsoleBackend& backend,
                         const std::function<void()>& afterFirstDraw);
};
