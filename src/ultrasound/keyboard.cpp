#include "ultrasound/keyboard.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "card/card_toolkit.h"
#include "instrument/instrument.h"
#include "ultrasound/card.h"

namespace {

// Voice 1 is the preview's; the keyboard takes the rest of the active ones in turn, so that a
// released note rings on while the next ones start.
constexpr int kFirstVoice = 2;
constexpr int kKeyVolume = 400;  // 0 .. 511, as the preview
constexpr uint8_t kInvertTopBit = 0x80;
constexpr uint8_t kSixteenBitData = 0x40;

struct CardWave {
  int wave = 0;  // 1-based
  inst::WaveHeader h;
  uint32_t address = 0, size = 0;
  bool looped = false, envelope = false;
};

struct Keyboard {
  std::vector<CardWave> waves;
  std::array<std::vector<size_t>, 128> wavesOfKey;  // indexes into waves
  int leftOut = 0;
  std::vector<int> sounding;  // voices started since the last release
  int nextVoice = kFirstVoice;
};

Keyboard Board;

bool Download(const inst::PatchWave& w, CardWave& out) {
  out.size = w.Bytes();
  if (out.size == 0 || !gus::AllocCardMemory(out.size, out.address)) return false;
  uint8_t control = 0;
  if ((w.h.modes & inst::kWaveUnsigned) != 0)
    control = w.SixteenBit() ? kInvertTopBit | kSixteenBitData : kInvertTopBit;
  // The data is read from the patch only once it has room on the card, which is small.
  std::vector<uint8_t> data;
  try {
    data = w.Stored();
  } catch (const inst::ReadFailure&) {
    data.clear();
  }
  if (data.size() != out.size ||
      !gus::DownloadToCard(data.data(), control, out.address, out.size, true)) {
    gus::FreeCardMemory(out.size, out.address);
    return false;
  }
  return true;
}

gus::VoiceSample SampleOf(const CardWave& w) {
  gus::VoiceSample s;
  s.begin = w.address;
  s.end = w.address + w.size;
  uint8_t mode = (w.h.modes & inst::kWave16Bit) != 0 ? gus::kVoice16Bit : 0;
  if (w.looped) {
    mode |= gus::kVoiceLoop;
    if ((w.h.modes & inst::kWaveBidirectional) != 0) mode |= gus::kVoiceBidirectional;
    // The loop was checked against the data's frames; an odd byte of 16-bit data is not one.
    s.loopStart = std::min(s.end, w.address + w.h.loopStart);
    s.loopEnd = std::min(s.end, w.address + w.h.loopEnd);
    s.loopFractions = w.h.fractions;
  }
  // TiMidity++ plays a backward waveform as the whole sample reversed, its loop mirrored: the
  // card's own way of reading backward.
  if ((w.h.modes & inst::kWaveBackward) != 0) mode |= gus::kVoiceBackward;
  s.mode = mode;
  return s;
}

// Samples per second that sound `key` at its pitch: the recorded rate moved from the root to
// the key's frequency, as TiMidity++ asks it of the waveform (scale factor applied).
uint32_t KeyRate(const inst::WaveHeader& h, int key) {
  const double rate = static_cast<double>(h.sampleRate) * inst::KeyFrequency(h, key) /
                      static_cast<double>(h.rootFrequency);
  // The card holds a voice's rate at its highest step anyway.
  return static_cast<uint32_t>(std::lround(std::clamp(rate, 0.0, 4294967295.0)));
}

int TakeVoice() {
  const int v = Board.nextVoice;
  Board.nextVoice = v + 1 < kActiveVoices ? v + 1 : kFirstVoice;
  return v;
}

}  // namespace

std::string LoadKeyboard(const inst::PatchImage& patch) {
  UnloadKeyboard();
  Board = Keyboard{};
  const std::vector<inst::WaveHeader> played = inst::PlayedHeaders(patch, {});
  std::vector<bool> playable;
  for (size_t i = 0; i < patch.waves.size(); ++i)
    playable.push_back(inst::Playable(patch.waves[i], played[i]));
  if (std::none_of(playable.begin(), playable.end(), [](bool p) { return p; }))
    return "no Wave-Form of this patch can play (each lacks a rate, a root or its data)";
  const std::vector<std::vector<int>> keysOf = inst::MapKeys(played, playable, {});
  for (size_t i = 0; i < patch.waves.size(); ++i) {
    if (!playable[i] || keysOf[i].empty()) continue;
    CardWave w;
    w.wave = static_cast<int>(i) + 1;
    w.h = played[i];
    if (!Download(patch.waves[i], w)) {
      ++Board.leftOut;
      continue;
    }
    const inst::PlayedLoop loop = inst::PlanLoop(patch.waves[i]);
    w.looped = loop.Looped();
    w.envelope = loop.envelope;
    for (int k : keysOf[i]) Board.wavesOfKey[static_cast<size_t>(k)].push_back(Board.waves.size());
    Board.waves.push_back(w);
  }
  if (Board.waves.empty()) return "the card's memory has no room for this patch's Wave-Forms";
  return "";
}

int KeyboardLeftOut() {
  return Board.leftOut;
}

KeyWaves WavesOfKey(int key) {
  KeyWaves out;
  if (key < 0 || key > 127) return out;
  for (size_t i : Board.wavesOfKey[static_cast<size_t>(key)]) out.push_back(Board.waves[i].wave);
  return out;
}

KeyWaves SoundKey(int key) {
  ReleaseKeys();
  if (key < 0 || key > 127) return {};
  for (size_t i : Board.wavesOfKey[static_cast<size_t>(key)]) {
    const CardWave& w = Board.waves[i];
    const int v = TakeVoice();
    gus::SetVoiceBalance(v, w.h.balance & 0x0F);
    gus::SetVoiceVolume(v, kKeyVolume);
    gus::SetVoiceFrequency(v, KeyRate(w.h, key));
    const gus::EnvelopeStages stages{w.h.envelopeRates, w.h.envelopeOffsets};
    if (gus::StartVoice(v, SampleOf(w), w.envelope ? &stages : nullptr))
      Board.sounding.push_back(v);
  }
  return WavesOfKey(key);
}

void ReleaseKeys() {
  for (int v : Board.sounding) gus::ReleaseVoice(v);
  Board.sounding.clear();
}

void UnloadKeyboard() {
  for (int v = kFirstVoice; v < kActiveVoices; ++v) gus::StopVoice(v);
  for (const CardWave& w : Board.waves) gus::FreeCardMemory(w.size, w.address);
  Board = Keyboard{};
}
