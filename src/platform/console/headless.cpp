/*
 * Plays scripted key codes from a queue in place of a keyboard, counting presents and reads.
 */
#include "console/headless.h"

namespace crt {

HeadlessBackend::HeadlessBackend(std::vector<int> keys) : keys_(keys.begin(), keys.end()) {}

bool HeadlessBackend::Present(const ScreenState&) {
  ++presents;
  return !failPresent;
}

int HeadlessBackend::ReadKeyCode() {
  if (keys_.empty()) throw ScriptEnded{};
  // Runs after the empty check, so it cannot refill an empty queue; KeysLeft still counts this
  // key.
  if (onKeyRead) onKeyRead(Screen());
  int k = keys_.front();
  keys_.pop_front();
  ++keysRead;
  return k;
}

void HeadlessBackend::Shutdown(const ScreenState&) {
  shutDown = true;
}

void HeadlessBackend::PushKeys(const std::vector<int>& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

}  // namespace crt
