// The inside of the software card, for tests, benchmarks and the toolkit itself: its arithmetic,
// its jumpers, the choice of sink and a reset to a freshly powered card.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "card/card_toolkit.h"

namespace gus {

// The card's frame clock: it mixes 617,400 / active-voices frames per second.
constexpr uint32_t kMixClock = 617400;
// Frames per second for `voices` active voices (14-32), rounded: 44,100 for 14.
uint32_t MixRate(int voices);
// The voice's frequency control: the voice steps by (control >> 1) / 512 samples per frame, the
// step nearest to rate / mix rate (at most 0xFFFE; the lowest bit is 0).
uint16_t FrequencyControl(uint32_t rate, uint32_t mixRate);
// Samples per second that a frequency control really plays: 8,000 asked gives about 8,010.
double PlaybackRate(uint16_t control, uint32_t mixRate);
// The card's volume is logarithmic: a 4-bit exponent and an 8-bit mantissa (bits 11-8 and 7-0).
// Volume 0-511 maps onto it so that the gain is volume / 512; 0 is register 0, silent.
uint16_t VolumeRegister(int volume);
double VolumeGain(uint16_t reg);
// Constant-power pan: balance 0-15 spans a quarter circle, left = cos, right = sin.
struct PanGains {
  double left, right;
};
PanGains BalanceGains(int balance);

// The card's jumpers: where it answers and which DMA channel and IRQ line it uses.
struct Jumpers {
  uint16_t port = 0x220;
  uint16_t dma = 1;
  uint16_t irq = 11;
  bool operator==(const Jumpers&) const = default;
};
// "port,dma,irq" as in TORVEK_CARD ("220,1,11"): the port in hexadecimal, one of 210-260 in
// steps of 10; DMA 1, 3, 5, 6 or 7; IRQ 2, 3, 5, 7, 11, 12 or 15. Empty: the defaults.
std::optional<Jumpers> ParseJumpers(std::string_view text);

enum class SinkKind {
  Host,     // SDL2 audio at the mix rate, 16-bit stereo, rendered on SDL's audio thread
  Capture,  // frames kept in memory, rendered only by RenderCapture
};

struct ModelSetup {
  SinkKind sink = SinkKind::Host;
  // Unset: read from the DOS environment variable TORVEK_CARD whenever the card is probed or
  // opened; a value that does not parse leaves no card anywhere.
  std::optional<Jumpers> jumpers;
  std::chrono::milliseconds downloadTimeout{2000};
  // Faults of the hardware, for the program's failure paths.
  bool hostAudioFails = false;  // the capture sink refuses to open
  bool resetFails = false;      // ResetCard reports failure
  bool closeFails = false;      // CloseCard does its work but reports failure
};

// Powers the card off and on: host audio closed, memory cleared, voices silent, not open.
void ResetModel(const ModelSetup& setup = {});

// Capture sink: renders `frames` stereo frames (interleaved left, right), appends them to the
// capture and returns them. Renders silence while the card is closed.
std::vector<int16_t> RenderCapture(size_t frames);
const std::vector<int16_t>& Captured();

// What a test or benchmark may inspect.
struct VoiceView {
  bool playing = false;
  uint32_t begin = 0, end = 0;
  bool sixteenBit = false;
  uint16_t frequencyControl = 0;
  uint16_t volumeRegister = 0;
  int balance = 7;
  bool looping = false;  // in its loop (not yet released from it)
  bool enveloped = false;
};
VoiceView InspectVoice(int voice);
std::vector<uint8_t> PeekCardMemory(uint32_t address, uint32_t length);
bool CardIsOpen();
int ActiveVoices();
uint32_t CurrentMixRate();
uint32_t FreeCardBytes();
// When the mixer handed out the first non-silent frame after the last StartVoice; unset while
// it has not.
std::optional<std::chrono::steady_clock::time_point> FirstSoundTime();

// The mixer on its own: renders `frames` frames of the current voices into `out` (2 x frames
// values), advancing them, as the audio thread does.
void RenderFrames(int16_t* out, size_t frames);

}  // namespace gus
