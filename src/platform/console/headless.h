// A back end without a terminal: the logical screen stays in memory and keys come from a script.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "console/crt.h"

namespace crt {

// Thrown by ReadKeyCode when the script has no key left: a test asked the program for more
// input than it scripted.
struct ScriptEnded {};

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(std::vector<int> keys = {});
  bool Present(const ScreenState& s) override;
  int ReadKeyCode() override;
  void Shutdown(const ScreenState& s) override;
  void DeviceSize(int& cols, int& rows) override {
    cols = deviceCols;
    rows = deviceRows;
  }

  void PushKeys(const std::vector<int>& keys);
  size_t KeysLeft() const { return keys_.size(); }

  // Called with the screen as presented, just before each key is handed out.
  std::function<void(const ScreenState&)> onKeyRead;
  int deviceCols = kCols, deviceRows = kRows;  // the size a test's "terminal" has
  bool failPresent = false;                    // simulate a failed output device
  int presents = 0;
  int keysRead = 0;
  bool shutDown = false;

 private:
  std::deque<int> keys_;
};

}  // namespace crt
