#include "card/card_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>

#include "card/card_host.h"
#include "card/card_toolkit.h"
#include "dos/dos.h"

namespace gus {
namespace {

constexpr uint32_t kBlockAlign = 32;
constexpr int kFractionBits = 9;  // a voice's position: sample index and a 9-bit fraction
constexpr uint64_t kFractionMask = (1u << kFractionBits) - 1;
constexpr int kCentreBalance = 7;
constexpr int kMaxBalance = 15;
constexpr int kMaxVolume = 511;
constexpr uint8_t kControlInvert = 0x80;
constexpr uint8_t kControl16Bit = 0x40;
constexpr uint8_t kModeBits = kVoice16Bit | kVoiceLoop | kVoiceBidirectional | kVoiceBackward;

struct Voice {
  bool playing = false;
  uint32_t begin = 0, end = 0;
  bool sixteenBit = false;
  bool backward = false;  // the data is read mirrored: position 0 is its last sample
  // Samples played from the start, 9-bit fraction, counted along the data as the voice reads it
  // (from the last sample on, when backward).
  uint64_t position = 0;
  bool looping = false, bidirectional = false;
  uint64_t loopStart = 0, loopEnd = 0;  // as position counts them
  // Inside a bidirectional loop: how far into the turn forward and back, 0 .. 2 x length.
  bool turning = false;
  uint64_t phase = 0;
  std::optional<Envelope> envelope;
  uint32_t fadeFrames = 0, fadeLeft = 0;  // stopping: the frames of the fade, and those left
  uint16_t frequencyControl = 0;
  uint16_t volumeRegister = 0;
  int balance = kCentreBalance;
};

struct Block {
  uint32_t address, size;
};

struct Model {
  std::mutex mu;
  std::condition_variable dmaEnd;
  ModelSetup setup;
  std::vector<uint8_t> memory = std::vector<uint8_t>(kCardMemoryBytes, 0);
  std::array<Voice, kVoiceCount> voices{};
  int active = kMinActiveVoices;
  uint32_t mixRate = MixRate(kMinActiveVoices);
  bool open = false;
  bool irqHandler = false;  // installed by OpenCard, removed by CloseCard
  CardConfig config;
  std::vector<Block> blocks;  // sorted by address
  bool dmaDone = false;
  std::vector<int16_t> captured;
  std::unique_ptr<HostAudio> host;
  bool hostOpen = false;
  std::string openFailure;  // why the last OpenCard failed
  bool awaitingSound = false;
  std::optional<std::chrono::steady_clock::time_point> firstSound;
  std::vector<float> mix;  // the mixer's accumulator, reused between calls
};

// Never destroyed: the audio thread may still ask for frames while the process ends.
Model& M() {
  static Model* model = new Model;
  return *model;
}

std::optional<Jumpers> CurrentJumpers(const Model& m) {
  if (m.setup.jumpers) return m.setup.jumpers;
  return ParseJumpers(dos::GetEnv("TORVEK_CARD"));
}

void SilenceVoices(Model& m) {
  m.voices.fill(Voice{});
}

bool OpenHost(Model& m, uint32_t rate) {
  if (m.setup.sink == SinkKind::Capture) {
    if (m.setup.hostAudioFails) m.openFailure = "no audio device could be opened";
    return !m.setup.hostAudioFails;
  }
  if (!m.host) m.host = MakeSdlAudio();
  m.hostOpen = m.host->Open(rate);
  if (!m.hostOpen) m.openFailure = m.host->Failure();
  return m.hostOpen;
}

void CloseHost(Model& m) {
  if (m.host && m.hostOpen) m.host->Close();
  m.hostOpen = false;
}

bool ActiveVoice(const Model& m, int voice) {
  return m.open && voice >= 0 && voice < m.active;
}

float SampleAt(const uint8_t* mem, const Voice& v, uint64_t index) {
  if (v.sixteenBit) {
    uint32_t a = v.begin + static_cast<uint32_t>(index) * 2;
    auto s = static_cast<int16_t>(static_cast<uint16_t>(mem[a] | mem[a + 1] << 8));
    return static_cast<float>(s) / 32768.0f;
  }
  return static_cast<float>(static_cast<int8_t>(mem[v.begin + index])) / 128.0f;
}

uint64_t SampleCount(const Voice& v) {
  return (v.end - v.begin) / (v.sixteenBit ? 2u : 1u);
}

// Where the voice reads: inside a bidirectional loop, forward over the first half of the turn
// and back over the second.
uint64_t ReadPosition(const Voice& v) {
  if (!v.turning) return v.position;
  const uint64_t length = v.loopEnd - v.loopStart;
  return v.phase <= length ? v.loopStart + v.phase : v.loopStart + 2 * length - v.phase;
}

// A voice fades to silence over its last frames, as the card ramps a voice's volume down when it
// stops, instead of stepping from its last sample to 0 (a click): over 5 ms, or a quarter of a
// shorter voice.
double EndRampFrames(uint64_t count, uint64_t step, uint32_t mixRate) {
  if (step == 0) return 1;
  const double whole = static_cast<double>(count << kFractionBits) / static_cast<double>(step);
  return std::max(1.0, std::min(mixRate / 200.0, whole / 4));
}

uint32_t FadeFrames(uint32_t mixRate) {
  return std::max(1u, mixRate / 200);
}

// One frame on: a forward loop jumps back by its length, a bidirectional one turns at its ends
// (TiMidity++ folds the overshoot back in the same way).
void Advance(Voice& v, uint64_t step) {
  if (v.turning) {
    v.phase = (v.phase + step) % (2 * (v.loopEnd - v.loopStart));
    return;
  }
  v.position += step;
  if (!v.looping || v.position < v.loopEnd) return;
  const uint64_t length = v.loopEnd - v.loopStart;
  if (v.bidirectional) {
    v.turning = true;
    v.phase = (v.position - v.loopStart) % (2 * length);
  } else {
    v.position = v.loopStart + (v.position - v.loopStart) % length;
  }
}

// The voice leaves its loop where it reads, going forward.
void LeaveLoop(Voice& v) {
  v.position = ReadPosition(v);
  v.turning = false;
  v.looping = false;
}

void MixVoice(Model& m, Voice& v, float* acc, size_t frames) {
  const uint8_t* mem = m.memory.data();
  const uint64_t count = SampleCount(v);
  const uint64_t step = v.frequencyControl >> 1;
  PanGains pan = BalanceGains(v.balance);
  auto gain = static_cast<float>(VolumeGain(v.volumeRegister));
  auto left = static_cast<float>(pan.left) * gain;
  auto right = static_cast<float>(pan.right) * gain;
  const double ramp = EndRampFrames(count, step, m.mixRate);
  const double frameSeconds = 1.0 / m.mixRate;
  for (size_t f = 0; f < frames; ++f) {
    const uint64_t at = ReadPosition(v);
    const uint64_t index = at >> kFractionBits;
    if (index >= count || (v.fadeFrames > 0 && v.fadeLeft == 0) ||
        (v.envelope && v.envelope->Ended())) {
      v.playing = false;
      return;
    }
    // The last sample has no successor inside the waveform; it is held, not blended with
    // whatever follows in card memory.
    const uint64_t next = index + 1 < count ? index + 1 : index;
    float s0 = SampleAt(mem, v, v.backward ? count - 1 - index : index);
    float s1 = SampleAt(mem, v, v.backward ? count - 1 - next : next);
    float frac = static_cast<float>(at & kFractionMask) / 512.0f;
    float s = s0 + (s1 - s0) * frac;
    if (!v.looping) {
      const double remaining =
          static_cast<double>(static_cast<int64_t>((count << kFractionBits) - at)) /
          static_cast<double>(step);
      if (remaining < ramp) s *= static_cast<float>(remaining / ramp);
    }
    if (v.envelope) s *= static_cast<float>(v.envelope->Amplitude());
    if (v.fadeFrames > 0) s *= static_cast<float>(v.fadeLeft--) / static_cast<float>(v.fadeFrames);
    acc[2 * f] += s * left;
    acc[2 * f + 1] += s * right;
    Advance(v, step);
    if (v.envelope) v.envelope->Step(frameSeconds);
  }
}

void RenderLocked(Model& m, int16_t* out, size_t frames) {
  if (!m.open) {
    std::fill(out, out + 2 * frames, int16_t{0});
    return;
  }
  m.mix.assign(2 * frames, 0.0f);
  for (int i = 0; i < m.active; ++i) {
    if (m.voices[static_cast<size_t>(i)].playing) {
      MixVoice(m, m.voices[static_cast<size_t>(i)], m.mix.data(), frames);
    }
  }
  bool sound = false;
  for (size_t i = 0; i < 2 * frames; ++i) {
    float v = std::clamp(m.mix[i] * 32767.0f, -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(v));
    sound = sound || out[i] != 0;
  }
  if (m.awaitingSound && sound) {
    m.firstSound = std::chrono::steady_clock::now();
    m.awaitingSound = false;
  }
}

}  // namespace

uint32_t MixRate(int voices) {
  auto n = static_cast<uint32_t>(std::clamp(voices, kMinActiveVoices, kMaxActiveVoices));
  return (kMixClock + n / 2) / n;
}

uint16_t FrequencyControl(uint32_t rate, uint32_t mixRate) {
  if (mixRate == 0) return 0;
  // Rounded to the step the voice plays, 1/512 of a sample a frame; the lowest bit lies below
  // it and stays 0. Rounding at half that step and dropping the bit after would play up to a
  // whole step flat.
  uint64_t step = (uint64_t{rate} * 512 + mixRate / 2) / mixRate;
  return static_cast<uint16_t>(std::min<uint64_t>(step << 1, 0xFFFE));
}

double PlaybackRate(uint16_t control, uint32_t mixRate) {
  return static_cast<double>(control >> 1) * mixRate / 512.0;
}

uint16_t VolumeRegister(int volume) {
  volume = std::clamp(volume, 0, kMaxVolume);
  if (volume == 0) return 0;
  // volume in [2^p, 2^(p+1)): exponent 7 + p and the mantissa that makes
  // (256 + mantissa) / 512 * 2^(exponent - 15) exactly volume / 512.
  int p = 0;
  while ((volume >> (p + 1)) != 0) ++p;
  int exponent = 7 + p;
  int mantissa = (volume << (8 - p)) - 256;
  return static_cast<uint16_t>(exponent << 8 | mantissa);
}

double VolumeGain(uint16_t reg) {
  if (reg == 0) return 0.0;
  int exponent = (reg >> 8) & 0x0F;
  int mantissa = reg & 0xFF;
  return (256.0 + mantissa) / 512.0 * std::ldexp(1.0, exponent - 15);
}

PanGains BalanceGains(int balance) {
  double angle =
      std::clamp(balance, 0, kMaxBalance) / static_cast<double>(kMaxBalance) * std::numbers::pi / 2;
  return {std::cos(angle), std::sin(angle)};
}

void ResetModel(const ModelSetup& setup) {
  Model& m = M();
  CloseHost(m);
  std::lock_guard lock(m.mu);
  m.setup = setup;
  std::fill(m.memory.begin(), m.memory.end(), uint8_t{0});
  SilenceVoices(m);
  m.active = kMinActiveVoices;
  m.mixRate = MixRate(kMinActiveVoices);
  m.open = false;
  m.irqHandler = false;
  m.config = CardConfig{};
  m.blocks.clear();
  m.dmaDone = false;
  m.captured.clear();
  m.awaitingSound = false;
  m.firstSound.reset();
}

bool ProbeCard(uint16_t port) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  std::optional<Jumpers> j = CurrentJumpers(m);
  return j && j->port == port;
}

bool OpenCard(const CardConfig& cfg, int voices) {
  Model& m = M();
  {
    std::lock_guard lock(m.mu);
    m.openFailure.clear();
    std::optional<Jumpers> j = CurrentJumpers(m);
    if (m.open || !j || j->port != cfg.Port) return false;
    if (voices < kMinActiveVoices || voices > kMaxActiveVoices) return false;
  }
  // The device starts asking for frames at once; until the card is marked open below, it gets
  // silence.
  if (!OpenHost(m, MixRate(voices))) return false;
  std::lock_guard lock(m.mu);
  m.config = cfg;
  SilenceVoices(m);
  m.active = voices;
  m.mixRate = MixRate(voices);
  m.irqHandler = true;
  m.blocks.clear();
  m.dmaDone = false;
  m.open = true;
  return true;
}

std::string OpenFailure() {
  Model& m = M();
  std::lock_guard lock(m.mu);
  return m.openFailure;
}

bool ResetCard(int voices) {
  Model& m = M();
  uint32_t rate = MixRate(voices);
  bool reopen = false;
  {
    std::lock_guard lock(m.mu);
    if (!m.open || voices < kMinActiveVoices || voices > kMaxActiveVoices) return false;
    if (m.setup.resetFails) return false;
    SilenceVoices(m);
    m.active = voices;
    reopen = rate != m.mixRate && m.setup.sink == SinkKind::Host;
    m.mixRate = rate;
  }
  if (!reopen) return true;
  CloseHost(m);
  return OpenHost(m, rate);
}

bool CloseCard() {
  Model& m = M();
  bool fails = false;
  {
    std::lock_guard lock(m.mu);
    if (!m.open) return false;
    SilenceVoices(m);
    m.irqHandler = false;
    m.blocks.clear();
    m.open = false;
    fails = m.setup.closeFails;
  }
  CloseHost(m);
  return !fails;
}

bool AllocCardMemory(uint32_t size, uint32_t& address) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!m.open || size == 0) return false;
  uint64_t rounded = (uint64_t{size} + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  uint64_t gapStart = 0;
  auto it = m.blocks.begin();
  for (;; ++it) {
    uint64_t gapEnd = it == m.blocks.end() ? kCardMemoryBytes : it->address;
    if (gapEnd - gapStart >= rounded) break;
    if (it == m.blocks.end()) return false;
    gapStart = uint64_t{it->address} + it->size;
  }
  m.blocks.insert(it, Block{static_cast<uint32_t>(gapStart), static_cast<uint32_t>(rounded)});
  address = static_cast<uint32_t>(gapStart);
  return true;
}

bool FreeCardMemory(uint32_t size, uint32_t address) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  uint64_t rounded = (uint64_t{size} + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  auto it = std::find_if(m.blocks.begin(), m.blocks.end(),
                         [&](const Block& b) { return b.address == address; });
  if (!m.open || it == m.blocks.end() || it->size != rounded) return false;
  m.blocks.erase(it);
  return true;
}

bool DownloadToCard(const uint8_t* data, uint8_t control, uint32_t address, uint32_t length,
                    bool wait) {
  Model& m = M();
  std::unique_lock lock(m.mu);
  if (!m.open || data == nullptr || length == 0) return false;
  if ((control & ~(kControlInvert | kControl16Bit)) != 0) return false;
  if (address >= kCardMemoryBytes || length > kCardMemoryBytes - address) return false;
  std::optional<Jumpers> j = CurrentJumpers(m);
  m.dmaDone = false;
  // A request on a channel the card is not wired to is never served: nothing moves.
  if (j && m.config.Dma1 == j->dma) {
    bool invert = (control & kControlInvert) != 0;
    bool highOnly = (control & kControl16Bit) != 0;
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t b = data[i];
      // 16-bit samples are little-endian: the high byte sits at the odd card address.
      if (invert && (!highOnly || ((address + i) & 1) != 0)) b ^= 0x80;
      m.memory[address + i] = b;
    }
    // The card raises its interrupt on its own line; only a handler on that line hears it.
    if (m.irqHandler && m.config.Irq1 == j->irq) {
      m.dmaDone = true;
      m.dmaEnd.notify_all();
    }
  }
  if (!wait) return true;
  return m.dmaEnd.wait_for(lock, m.setup.downloadTimeout, [&m] { return m.dmaDone; });
}

bool SetVoiceBalance(int voice, int balance) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!ActiveVoice(m, voice) || balance < 0 || balance > kMaxBalance) return false;
  m.voices[static_cast<size_t>(voice)].balance = balance;
  return true;
}

bool SetVoiceVolume(int voice, int volume) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!ActiveVoice(m, voice) || volume < 0 || volume > kMaxVolume) return false;
  m.voices[static_cast<size_t>(voice)].volumeRegister = VolumeRegister(volume);
  return true;
}

bool SetVoiceFrequency(int voice, uint32_t rate) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!ActiveVoice(m, voice)) return false;
  m.voices[static_cast<size_t>(voice)].frequencyControl = FrequencyControl(rate, m.mixRate);
  return true;
}

bool StartVoice(int voice, uint32_t begin, uint32_t loopStart, uint32_t end, uint8_t mode) {
  if (loopStart < begin || loopStart > end) return false;
  return StartVoice(voice, VoiceSample{begin, end, loopStart, end, 0, mode});
}

bool StartVoice(int voice, const VoiceSample& sample, const EnvelopeStages* envelope) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!ActiveVoice(m, voice) || (sample.mode & ~kModeBits) != 0) return false;
  if (sample.begin >= sample.end || sample.end > kCardMemoryBytes) return false;
  Voice v;
  v.begin = sample.begin;
  v.end = sample.end;
  v.sixteenBit = (sample.mode & kVoice16Bit) != 0;
  v.backward = (sample.mode & kVoiceBackward) != 0;
  v.looping = (sample.mode & kVoiceLoop) != 0;
  v.bidirectional = v.looping && (sample.mode & kVoiceBidirectional) != 0;
  const uint64_t count = SampleCount(v);
  if (count == 0) return false;
  if (v.looping) {
    if (sample.loopStart < sample.begin || sample.loopEnd > sample.end) return false;
    const uint32_t width = v.sixteenBit ? 2 : 1;
    const uint64_t start = uint64_t{(sample.loopStart - sample.begin) / width} << kFractionBits |
                           static_cast<uint64_t>(sample.loopFractions & 0x0F) << 5;
    // A fraction after the last sample reads no further than it.
    const uint64_t end = std::min(
        count << kFractionBits, uint64_t{(sample.loopEnd - sample.begin) / width} << kFractionBits |
                                    static_cast<uint64_t>(sample.loopFractions >> 4) << 5);
    if (start >= end) return false;
    // Read backward, the data and its loop are mirrored.
    v.loopStart = v.backward ? (count << kFractionBits) - end : start;
    v.loopEnd = v.backward ? (count << kFractionBits) - start : end;
  }
  if (envelope) v.envelope.emplace(*envelope);
  Voice& slot = m.voices[static_cast<size_t>(voice)];
  v.frequencyControl = slot.frequencyControl;
  v.volumeRegister = slot.volumeRegister;
  v.balance = slot.balance;
  v.playing = true;
  slot = std::move(v);
  m.awaitingSound = true;
  m.firstSound.reset();
  return true;
}

bool ReleaseVoice(int voice) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!ActiveVoice(m, voice)) return false;
  Voice& v = m.voices[static_cast<size_t>(voice)];
  if (!v.playing) return true;
  if (v.envelope) {
    v.envelope->Release();
  } else {
    LeaveLoop(v);
  }
  return true;
}

bool StopVoice(int voice) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (!ActiveVoice(m, voice)) return false;
  Voice& v = m.voices[static_cast<size_t>(voice)];
  if (v.playing && v.fadeFrames == 0) v.fadeLeft = v.fadeFrames = FadeFrames(m.mixRate);
  return true;
}

void RenderFrames(int16_t* out, size_t frames) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  RenderLocked(m, out, frames);
}

std::vector<int16_t> RenderCapture(size_t frames) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (m.setup.sink != SinkKind::Capture) return {};
  std::vector<int16_t> out(2 * frames);
  RenderLocked(m, out.data(), frames);
  m.captured.insert(m.captured.end(), out.begin(), out.end());
  return out;
}

const std::vector<int16_t>& Captured() {
  return M().captured;
}

VoiceView InspectVoice(int voice) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (voice < 0 || voice >= kVoiceCount) return {};
  const Voice& v = m.voices[static_cast<size_t>(voice)];
  return {v.playing,        v.begin,   v.end,     v.sixteenBit,          v.frequencyControl,
          v.volumeRegister, v.balance, v.looping, v.envelope.has_value()};
}

std::vector<uint8_t> PeekCardMemory(uint32_t address, uint32_t length) {
  Model& m = M();
  std::lock_guard lock(m.mu);
  if (address >= kCardMemoryBytes) return {};
  length = std::min(length, kCardMemoryBytes - address);
  return {m.memory.begin() + address, m.memory.begin() + address + length};
}

bool CardIsOpen() {
  Model& m = M();
  std::lock_guard lock(m.mu);
  return m.open;
}

int ActiveVoices() {
  Model& m = M();
  std::lock_guard lock(m.mu);
  return m.active;
}

uint32_t CurrentMixRate() {
  Model& m = M();
  std::lock_guard lock(m.mu);
  return m.mixRate;
}

uint32_t FreeCardBytes() {
  Model& m = M();
  std::lock_guard lock(m.mu);
  uint32_t used = 0;
  for (const Block& b : m.blocks) used += b.size;
  return kCardMemoryBytes - used;
}

std::optional<std::chrono::steady_clock::time_point> FirstSoundTime() {
  Model& m = M();
  std::lock_guard lock(m.mu);
  return m.firstSound;
}

}  // namespace gus
