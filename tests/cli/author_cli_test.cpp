// `convert --to pat` and `bank SOURCE --to pat` through the real binary: names, options,
// failures, and the written patches read back and checked.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "cli_support.h"
#include "harness/harness.h"
#include "instrument/patch_image.h"
#include "instrument/writers.h"

namespace clitest {
namespace {

// A WAV of a sine, 16-bit, mono or with a second channel; looped when `loop`.
std::vector<uint8_t> SineWav(int channels, bool loop, int unity = 60, bool smpl = true) {
  inst::WavSpec w;
  w.rate = 22050;
  const int frames = 4000;
  // 50 frames a cycle is 441 Hz at 22050 Hz. The loop from 1000 to 2999 holds 2000 frames, exactly
  // 40 cycles, so it joins without a step.
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // The second channel has half the amplitude, so a mix of the two can be told from either
      // channel alone.
      const auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * i / 50.0) * (c ? 0.5 : 1));
      w.data.push_back(static_cast<uint8_t>(v & 0xFF));
      w.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  w.unityNote = static_cast<uint8_t>(unity);
  if (loop) w.loops.push_back({0, 1000, 2999, 0});
  std::vector<uint8_t> b = inst::BuildWav(w);
  // The samples are already interleaved and their byte count stays the same, so only the fmt
  // fields need changing: channels at offset 22, bytes per second at 28 (22050 * 4 = 88200) and
  // bytes per frame at 32.
  if (channels == 2) {
    // The fmt chunk as BuildWav writes it for one channel, made two.
    b[22] = 2;
    const uint32_t align = 4, bps = w.rate * align;
    for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(bps >> (8 * i));
    b[32] = static_cast<uint8_t>(align);
  }
  // Leaving out the smpl chunk drops the unity note and the loop as well, whatever the other
  // arguments said.
  if (!smpl) {
    // A plain WAV: the format and the data chunk only.
    std::vector<uint8_t> p = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    p.insert(p.end(), b.begin() + 12, b.begin() + 36);  // "fmt " and its 16 bytes
    const auto put = [&p](uint32_t v) {
      for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    p.insert(p.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(w.data.size()));
    p.insert(p.end(), w.data.begin(), w.data.end());
    // The RIFF size leaves out the first 8 bytes and is known only once all is appended, so it is
    // written over the zeros at offset 4.
    const auto riff = static_cast<uint32_t>(p.size() - 8);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return p;
  }
  return b;
}

// Paths relative to the directory, sorted by the set. Subdirectories are listed as well as files,
// and a directory that does not exist gives an empty set instead of an exception.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> n;
  if (fs::exists(dir))
    for (const auto& e : fs::recursive_directory_iterator(dir))
      n.insert(fs::relative(e.path(), dir).string());
  return n;
}

// Each test gets a fresh tree, and the binary is run against its root, so the relative paths in
// the arguments and in the expected output are all under it.
class AuthorCli : public ::testing::Test {
 protected:
  harness::TempTree tree;
  Result Run(const std::vector<std::string>& args) {
    return Torvek(args, tree.root(), tree.root());
  }
  // A failed load is recorded but does not stop the test, so callers assert the number of
  // waveforms before they index them.
  inst::PatchImage Read(const fs::path& p) {
    inst::PatchImage img;
    EXPECT_EQ(inst::LoadPatchImage(p.string(), img), "") << p;
    return img;
  }
};

TEST_F(AuthorCli, WavFilesBecomePatchesThatCheckFindsNoErrorIn) {
  // The space in the name becomes an underscore in the patch's name.
  tree.File("in/mono loop.wav", SineWav(1, true, 69));
  tree.File("in/stereo.wav", SineWav(2, true));
  tree.File("in/plain.wav", SineWav(1, false, 60, false));
  const Result r = Run({"convert", "--to", "pat", "-o", "out", "--root", "A4", "in"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Names(tree.root() / "out"),
            (std::set<std::string>{"mono_loop.pat", "plain.pat", "stereo.pat"}));
  const Result c = Run({"check", "out"});
  EXPECT_EQ(c.code, 0) << c.out << c.err;
  // The summary of check goes to standard error. Warnings must be zero here too, not only errors.
  EXPECT_NE(c.err.find("0 errors, 0 warnings"), std::string::npos) << c.out << c.err;

  // The smpl chunk's unity note, and --root for the plain file: both A4, 440 Hz.
  for (const char* name : {"mono_loop.pat", "plain.pat"}) {
    const inst::PatchImage img = Read(tree.root() / "out" / name);
    ASSERT_EQ(img.waves.size(), 1u);
    EXPECT_EQ(img.waves[0].h.rootFrequency, 440000u) << name;
    EXPECT_EQ(img.waves[0].h.sampleRate, 22050) << name;
  }
  // The stereo file: one waveform of both channels mixed.
  const inst::PatchImage st = Read(tree.root() / "out" / "stereo.pat");
  ASSERT_EQ(st.waves.size(), 1u);
  // Frames become byte offsets, and the WAV's inclusive end becomes an exclusive one: 1000 * 2 =
  // 2000 and (2999 + 1) * 2 = 6000.
  EXPECT_EQ(st.waves[0].h.loopStart, 2000u);
  EXPECT_EQ(st.waves[0].h.loopEnd, 6000u);
  const std::vector<int16_t> pcm = st.waves[0].Pcm();
  const auto peak = *std::max_element(pcm.begin(), pcm.end());
  EXPECT_NEAR(peak, 7500, 50);  // (10000 + 5000) / 2
}

TEST_F(AuthorCli, OptionsDryRunExistingOutputsAndJobs) {
  tree.File("a.wav", SineWav(1, true));
  tree.File("b.wav", SineWav(1, false));
  tree.File("c.wav", SineWav(2, true));
  // Wrong options exit with 2. The bank row exits with 1, since its options are valid and it is
  // the source that cannot serve.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } usage[] = {
      {{"convert", "--to", "wav", "--root", "60", "a.wav"}, 2, "--root needs --to pat"},
      {{"convert", "--to", "pat", "--root", "H2", "a.wav"}, 2, "not a key"},
      {{"convert", "--to", "pat", "--velocity", "0", "a.wav"}, 2, "velocity"},
      {{"bank", "a.wav", "--to", "pat", "-o", "set"}, 1, "made from a SoundFont"},
  };
  for (const Case& c : usage) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[3];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  const Result dry = Run({"convert", "--to", "pat", "--dry-run", "-o", "out", "a.wav", "b.wav"});
  EXPECT_EQ(dry.code, 0);
  // The paths go to standard output in the order of the inputs, one to a line, and no patch is
  // written.
  EXPECT_EQ(dry.out, "out/a.pat\nout/b.pat\n");
  EXPECT_FALSE(fs::exists(tree.root() / "out" / "a.pat"));

  // The number of jobs must not change a single byte, so the same three files are converted with
  // one job and with four into separate directories and compared.
  const Result one =
      Run({"convert", "--to", "pat", "-j", "1", "-o", "j1", "a.wav", "b.wav", "c.wav"});
  const Result many =
      Run({"convert", "--to", "pat", "-j", "4", "-o", "j4", "a.wav", "b.wav", "c.wav"});
  ASSERT_EQ(one.code, 0) << one.err;
  ASSERT_EQ(many.code, 0) << many.err;
  for (const char* n : {"a.pat", "b.pat", "c.pat"})
    EXPECT_EQ(Slurp(tree.root() / "j1" / n), Slurp(tree.root() / "j4" / n)) << n;
  EXPECT_EQ(Names(tree.root() / "j4"), (std::set<std::string>{"a.pat", "b.pat", "c.pat"}));

  // An existing output is kept and named; --force replaces it.
  tree.File("j1/b.pat", {'x'});
  // Both outputs exist by now. The planted b.pat holds a single x, so any overwrite would show in
  // its contents, and the listing shows that no extra file was left beside it.
  const Result kept = Run({"convert", "--to", "pat", "-o", "j1", "a.wav", "b.wav"});
  EXPECT_EQ(kept.code, 1);
  EXPECT_NE(kept.err.find("j1/b.pat: exists (--force replaces it)"), std::string::npos) << kept.err;
  EXPECT_EQ(Slurp(tree.root() / "j1" / "b.pat"), "x");
  EXPECT_EQ(Names(tree.root() / "j1"), (std::set<std::string>{"a.pat", "b.pat", "c.pat"}));
  EXPECT_EQ(Run({"convert", "--to", "pat", "--force", "-o", "j1", "b.wav"}).code, 0);
  // The copy made with four jobs stands as the reference for what the replaced file must be.
  EXPECT_EQ(Slurp(tree.root() / "j1" / "b.pat"), Slurp(tree.root() / "j4" / "b.pat"));
}

TEST_F(AuthorCli, ABadSourceIsNamedAndTheGoodOnesAreWritten) {
  tree.File("good.wav", SineWav(1, true));
  std::vector<uint8_t> cut = SineWav(1, true);
  // 30 bytes end inside the fmt chunk, which runs to byte 36.
  cut.resize(30);
  tree.File("cut.wav", cut);
  // The form type is enough to take this for a SoundFont, but no chunk follows it.
  tree.File("empty.sf2", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b', 'k'});
  const Result r = Run({"convert", "--to", "pat", "-o", "out", "cut.wav", "good.wav", "empty.sf2"});
  // One bad source makes the exit code 1 although the good file is converted. The listing also
  // proves that the bad ones left nothing in the output directory.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cut.wav"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("empty.sf2"), std::string::npos) << r.err;
  EXPECT_EQ(Names(tree.root() / "out"), (std::set<std::string>{"good.pat"}));
}

TEST_F(AuthorCli, TheReportNamesEveryTermOfEveryWaveform) {
  tree.File("a.wav", SineWav(1, true));
  const Result r = Run({"convert", "--to", "pat", "--report", "--json", "-o", "out", "a.wav"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.at("patches").size(), 1u);
  const nlohmann::json& w = j["patches"][0]["waveforms"][0];
  for (const char* f : {"sample rate", "root key", "key range", "loop", "loop mode", "pan"})
    EXPECT_TRUE(w["carried"].contains(f)) << f << " " << w.dump();
  EXPECT_GT(j.at("carried").get<int>(), 8);
  // out/a.pat is there from the first run, so this one needs --force.
  const Result text = Run({"convert", "--to", "pat", "--report", "--force", "-o", "out", "a.wav"});
  EXPECT_NE(text.out.find("out/a.pat: waveform 1: carried sample rate (22050 Hz)"),
            std::string::npos)
      << text.out;
}

// A SoundFont of our own writer: a melodic preset in banks 0 and 8 and a kit of two drums,
// the kit again as kit 8.
std::vector<uint8_t> SmallSoundFont() {
  // The presets refer to these by pointer, and both kits share the two drums. Being static they
  // outlive a call, so the helper resets each one first, or a second call in the same process
  // would add its sample and region again.
  static inst::Instrument tone, kick, snare;
  auto one = [](inst::Instrument& in, const std::string& name, double hz, int lo, int hi) {
    in = inst::Instrument{};
    in.name = name;
    inst::Sample s;
    s.name = name;
    s.rate = 22050;
    for (int i = 0; i < 4000; ++i)
      s.pcm.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * hz * i / 22050)));
    s.looped = true;
    s.loopStart = 1000;
    // Ten cycles, rounded to a frame: 500 for the tone at 441 Hz, 2205 for the kick at 100 Hz and
    // 1103 for the snare at 200 Hz. All three ends stay below the 4000 frames.
    s.loopEnd = 1000 + static_cast<uint32_t>(std::lround(22050 / hz * 10));
    in.samples.push_back(s);
    inst::Region r;
    r.lokey = lo;
    r.hikey = hi;
    r.rootKey = 69;
    r.loop = inst::LoopMode::Continuous;
    r.env = {0.01, 0, 1, 6, 0.2};
    in.regions.push_back(r);
  };
  one(tone, "Tone", 441, 0, 127);
  one(kick, "Kick", 100, 35, 36);
  one(snare, "Snare", 200, 38, 38);
  // Each entry is a name, a bank, a program and its instruments. Bank 128 holds the kits, where
  // the program is the kit's number.
  return inst::BuildSf2("small", {{"Lead", 0, 5, {&tone}},
                                  {"Lead Var", 8, 5, {&tone}},
                                  {"Kit", 128, 0, {&kick, &snare}},
                                  {"Kit Two", 128, 8, {&kick, &snare}}});
}

TEST_F(AuthorCli, ASoundFontBecomesOnePatchPerPresetOrAWholeSet) {
  tree.File("small.sf2", SmallSoundFont());
  const Result c = Run({"convert", "--to", "pat", "-o", "each", "small.sf2"});
  ASSERT_EQ(c.code, 0) << c.err;
  // convert makes one file per preset, named by bank, program and name, so the second kit gets its
  // own patch here, unlike in the set below.
  EXPECT_EQ(Names(tree.root() / "each"),
            (std::set<std::string>{"000-005-Lead.pat", "008-005-Lead_Var.pat", "128-000-Kit.pat",
                                   "128-008-Kit_Two.pat"}));

  const Result b = Run({"bank", "small.sf2", "--to", "pat", "-o", "set"});
  ASSERT_EQ(b.code, 0) << b.err;
  // The kit's two keys of one region share a patch; the second kit's drums are the first's.
  std::set<std::string> names = Names(tree.root() / "set"), drums;
  // The slash in the prefix leaves out the directory itself, which Names lists too.
  for (const std::string& n : names)
    if (n.rfind("Drum_000/", 0) == 0) drums.insert(n);
  ASSERT_EQ(drums.size(), 2u);
  // The set is sorted by name and was just asserted to hold two, so the first is the drum of key
  // 35 and the last that of key 38.
  const std::string kick = *drums.begin(), snare = *drums.rbegin();
  EXPECT_EQ(kick.rfind("Drum_000/035_", 0), 0u);
  EXPECT_EQ(snare.rfind("Drum_000/038_", 0), 0u);
  for (const char* n : {"timidity.cfg", "Tone_000/005_Lead.pat", "Tone_008/005_Lead_Var.pat"})
    EXPECT_TRUE(names.count(n)) << n;
  EXPECT_FALSE(fs::exists(tree.root() / "set" / "Drum_008"));
  const std::string cfg = Slurp(tree.root() / "set" / "timidity.cfg");
  // Drum lines carry the keep options, while the melodic line for bank 0 ends right after its amp.
  const std::string keep = " amp=100 keep=loop keep=env\n";
  // The leading newline ties each piece to the start of a line. The 35 and 36 lines must name the
  // same file, and drumset 8 must point to the kick under Drum_000.
  for (const std::string& line :
       {std::string("\nbank 0\n5 Tone_000/005_Lead.pat amp=100\n"),
        std::string("\nbank 8\n5 Tone_008/005_Lead_Var.pat"),
        "\ndrumset 0\n35 " + kick + keep + "36 " + kick + keep + "38 " + snare + keep,
        "\ndrumset 8\n35 " + kick})
    EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;
  // The patches lie in subdirectories, so check needs -r to reach them.
  const Result check = Run({"check", "-r", "set"});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.err.find("0 errors"), std::string::npos) << check.err;

  // The same set again: every file exists; nothing is written, each is named.
  const Result again = Run({"bank", "small.sf2", "--to", "pat", "-o", "set"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("set/Tone_000/005_Lead.pat: exists"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("set/timidity.cfg: exists"), std::string::npos) << again.err;
  // The refused run must leave no entry whose name starts with .torvek- anywhere in the set.
  for (const auto& e : fs::recursive_directory_iterator(tree.root() / "set"))
    EXPECT_NE(e.path().filename().string().rfind(".torvek-", 0), 0u) << e.path();
  EXPECT_EQ(Run({"bank", "small.sf2", "--to", "pat", "--force", "-j", "1", "-o", "set"}).code, 0);
}

// A set's report: per patch, in the order of the config, what each waveform carried and lost,
// and where the config puts it; the text form names each patch by its path.
TEST_F(AuthorCli, ASetsReportNamesEveryPatchAndItsPlace) {
  tree.File("small.sf2", SmallSoundFont());
  const Result j = Run({"bank", "small.sf2", "--to", "pat", "--report", "--json", "-o", "set"});
  ASSERT_EQ(j.code, 0) << j.err;
  const nlohmann::json doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc.at("kind"), "pat");
  std::set<std::string> placed;
  int carried = 0;
  // Counts the carried terms patch by patch, to hold the document's own total and the printed
  // summary to the same number afterwards.
  for (const nlohmann::json& p : doc.at("patches")) {
    const std::string name = p.at("patch");
    placed.insert(name);
    ASSERT_FALSE(p.at("waveforms").empty()) << name;
    for (const nlohmann::json& w : p["waveforms"]) {
      for (const char* f : {"sample rate", "root key", "key range", "loop", "loop mode"})
        EXPECT_TRUE(w.at("carried").contains(f)) << name << " " << f;
      carried += static_cast<int>(w["carried"].size());
    }
    // The directory in the name tells a drum from a melodic patch. A drum is placed by its drumset
    // and a list of keys, since one patch can serve several, as the kick does 35 and 36; a melodic
    // patch is placed by bank and program.
    if (name.rfind("Drum_", 0) == 0) {
      EXPECT_TRUE(p.contains("drumset") && p.contains("keys")) << p.dump();
      EXPECT_FALSE(p.contains("program")) << p.dump();
    } else {
      EXPECT_TRUE(p.contains("bank") && p.contains("program")) << p.dump();
    }
  }
  EXPECT_TRUE(placed.count("Tone_000/005_Lead.pat") && placed.count("Tone_008/005_Lead_Var.pat"))
      << j.out;
  EXPECT_EQ(doc.at("carried").get<int>(), carried);
  // The summary goes to standard error, so standard output stays a document that parses.
  EXPECT_NE(j.err.find("region terms: " + std::to_string(carried) + " carried"), std::string::npos)
      << j.err;

  // The set exists from the JSON run, hence --force. The text form puts the output directory
  // before the patch's name, which the JSON names leave out.
  const Result t = Run({"bank", "small.sf2", "--to", "pat", "--report", "--force", "-o", "set"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_NE(t.out.find("set/Tone_000/005_Lead.pat: waveform 1: carried sample rate (22050 Hz)"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("set/Drum_000/035_"), std::string::npos) << t.out;

  struct Usage {
    std::vector<std::string> args;
    const char* says;
  } usage[] = {
      {{"bank", "small.sf2", "--to", "pat", "--json", "-o", "u"}, "--json needs --report"},
      {{"bank", "small.sf2", "--to", "sf2", "--report", "-o", "u.sf2"}, "--report needs --to pat"},
  };
  // Both rows are refused for the way their options combine, so the exit code is 2 although the
  // SoundFont itself is good.
  for (const Usage& u : usage) {
    const Result r = Run(u.args);
    EXPECT_EQ(r.code, 2) << u.says;
    EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(tree.root() / "u")) << "a usage error writes nothing";
}

}  // namespace
}  // namespace clitest
