#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "card/card_host.h"
#include "card/card_model.h"

namespace gus {
namespace {

// 512 frames: about 12 ms at 44,100 frames per second, the most a started voice waits for the
// device to ask for sound.
constexpr Uint16 kDeviceFrames = 512;

// Audio libraries report their troubles (a missing sound card, say) on stderr. On the terminal
// that would land on top of the screen, which only the console layer may draw; so while the
// device is opened or closed, a stderr that is a terminal points at /dev/null.
class QuietTerminalStderr {
 public:
  QuietTerminalStderr() {
    if (isatty(STDERR_FILENO) != 1) return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0 && dup2(null, STDERR_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
    close(null);
  }
  ~QuietTerminalStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietTerminalStderr(const QuietTerminalStderr&) = delete;
  QuietTerminalStderr& operator=(const QuietTerminalStderr&) = delete;

 private:
  int saved_ = -1;
};

// The library is loaded when the card is first opened, not when the program starts: it brings
// some fifty shared libraries (sound servers, X11, Wayland) whose loading would cost every start
// of the command line several milliseconds, for the preview it never plays.
struct SdlApi {
  bool loaded = false;
  decltype(&SDL_LogSetOutputFunction) LogSetOutputFunction = nullptr;
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_Quit) Quit = nullptr;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  std::string loadError;  // why the library could not be had
};

template <typename F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

const SdlApi& Sdl() {
  static const SdlApi api = [] {
    SdlApi a;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      a.loadError = why ? why : "libSDL2-2.0.so.0 cannot be loaded";
      return a;
    }
    a.loaded = Bind(lib, "SDL_LogSetOutputFunction", a.LogSetOutputFunction) &&
               Bind(lib, "SDL_SetHint", a.SetHint) &&
               Bind(lib, "SDL_InitSubSystem", a.InitSubSystem) &&
               Bind(lib, "SDL_QuitSubSystem", a.QuitSubSystem) && Bind(lib, "SDL_Quit", a.Quit) &&
               Bind(lib, "SDL_OpenAudioDevice", a.OpenAudioDevice) &&
               Bind(lib, "SDL_PauseAudioDevice", a.PauseAudioDevice) &&
               Bind(lib, "SDL_CloseAudioDevice", a.CloseAudioDevice) &&
               Bind(lib, "SDL_GetError", a.GetError);
    if (!a.loaded) a.loadError = "libSDL2-2.0.so.0 lacks a function this program needs";
    return a;
  }();
  return api;
}

// SDL's own log lines would reach the terminal the same way, at any time.
void DropLogLine(void*, int, SDL_LogPriority, const char*) {}

class SdlAudio : public HostAudio {
 public:
  ~SdlAudio() override { Close(); }

  bool Open(uint32_t mixRate) override {
    Close();
    QuietTerminalStderr quiet;
    const SdlApi& sdl = Sdl();
    failure_.clear();
    if (!sdl.loaded) {
      failure_ = sdl.loadError;
      return false;
    }
    sdl.LogSetOutputFunction(&DropLogLine, nullptr);
    // The terminal layer owns SIGINT and SIGTERM.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
      failure_ = sdl.GetError();
      return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(mixRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = &SdlAudio::Pull;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the device really runs at.
    device_ = sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      failure_ = sdl.GetError();
      sdl.QuitSubSystem(SDL_INIT_AUDIO);
      sdl.Quit();
      return false;
    }
    sdl.PauseAudioDevice(device_, 0);
    return true;
  }

  std::string Failure() const override { return failure_; }

  void Close() override {
    if (device_ == 0) return;
    QuietTerminalStderr quiet;
    const SdlApi& sdl = Sdl();
    sdl.CloseAudioDevice(device_);
    device_ = 0;
    sdl.QuitSubSystem(SDL_INIT_AUDIO);
    sdl.Quit();
  }

 private:
  static void Pull(void*, Uint8* stream, int bytes) {
    // AUDIO_S16SYS stereo: SDL hands out a buffer of native 16-bit values, 4 bytes a frame.
    RenderFrames(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
  }

  SDL_AudioDeviceID device_ = 0;
  std::string failure_;
};

}  // namespace

std::unique_ptr<HostAudio> MakeSdlAudio() {
  return std::make_unique<SdlAudio>();
}

}  // namespace gus
