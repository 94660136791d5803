// What the console keeps for one window: its cells, title and place on the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lwCellGrid.h"
#include "lwConsoleWindow.h"

struct lwWindowModel {
  lwWindowModel(int rows, int columns, bool isApplication);

  lwCellGrid grid;
  std::string title;
  lwPoint position;
  const bool application;
  bool shown;
  const std::uint64_t id;
};
