// The host side of the card: where its mixed frames go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gus {

// Host audio at the card's mix rate, 16-bit stereo. The device pulls frames through
// RenderFrames on its own thread; Open and Close are never called with the model's lock held,
// since closing waits for that thread.
class HostAudio {
 public:
  virtual ~HostAudio() = default;
  virtual bool Open(uint32_t mixRate) = 0;
  virtual void Close() = 0;
  // Why the last Open failed, in the audio library's words; empty when it gave none.
  virtual std::string Failure() const { return {}; }
};

std::unique_ptr<HostAudio> MakeSdlAudio();

}  // namespace gus
