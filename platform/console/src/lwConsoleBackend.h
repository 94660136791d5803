// What differs between the terminal, piped and headless consoles. The model (windows, cursor,
// colors, viewer, message box) is the same for all; a back end shows it and supplies keys.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lwCellColor.h"

struct lwWindowModel;

// One TextView call.
struct lwViewerRequest {
  const std::string& text;
  int top;
  int left;
  int bottom;
  int right;
  lwCellColor color;
  std::shared_ptr<lwWindowModel> window;
};

class lwConsoleBackend {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  virtual ~lwConsoleBackend() = default;

  // Called with the console lock held after the model changed.
  virtual void Changed() {}
  // Whether Received wants the text of every output call.
  virtual bool WantsText() const { return false; }
  // Called with the console lock held: the characters a window received, as UTF-8.
  virtual void Received(const lwWindowModel& /*window*/, std::string_view /*text*/) {}
  // Called with the console lock held when a window's title is set.
  virtual void TitleSet(const lwWindowModel& /*window*/, std::string_view /*title*/) {}

  // The next key, or 0 when none arrives before the deadline (none: wait for ever).
  virtual int NextKey(Deadline deadline) = 0;
  // Whether the keys' source has ended for good (NextKey then gives ESC at once).
  virtual bool InputEnded() { return false; }
  virtual void MsgBox(std::string_view text);
  virtual std::string TextView(const lwViewerRequest& request);

  // Hands the terminal to a child program and takes it back.
  virtual void Suspend() {}
  virtual void Resume() {}
  // Restores the terminal; the process ends soon after.
  virtual void Shutdown() {}
};
