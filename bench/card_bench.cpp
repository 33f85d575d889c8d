// The card's mixer against real time, and the time from the play key's call to the first sound.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "card/card_model.h"
#include "card/card_toolkit.h"
#include "console/crt.h"
#include "console/headless.h"
#include "dos/dos.h"
#include "patch/patch.h"
#include "patchgen.h"
#include "selector/filelist.h"
#include "shell/shell.h"
#include "ultrasound/card.h"

namespace {

constexpr int kVoices = 14;
constexpr double kMixRate = 44100.0;
constexpr size_t kBlockFrames = 512;  // what the audio device asks for at a time

// 14 voices over the whole card memory, 8- and 16-bit, at assorted rates.
void StartAllVoices() {
  const uint32_t share = gus::kCardMemoryBytes / kVoices / 32 * 32;
  for (int v = 0; v < kVoices; ++v) {
    auto address = static_cast<uint32_t>(v) * share;
    uint8_t mode = v % 2 == 0 ? 0x04 : 0x00;
    gus::SetVoiceVolume(v, 300 + v * 10);
    gus::SetVoiceBalance(v, v);
    gus::SetVoiceFrequency(v, 8000 + static_cast<uint32_t>(v) * 3000);
    gus::StartVoice(v, address, address, address + share, mode);
  }
}

void BM_Mixer14Voices(benchmark::State& state) {
  gus::ModelSetup setup;
  setup.sink = gus::SinkKind::Capture;
  setup.jumpers = gus::Jumpers{};
  gus::ResetModel(setup);
  if (!gus::OpenCard(gus::CardConfig{}, kVoices)) {
    state.SkipWithError("card did not open");
    return;
  }
  std::vector<uint8_t> noise = patchgen::Noise(gus::kCardMemoryBytes, 7);
  gus::DownloadToCard(noise.data(), 0x00, 0, gus::kCardMemoryBytes, true);
  StartAllVoices();
  std::vector<int16_t> out(2 * kBlockFrames);
  size_t frames = 0;
  for (auto _ : state) {
    if (!gus::InspectVoice(kVoices - 1).playing) StartAllVoices();
    gus::RenderFrames(out.data(), kBlockFrames);
    benchmark::DoNotOptimize(out.data());
    frames += kBlockFrames;
  }
  // Seconds of sound rendered per second: the factor over real time.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kMixRate, benchmark::Counter::kIsRate);
  gus::CloseCard();
}
BENCHMARK(BM_Mixer14Voices)->Unit(benchmark::kMicrosecond);

// PlayWave through the real SDL2 library (its disk driver, paced like a sound card), timed from
// the call to the moment the mixer hands the device the first frame that is not silent.
void BM_PlayWaveToFirstSound(benchmark::State& state) {
  char dirTemplate[] = "/tmp/torvek-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::filesystem::path dir = dirTemplate;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  unsetenv("SDL_DISKAUDIODELAY");  // the device asks for frames at the pace of real time

  std::vector<uint8_t> data = patchgen::Sine(20000, 40, 0x00);
  {
    std::vector<uint8_t> file(335 + data.size(), 0);
    std::copy(data.begin(), data.end(), file.begin() + 335);
    std::ofstream(dir / "SINE.PAT", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  dos::MachineConfig config;
  config.drives['C'] = dos::Drive{dir.string()};
  config.startHostDir = dir.string();
  config.args = {(dir / "TORVEK.EXE").string()};
  config.env["ULTRASND"] = "220,1,1,11,5";
  dos::Boot(config);
  crt::Init(std::make_unique<crt::HeadlessBackend>());
  ResetProgramState();
  gus::ResetModel();
  StartCard();
  if (Card.CardUnavailable) {
    state.SkipWithError("the card did not start");
    return;
  }
  Selector.FileList[0].Name = "SINE.PAT";
  Patch.PatchInfo.WaveSize = static_cast<uint32_t>(data.size());
  Patch.PatchInfo.SampleRate = 22050;
  Patch.PatchInfo.ModeFlags = 0x00;

  double worst = 0;
  for (auto _ : state) {
    dos::Check(dos::Open("SINE.PAT", Patch.SourceFile));
    dos::Check(dos::Seek(Patch.SourceFile, 335));
    auto called = std::chrono::steady_clock::now();
    PlayWave();
    std::optional<std::chrono::steady_clock::time_point> sound;
    while (!(sound = gus::FirstSoundTime()))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    double seconds = std::chrono::duration<double>(*sound - called).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst * 1000;
  dos::RunExitHooks();
  crt::Done();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlayWaveToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
