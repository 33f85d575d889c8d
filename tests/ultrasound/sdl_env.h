// SDL's own "disk" audio driver for tests: the real library, no sound hardware, the frames in
// a file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sdlenv {

// Sets environment variables of the test process for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) old_ = old, had_ = true;
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The disk driver writing to `file` as fast as the mixer renders.
struct DiskAudio {
  explicit DiskAudio(const std::filesystem::path& file)
      : driver("SDL_AUDIODRIVER", "disk"),
        out("SDL_DISKAUDIOFILE", file.string()),
        delay("SDL_DISKAUDIODELAY", "0") {}
  ScopedEnv driver, out, delay;
};

// The file as 16-bit little-endian values (interleaved left, right).
inline std::vector<int16_t> ReadFrames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::vector<int16_t> values;
  values.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    values.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8)));
  }
  return values;
}

}  // namespace sdlenv
