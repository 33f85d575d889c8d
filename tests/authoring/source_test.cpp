// Reading a host file of any source format: the format by the file's first bytes, else its
// extension; files that are no source, or no file at all, refused naming the path.
#include "authoring/source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "instrument/writers.h"

namespace {

namespace fs = std::filesystem;

// Each row sets the bytes against the extension. An sfbk file named a.bin is still Sf2, and a WAVE
// file named a.sf2 is still Wav. The text of a.SFZ has no RIFF header, so its extension decides,
// in either case of letters. The .sfz of a directory name does not count.
TEST(SourceFiles, TheFormatComesFromTheBytesThenTheExtension) {
  struct Case {
    const char* path;
    // Built with an explicit length of 12 in the RIFF rows, since the zero size bytes would
    // otherwise end the literal after "RIFF".
    std::string head;
    bool known;
    authoring::Format format;
  };
  const Case cases[] = {
      {"a.bin", std::string("RIFF\0\0\0\0sfbk", 12), true, authoring::Format::Sf2},
      {"a.sf2", std::string("RIFF\0\0\0\0WAVE", 12), true, authoring::Format::Wav},
      {"a.SFZ", "<region> sample=x.wav", true, authoring::Format::Sfz},
      {"dir.sfz/a.txt", "<region>", false, authoring::Format::Wav},
      {"a.wav", "OggS", false, authoring::Format::Wav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    authoring::Format f = authoring::Format::Wav;
    const std::vector<uint8_t> head(c.head.begin(), c.head.end());
    EXPECT_EQ(authoring::DetectFormat(c.path, head, f), c.known);
    if (c.known) {
      EXPECT_EQ(f, c.format);
    }
  }
}

TEST(SourceFiles, KeysAreNumbersOrNoteNames) {
  // A want of -1 marks text that must be refused. Octave -1 starts at key 0, so bb2 is (2 + 1) *
  // 12 + 11 - 1 = 46: the first b is the note, the second the flat.
  const std::pair<const char*, int> cases[] = {
      {"0", 0},    {"60", 60},  {"127", 127}, {"128", -1}, {"0060", -1}, {"C4", 60},
      {"c4", 60},  {"C#4", 61}, {"Db4", 61},  {"bb2", 46}, {"C-1", 0},   {"Cb-1", -1},
      {"G9", 127}, {"G#9", -1}, {"H2", -1},   {"-1", -1},  {"", -1},     {"C", -1},
      {"C44", -1}, {"6e1", -1}, {"C4 ", -1},  {"+60", -1},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Neither a key nor the refusal mark, so a success that stored nothing would show.
    int key = -7;
    EXPECT_EQ(authoring::ParseKey(text, key), want >= 0);
    if (want >= 0) {
      EXPECT_EQ(key, want);
    }
  }
}

TEST(SourceFiles, WhatIsNoSourceIsRefusedNamingThePath) {
  const fs::path dir = fs::temp_directory_path() / ("torvek_src_" + std::to_string(getpid()));
  fs::create_directories(dir / "folder.sf2");
  std::ofstream(dir / "text.txt") << "hello";
  inst::WavSpec w;
  w.rate = 8000;
  // 20 bytes of 16-bit mono are the 10 samples expected at the end.
  w.data.assign(20, 0);
  const std::vector<uint8_t> wav = inst::BuildWav(w);
  std::ofstream(dir / "tone.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  authoring::HostLoader host;
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.sf2", "missing.sf2: No such file or directory"},
      {"folder.sf2", "folder.sf2: is a directory"},
      {"text.txt", "text.txt: not a SoundFont, an SFZ file or a WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = authoring::ReadSource((dir / c.name).string(), host);
    EXPECT_TRUE(src->presets.empty());
    ASSERT_EQ(src->errors.size(), 1u);
    // The reason begins with the file's name, so joining it to the directory gives the whole
    // message.
    EXPECT_EQ(src->errors[0], (dir / c.reason).string());
  }
  const auto tone = authoring::ReadSource((dir / "tone.wav").string(), host, {.root = 69});
  ASSERT_EQ(tone->presets.size(), 1u);
  EXPECT_EQ(tone->format, authoring::Format::Wav);
  EXPECT_EQ(tone->Build(0).instrument.samples.at(0).pcm.size(), 10u);
  fs::remove_all(dir);
}

}  // namespace
