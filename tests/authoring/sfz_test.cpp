// The SFZ reader: headers and their inheritance, #define and #include, default_path, the
// opcodes the model holds (and the rest named in the report), the sample's own loop, our own
// SFZ export read back, polyphone's reading of the same text, and bad input refused naming the
// file, the region and the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "authoring/gf1_writer.h"
#include "authoring/source.h"
#include "instrument/outputs.h"
#include "instrument/players.h"
#include "instrument/riff.h"
#include "instrument/writers.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;

// Files in memory, by the path the reader asks for.
class MemoryLoader : public authoring::Loader {
 public:
  // Keys are matched as exact strings, so a test must store each file under the very path the
  // reader puts together: directory of the SFZ, then default_path, then the sample name with
  // forward slashes.
  std::map<std::string, std::vector<uint8_t>> files;
  // Holds requests in order, failed ones too. Read loads the SFZ itself through the same loader,
  // so entry 0 is that file and entry 1 is the first path the reader asks for.
  std::vector<std::string> asked;
  // An empty return means success; otherwise it is the reason, which the bad-input test expects to
  // find word for word inside the reader's error. On a miss bytes is left as it was.
  std::string Load(const std::string& path, std::vector<uint8_t>& bytes) override {
    asked.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return "No such file or directory";
    bytes = it->second;
    return "";
  }
  void Text(const std::string& path, const std::string& text) {
    files[path] = std::vector<uint8_t>(text.begin(), text.end());
  }
};

// Builds a 16-bit file in which each value tells its own position: interleaved value i is i * 3 -
// 1000, so a test can prove which frame and channel it got. Value 10 is -970, for example. With
// two channels the even values are left and the odd ones right.
std::vector<uint8_t> Wav(size_t frames, int channels, std::vector<inst::WavLoop> loops = {},
                         uint8_t unity = 60) {
  inst::WavSpec s;
  s.rate = 44100;
  s.unityNote = unity;
  s.loops = std::move(loops);
  for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
    // i is unsigned, so i * 3 - 1000 wraps for i up to 333; narrowing to 16 bits brings back the
    // intended negative number, -1000 for i = 0.
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(i * 3 - 1000));
    s.data.push_back(static_cast<uint8_t>(v & 0xFF));
    s.data.push_back(static_cast<uint8_t>(v >> 8));
  }
  std::vector<uint8_t> b = inst::BuildWav(s);
  // The header comes out of BuildWav as mono, so it is patched in place, which relies on the fmt
  // chunk coming first. The byte rate 176400 is 0x02B110, written low byte first as 10, B1, 02;
  // its fourth byte is already zero. The data size needs no change, since the loop above wrote the
  // values of both channels.
  if (channels == 2) {  // the fmt chunk's channels, byte rate and frame size
    b[22] = 2;
    b[28] = static_cast<uint8_t>(44100 * 4 & 0xFF);
    b[29] = static_cast<uint8_t>(44100 * 4 >> 8 & 0xFF);
    b[30] = static_cast<uint8_t>(44100 * 4 >> 16);
    b[32] = 4;
  }
  return b;
}

// Loads the text through the same loader that then serves includes and samples, and builds the
// only preset. The checks are EXPECTs because a gtest ASSERT cannot be used in a function that
// returns a value.
authoring::Preset Read(MemoryLoader& l, const std::string& path) {
  std::vector<uint8_t> text;
  EXPECT_EQ(l.Load(path, text), "");
  const auto src = authoring::ReadSfz(path, std::string(text.begin(), text.end()), l);
  EXPECT_EQ(src->presets.size(), 1u);
  return src->Build(0);
}

TEST(SfzReader, HeadersDefinesIncludesAndOpcodesAsTheModelHoldsThem) {
  MemoryLoader l;
  // The loop's last frame, 899, is inclusive here and the file's root key is 62; region 1 must
  // take both from the file, as its text gives no loop opcodes and asks for
  // pitch_keycenter=sample.
  l.files["kit/samples/piano c4.wav"] = Wav(1000, 1, {{0, 100, 899, 0}}, 62);
  l.files["kit/samples/sub/hit.wav"] = Wav(500, 1);
  l.files["kit/samples/wide.wav"] = Wav(300, 2);
  // $REL is not defined in this file: the definition made earlier in the including file has to
  // carry over into it.
  l.Text("kit/common.sfz",
         "<group> ampeg_attack=0.5 ampeg_release=$REL volume=-6 amp_veltrack=50\n");
  l.Text("kit/inst.sfz",
         "// a comment\n"
         "#define $REL 0.25\n"
         "#define $RELATIVE 9\n"
         "<control> default_path=samples/\n"
         "<global> pan=-30 /* a block\n comment */ tune=5\n"
         "#include \"common.sfz\"\n"
         "<region> sample=piano c4.wav lokey=c4 hikey=63 pitch_keycenter=sample\n"
         "  transpose=1 pitch_keytrack=50 lovel=10 hivel=$RELATIVE0\n"
         "<region> sample=sub\\hit.wav key=f#5 offset=10 end=409 loop_mode=loop_sustain\n"
         "  loop_start=20 loop_end=99 ampeg_sustain=50 ampeg_decay=2 ampeg_hold=0.1\n"
         "  ampeg_delay=0.05 pan=40 cutoff=500 amplfo_freq=5 amplfo_depth=3 amplfo_delay=0.2\n"
         "  pitchlfo_freq=6 pitchlfo_depth=20 pitchlfo_fade=1\n"
         "<group> <region> sample=wide.wav lokey=0 hikey=10 loop_mode=no_loop\n"
         "<curve> curve_index=1\n");
  const authoring::Preset p = Read(l, "kit/inst.sfz");
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  EXPECT_EQ(p.name, "inst");
  const inst::Instrument& in = p.instrument;
  // Three region headers give four regions and four samples, because the stereo file is split into
  // a left and a right one.
  ASSERT_EQ(in.regions.size(), 4u);
  ASSERT_EQ(in.samples.size(), 4u);

  // Region 1: the global and the included group under it; the file's own loop and root.
  const inst::Region& a = in.regions[0];
  // c4 is key 60 in this reader's naming, and the numeric hikey on the same line is taken as it
  // stands.
  EXPECT_EQ(a.lokey, 60);
  EXPECT_EQ(a.hikey, 63);
  EXPECT_EQ(a.rootKey, 62);
  // transpose=1 adds 100 cents to the 5 cents of tune inherited from the global header.
  EXPECT_DOUBLE_EQ(a.tune, 105);
  EXPECT_EQ(a.keytrack, 50);
  EXPECT_EQ(a.lovel, 10);
  EXPECT_EQ(a.hivel, 90);  // $RELATIVE, not $REL, then a 0
  EXPECT_DOUBLE_EQ(a.pan, -30);
  EXPECT_DOUBLE_EQ(a.gainDb, -6);
  EXPECT_DOUBLE_EQ(a.env.attack, 0.5);
  EXPECT_DOUBLE_EQ(a.env.release, 0.25);
  // No loop_mode is written for this region; the loop found in the sample file is what turns
  // looping on.
  EXPECT_EQ(a.loop, inst::LoopMode::Continuous);
  const inst::Sample& sa = in.samples[static_cast<size_t>(a.sample)];
  EXPECT_EQ(sa.pcm.size(), 1000u);
  EXPECT_TRUE(sa.looped);
  EXPECT_EQ(sa.loopStart, 100u);
  // The model's loop end is exclusive: the file's last loop frame 899 becomes 900.
  EXPECT_EQ(sa.loopEnd, 900u);
  EXPECT_EQ(sa.rate, 44100u);
  EXPECT_EQ(sa.name, "piano c4");

  // Region 2: backslashes, a note name, offset and end, the loop opcodes, envelope and LFOs.
  const inst::Region& b = in.regions[1];
  // key= sets the low key, the high key and the root at once. With c4 at 60, c5 is 72 and f#5 six
  // semitones higher, 78.
  EXPECT_EQ(b.lokey, 78);
  EXPECT_EQ(b.hikey, 78);
  EXPECT_EQ(b.rootKey, 78);
  EXPECT_EQ(b.loop, inst::LoopMode::UntilRelease);
  EXPECT_DOUBLE_EQ(b.pan, 40);
  // Sustain is held as decibels below the peak, so 50 percent is 20 * log10(100 / 50) = 6.0206, a
  // positive number.
  EXPECT_NEAR(b.env.sustainDb, 6.0206, 1e-3);
  EXPECT_DOUBLE_EQ(b.env.decay, 2);
  EXPECT_DOUBLE_EQ(b.env.hold, 0.1);
  EXPECT_DOUBLE_EQ(b.env.delay, 0.05);
  EXPECT_DOUBLE_EQ(b.tremolo.hz, 5);
  EXPECT_DOUBLE_EQ(b.tremolo.depth, 3);
  EXPECT_DOUBLE_EQ(b.tremolo.delay, 0.2);
  EXPECT_DOUBLE_EQ(b.vibrato.hz, 6);
  EXPECT_DOUBLE_EQ(b.vibrato.depth, 20);
  EXPECT_DOUBLE_EQ(b.vibrato.fade, 1);
  const inst::Sample& sb = in.samples[static_cast<size_t>(b.sample)];
  // end is inclusive, so offset=10 end=409 keeps 409 - 10 + 1 = 400 frames, and the first one kept
  // is frame 10 of the file.
  ASSERT_EQ(sb.pcm.size(), 400u);
  EXPECT_EQ(sb.pcm[0], static_cast<int16_t>(10 * 3 - 1000));
  // Loop points are moved to count from the trimmed start: 20 - 10 = 10, and the inclusive 99
  // becomes 100 - 10 = 90.
  EXPECT_EQ(sb.loopStart, 10u);
  EXPECT_EQ(sb.loopEnd, 90u);

  // Region 3: a stereo file, a left and a right sample linked; the group before it has reset
  // the included group's opcodes, the global's stay.
  const inst::Region &l3 = in.regions[2], &r3 = in.regions[3];
  EXPECT_DOUBLE_EQ(l3.env.attack, 0);
  EXPECT_DOUBLE_EQ(l3.gainDb, 0);
  EXPECT_EQ(l3.loop, inst::LoopMode::None);
  const inst::Sample &sl = in.samples[static_cast<size_t>(l3.sample)],
                     &sr = in.samples[static_cast<size_t>(r3.sample)];
  EXPECT_EQ(sl.side, inst::Side::Left);
  EXPECT_EQ(sr.side, inst::Side::Right);
  // Each half's link is the index of the other half's sample, so the pair can be followed from
  // either side.
  EXPECT_EQ(sl.link, r3.sample);
  EXPECT_EQ(sr.link, l3.sample);
  EXPECT_EQ(sl.pcm.size(), 300u);
  // Frame 1 of the stereo file is interleaved values 2 and 3, so left must hold -994 and right
  // -991; swapped or unsplit channels would fail here.
  EXPECT_EQ(sl.pcm[1], static_cast<int16_t>(2 * 3 - 1000));
  EXPECT_EQ(sr.pcm[1], static_cast<int16_t>(3 * 3 - 1000));

  // Anything else is in the report, with its region.
  std::map<std::string, std::string> lost;
  // emplace keeps the first entry for a field, so an opcode lost in several regions is checked
  // against the earliest report of it.
  for (const authoring::Loss& x : p.lost) lost.emplace(x.field, x.zone + " = " + x.value);
  EXPECT_EQ(lost["cutoff"], "region 2 (line 10) = 500");
  EXPECT_EQ(lost["amp_veltrack"], "region 1 (line 8) = 50");  // and every region after it
  EXPECT_EQ(lost["<curve>"], "line 15 = header and its opcodes");
  // The pan here is the -30 of the global header, which still reaches region 3 after the new
  // group. It cannot be applied to a sample that is already left and right, so it has to be
  // reported.
  EXPECT_EQ(lost["pan"], "region 3 (line 14) = of a stereo sample");
  EXPECT_EQ(l.asked[1], "kit/common.sfz");
}

// <control>'s note_offset and octave_offset move the keys the text gives (the SFZ opcode pages:
// with octave_offset=-1 "C4 will be MIDI note 48"; sfizz moves the range unless it is the whole
// keyboard, and the key centre, each kept on the keyboard, and not a centre the sample file
// gives); end=-1 is a region that plays nothing, left out without a fault.
TEST(SfzReader, KeyOffsetsMoveTheKeysAndEndMinusOneSilencesARegion) {
  struct Case {
    const char* control;
    // The shift is 12 * octave_offset + note_offset, added to all three keys. In the third case it
    // is 12 - 2 = 10, so 60, 64 and 62 become 70, 74 and 72.
    int lo, hi, root;  // of the region "lokey=c4 hikey=64 pitch_keycenter=62"
  } cases[] = {
      {"octave_offset=-1", 48, 52, 50},
      {"note_offset=3", 63, 67, 65},
      {"octave_offset=1 note_offset=-2", 70, 74, 72},
      {"note_offset=+0", 60, 64, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    MemoryLoader l;
    l.files["a.wav"] = Wav(1000, 1);
    l.Text("t.sfz", std::string("<control> ") + c.control +
                        "\n<region> sample=a.wav lokey=c4 hikey=64 pitch_keycenter=62\n");
    const authoring::Preset p = Read(l, "t.sfz");
    ASSERT_TRUE(p.errors.empty()) << p.errors.front();
    ASSERT_EQ(p.instrument.regions.size(), 1u);
    const inst::Region& r = p.instrument.regions[0];
    EXPECT_EQ(r.lokey, c.lo);
    EXPECT_EQ(r.hikey, c.hi);
    EXPECT_EQ(r.rootKey, c.root);
    // The offsets are applied in full, so nothing may be listed as lost, not even the control
    // opcodes themselves.
    for (const authoring::Loss& x : p.lost) ADD_FAILURE() << "reported as lost: " << x.field;
  }

  // The file's own root is 62, so a root of 50 below can only be the default centre 60 moved by
  // -10, while 62 can only be the file's root left unmoved.
  MemoryLoader l;
  l.files["a.wav"] = Wav(1000, 1, {}, 62);
  l.Text("t.sfz",
         "<control> note_offset=-10\n"
         "<region> sample=a.wav key=5\n"                           // kept on the keyboard
         "<region> sample=a.wav\n"                                 // the whole keyboard
         "<region> sample=missing.wav lokey=70 hikey=80 end=-1\n"  // silent
         "<region> sample=a.wav lokey=100 hikey=110 pitch_keycenter=sample\n"  // the file's root
         "<region> sample=a.wav lokey=120 hikey=127 end=999\n");
  const authoring::Preset p = Read(l, "t.sfz");
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  const std::vector<inst::Region>& rs = p.instrument.regions;
  // Five region headers leave four regions. The silent one is dropped before its sample matters:
  // missing.wav does not exist, yet no error was raised.
  ASSERT_EQ(rs.size(), 4u);
  // In order: key 5 - 10 is held at 0; the full range stays 0 to 127 while its centre moves; 100
  // to 110 moves to 90 to 100 but keeps the file's root; 120 to 127 moves to 110 to 117. end=999
  // is the last of 1000 frames and so is accepted.
  struct Want {
    int lo, hi, root;
  } want[] = {{0, 0, 0}, {0, 127, 50}, {90, 100, 62}, {110, 117, 50}};
  for (size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs[i].lokey, want[i].lo);
    EXPECT_EQ(rs[i].hikey, want[i].hi);
    EXPECT_EQ(rs[i].rootKey, want[i].root);
  }
  ASSERT_EQ(p.lost.size(), 1u);
  EXPECT_EQ(p.lost[0].field, "end");
  // Regions are numbered as they stand in the text, silent ones included, so this number is not an
  // index into the built regions.
  EXPECT_EQ(p.lost[0].zone, "region 3 (line 4)");
  EXPECT_EQ(p.lost[0].value, "-1, a silent region");

  // Only silent regions: nothing plays; an offset out of its range refuses every region, named
  // once.
  struct Bad {
    const char* text;
    const char* says;
  } bad[] = {
      {"<region> sample=a.wav end=-1\n", "it has no region that plays a sample"},
      {"<control> note_offset=128\n<region> sample=a.wav\n<region> sample=a.wav\n",
       "note_offset=128 (line 1) is not a whole number in range"},
      {"<control> octave_offset=1.5\n<region> sample=a.wav\n",
       "octave_offset=1.5 (line 1) is not a whole number in range"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    MemoryLoader m;
    m.files["a.wav"] = Wav(1000, 1);
    m.Text("t.sfz", b.text);
    const authoring::Preset q = Read(m, "t.sfz");
    // The note_offset=128 case has two regions under the same faulty control header, and the fault
    // must still appear only once.
    ASSERT_EQ(q.errors.size(), 1u) << "said once";
    EXPECT_NE(q.errors.front().find(b.says), std::string::npos) << q.errors.front();
    EXPECT_TRUE(q.instrument.regions.empty());
  }
}

// The offsets in a player: TiMidity++ playing the patch made of an SFZ whose 440 Hz sample
// is centred on A4 (69) under note_offset=-3 octave_offset=1, so on key 78: 440 Hz there, the
// other keys the semitones away from it, the text's range moved with it.
TEST(SfzReader, TiMidityPlaysTheKeysTheOffsetsMoved) {
  if (!players::Have("timidity")) GTEST_SKIP() << "no timidity";
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("torvek-sfzkeys-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  inst::WavSpec w;
  w.rate = 44100;
  // 44100 * 6 / 5 is 52920 frames, 1.2 seconds. Played eight semitones up it runs about 1.59 times
  // as fast and still lasts some 0.75 seconds.
  for (int i = 0; i < 44100 * 6 / 5; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / 44100));
    w.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
    w.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  const std::vector<uint8_t> wav = inst::BuildWav(w);
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // reader opens the file. The same holds for the two files written below.
  std::ofstream(dir / "a.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  std::ofstream(dir / "t.sfz") << "<control> note_offset=-3 octave_offset=1\n"
                                  "<region> sample=a.wav lokey=60 hikey=80 pitch_keycenter=69\n";
  authoring::HostLoader host;
  const auto src = authoring::ReadSource((dir / "t.sfz").string(), host);
  ASSERT_EQ(src->presets.size(), 1u);
  const authoring::Preset p = src->Build(0);
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  ASSERT_EQ(p.instrument.regions.size(), 1u);
  // The shift is 12 - 3 = 9 semitones: the range 60 to 80 becomes 69 to 89, and the centre 69
  // becomes 78.
  EXPECT_EQ(p.instrument.regions[0].lokey, 69);
  EXPECT_EQ(p.instrument.regions[0].hikey, 89);
  const authoring::Gf1Patch patch = authoring::BuildGf1(p.instrument);
  ASSERT_TRUE(patch.error.empty()) << patch.error;
  const std::string pat = (dir / "t.pat").string();
  std::ofstream(pat, std::ios::binary)
      .write(reinterpret_cast<const char*>(patch.bytes.data()),
             static_cast<std::streamsize>(patch.bytes.size()));
  // The moved centre and a key eight semitones to each side, all inside 69 to 89. The expected
  // pitches are 440, about 277.2 and about 698.5 Hz.
  for (const auto& [key, hz] : {std::pair{78, 440.0},
                                {70, 440.0 * std::pow(2, -8 / 12.0)},
                                {86, 440.0 * std::pow(2, 8 / 12.0)}}) {
    SCOPED_TRACE(key);
    const std::string mid = (dir / "n.mid").string(), out = (dir / "r.wav").string();
    players::WriteNoteMidi(mid, 0, key, 0.6, 0.2);
    ASSERT_TRUE(players::RenderTimidity(pat, mid, out));
    players::Audio a;
    ASSERT_TRUE(players::ReadWav(out, a));
    const double f = players::Fundamental(a, hz, 0.15, 0.45);
    // The difference is taken in cents, 1200 to the octave, so the tolerance of one cent is
    // equally strict at each pitch.
    EXPECT_NEAR(1200 * std::log2(f / hz), 0, 1.0);
  }
  fs::remove_all(dir);
}

TEST(SfzReader, BadInputNamesTheFileTheRegionAndTheReason) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // Each reason is only a part of the message, looked up anywhere in it. The frame cases use the
  // 200-frame s.wav, whose last valid frame is 199, so end=200 is just one too far. The case that
  // is not audio names the SFZ itself, a file that loads but does not decode.
  const Case cases[] = {
      {"missing sample file", "<region> sample=gone.wav",
       "d/x.sfz: region 1 (line 1): its sample \"d/gone.wav\": No such file or directory"},
      {"zero-length sample", "<region> sample=empty.wav",
       "\"d/empty.wav\": it has no sample frames"},
      {"not audio", "<region> sample=x.sfz", "its sample \"d/x.sfz\": cannot decode"},
      {"loop outside the sample",
       "<region> sample=s.wav loop_mode=loop_continuous loop_start=10 loop_end=400",
       "region 1 (line 1): its loop 10 to 400 lies outside frames 0 to 199 of \"d/s.wav\""},
      {"end past the sample", "<region> sample=s.wav end=200",
       "offset=0 end=200 lie outside the 200 frames"},
      {"offset after the end", "<region> sample=s.wav offset=150 end=100", "offset=150 end=100"},
      {"no sample", "<region> lokey=3", "region 1 (line 1): it has no sample"},
      {"built-in sample", "<region> sample=*sine", "the built-in sample *sine is not read"},
      {"a key that is no key", "<region> sample=s.wav lokey=h2", "lokey=h2 (line 1) is not a key"},
      {"absurd number", "<region> sample=s.wav offset=99999999999999999999",
       "is not a frame number"},
      {"volume out of range", "<region> sample=s.wav volume=1e9",
       "volume=1e9 (line 1) is not a number in range"},
      {"unknown loop mode", "<region> sample=s.wav loop_mode=forever", "loop_mode=forever"},
      {"missing include", "#include \"other.sfz\"\n<region> sample=s.wav",
       "d/x.sfz: line 1: #include \"d/other.sfz\": No such file"},
      {"include of itself", "#include \"x.sfz\"", "line 1: #include \"d/x.sfz\" includes itself"},
      {"header without its end", "<region sample=s.wav", "a header without its '>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryLoader l;
    l.files["d/s.wav"] = Wav(200, 1);
    l.files["d/empty.wav"] = Wav(0, 1);
    // A second region that is good: its sample is still read.
    l.Text("d/x.sfz", c.text + "\n<region> sample=s.wav key=70\n");
    const authoring::Preset p = Read(l, "d/x.sfz");
    ASSERT_FALSE(p.errors.empty());
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the file's path.
    EXPECT_EQ(p.errors[0].rfind("d/x.sfz: ", 0), 0u) << p.errors[0];
    EXPECT_NE(p.errors[0].find(c.reason), std::string::npos) << p.errors[0];
    // A faulty region, include or header must not take the good region after it down too.
    EXPECT_FALSE(p.instrument.regions.empty());
  }
  MemoryLoader l;
  l.Text("d/x.sfz", "// nothing\n<group> lokey=3\n");
  // Comparing the whole vector proves this is the only error: a group without a region makes
  // nothing to complain about separately.
  EXPECT_EQ(Read(l, "d/x.sfz").errors,
            std::vector<std::string>{"d/x.sfz: it has no region that plays a sample"});
}

inst::PatchImage Image(const patchgen::PatchSpec& spec) {
  inst::PatchImage img;
  EXPECT_EQ(inst::ReadPatchImage(patchgen::Build(spec), img), "");
  return img;
}

// A patch of several waveforms with loops, envelope, tremolo and vibrato.
patchgen::PatchSpec Mixed() {
  patchgen::PatchSpec p;
  // Each root is an octave above the one before, which gives the export three separate key ranges.
  const uint32_t roots[] = {130813, 261626, 523251};
  for (int i = 0; i < 3; ++i) {
    patchgen::WaveSpec w;
    // The middle wave has one mode bit more than its neighbours, so the round trip covers waves
    // whose modes differ.
    w.modes = static_cast<uint8_t>(i == 1 ? 0x25 : 0x05);
    w.data = patchgen::Sine(4000, 40, w.modes);
    w.loopStart = 2000;
    w.loopEnd = 6000;
    w.sampleRate = 32000;
    w.rootFrequency = roots[i];
    // The ranges meet without gap or overlap: 0 to 130813, 130814 to 261626, and 261627 up to the
    // top.
    w.lowFrequency = i == 0 ? 0 : roots[i - 1] + 1;
    w.highFrequency = i == 2 ? 12543853 : roots[i];
    w.envelopeRates = std::array<uint8_t, 6>{20, 40, 60, 30, 30, 30};
    w.tremolo = {10, 40, 30};
    w.vibrato = {20, 50, 40};
    w.balance = static_cast<uint8_t>(3 + 4 * i);
    p.waves.push_back(w);
  }
  return p;
}

// Our own SFZ export reads back as the instrument it was written from.
TEST(SfzReader, TheSfzExportReadsBackAsItsInstrument) {
  const inst::PatchImage img = Image(Mixed());
  const inst::Instrument in = inst::BuildInstrument(img);
  MemoryLoader l;
  // The plan's paths are relative, so putting the same directory before each one keeps the SFZ and
  // the samples it names together.
  for (const inst::OutFile& f : inst::PlanInstrument(img, in, "mixed", inst::InstrumentKind::Sfz))
    l.files["out/" + f.path] = f.body.Whole();
  const authoring::Preset p = Read(l, "out/mixed.sfz");
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  // This must be fatal: the loop below indexes both lists by the same i and relies on the export
  // keeping the order of the regions.
  ASSERT_EQ(p.instrument.regions.size(), in.regions.size());
  for (size_t i = 0; i < in.regions.size(); ++i) {
    SCOPED_TRACE(i);
    const inst::Region &w = in.regions[i], &g = p.instrument.regions[i];
    EXPECT_EQ(g.lokey, w.lokey);
    EXPECT_EQ(g.hikey, w.hikey);
    EXPECT_EQ(g.rootKey, w.rootKey);
    EXPECT_NEAR(g.tune, w.tune, 0.5);  // the text has whole cents
    EXPECT_EQ(g.keytrack, w.keytrack);
    EXPECT_EQ(g.loop, w.loop);
    EXPECT_NEAR(g.pan, w.pan, 1e-4);
    EXPECT_NEAR(g.env.attack, w.env.attack, 1e-5);
    EXPECT_NEAR(g.env.decay, w.env.decay, 1e-5);
    EXPECT_NEAR(g.env.sustainDb, w.env.sustainDb, 1e-4);
    EXPECT_NEAR(g.env.release, w.env.release, 1e-5);
    EXPECT_NEAR(g.tremolo.hz, w.tremolo.hz, 1e-4);
    EXPECT_NEAR(g.tremolo.depth, w.tremolo.depth, 1e-4);
    EXPECT_NEAR(g.vibrato.hz, w.vibrato.hz, 1e-4);
    EXPECT_NEAR(g.vibrato.depth, w.vibrato.depth, 0.5);  // whole cents too
    EXPECT_NEAR(g.vibrato.fade, w.vibrato.fade, 1e-4);
    const inst::Sample &ws = in.samples[static_cast<size_t>(w.sample)],
                       &gs = p.instrument.samples[static_cast<size_t>(g.sample)];
    // Samples are reached through each region's own index and compared by content, so the two
    // instruments may number them differently.
    EXPECT_EQ(gs.pcm, inst::AllFrames(ws));
    EXPECT_EQ(gs.rate, ws.rate);
    EXPECT_EQ(gs.loopStart, ws.loopStart);
    EXPECT_EQ(gs.loopEnd, ws.loopEnd);
  }
}

// The shell's command -v exits with 0 when it finds the tool. The name is pasted into the command
// line as it stands, so pass a plain command name.
bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Polyphone's reading of an SFZ (converted to a SoundFont) against ours, read back through our
// SoundFont reader: the same keys, velocities, pitch, loops, pan, level and envelope.
TEST(SfzReader, PolyphoneReadsTheTextAsWeDo) {
  if (!Have("polyphone") || !Have("sox")) GTEST_SKIP() << "no polyphone or sox";
  const fs::path dir = fs::temp_directory_path() / ("torvek_sfz_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string d = "'" + dir.string() + "'";
  // sox makes the samples from no input: 0.3 seconds at 44100 is 13230 frames, enough for the loop
  // that ends at frame 8999.
  ASSERT_EQ(std::system(("cd " + d +
                         " && sox -n -r 44100 -b 16 -c 1 a.wav synth 0.3 sine 300 && "
                         "sox -n -r 22050 -b 16 -c 1 b.wav synth 0.2 sine 500")
                            .c_str()),
            0);
  const std::string text =
      "<global> ampeg_release=0.3\n"
      "<group> pan=-20 volume=-3\n"
      "<region> sample=a.wav lokey=40 hikey=59 pitch_keycenter=52 tune=12 lovel=0 hivel=80\n"
      "  loop_mode=loop_continuous loop_start=1000 loop_end=8999\n"
      // Polyphone gives its preset zone the velocities the regions name: each names its own.
      "<region> sample=a.wav lokey=60 hikey=80 lovel=20 hivel=127 pitch_keycenter=70 transpose=-1\n"
      "  loop_mode=loop_sustain loop_start=2000 loop_end=7999 ampeg_attack=0.2 ampeg_decay=1\n"
      "  ampeg_sustain=50\n"
      "<group>\n"
      "<region> sample=b.wav key=90 loop_mode=no_loop pitch_keytrack=50 pan=30\n";
  std::ofstream(dir / "t.sfz") << text;
  // The offscreen platform lets Qt run without a display, and the timeout turns a hang into a
  // non-zero exit that fails this check. The output name back gives the back.sf2 read below.
  ASSERT_EQ(std::system(("cd " + d + " && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + d +
                         " timeout 120 polyphone -1 -i t.sfz -d " + d + " -o back >/dev/null 2>&1")
                            .c_str()),
            0);
  authoring::HostLoader host;
  const auto ours = authoring::ReadSource((dir / "t.sfz").string(), host);
  const auto theirs = authoring::ReadSource((dir / "back.sf2").string(), host);
  ASSERT_EQ(ours->presets.size(), 1u);
  ASSERT_TRUE(theirs->errors.empty()) << theirs->errors.front();
  // Polyphone makes an instrument of each group.
  std::vector<inst::Region> them;
  // These point into the presets held in built, so built has to be filled completely before the
  // first address is taken and must outlive the comparison.
  std::vector<const inst::Sample*> themSamples;
  std::vector<authoring::Preset> built;
  for (size_t i = 0; i < theirs->presets.size(); ++i) built.push_back(theirs->Build(i));
  for (const authoring::Preset& p : built)
    for (const inst::Region& r : p.instrument.regions) {
      them.push_back(r);
      themSamples.push_back(&p.instrument.samples[static_cast<size_t>(r.sample)]);
    }
  const authoring::Preset us = ours->Build(0);
  ASSERT_TRUE(us.errors.empty()) << us.errors.front();
  // Their regions are laid end to end, preset after preset, so the comparison by index needs the
  // groups to come back in the order of the text.
  ASSERT_EQ(us.instrument.regions.size(), them.size());
  for (size_t i = 0; i < them.size(); ++i) {
    SCOPED_TRACE(i);
    const inst::Region &a = us.instrument.regions[i], &b = them[i];
    EXPECT_EQ(a.lokey, b.lokey);
    EXPECT_EQ(a.hikey, b.hikey);
    EXPECT_EQ(a.lovel, b.lovel);
    EXPECT_EQ(a.hivel, b.hivel);
    EXPECT_EQ(a.rootKey, b.rootKey);
    EXPECT_DOUBLE_EQ(a.tune, b.tune);
    EXPECT_EQ(a.keytrack, b.keytrack);
    EXPECT_EQ(a.loop, b.loop);
    EXPECT_NEAR(a.pan, b.pan, 1e-9);
    EXPECT_NEAR(a.gainDb, b.gainDb, 0.1);
    // A SoundFont stores times as whole timecents, a logarithmic scale that has no zero. The one
    // percent covers the rounding and the added millisecond covers an attack of 0, whose usual
    // smallest value is 2^-10 seconds, just under 0.001.
    EXPECT_NEAR(a.env.attack, b.env.attack, 0.01 * a.env.attack + 0.001);
    EXPECT_NEAR(a.env.decay, b.env.decay, 0.01 * a.env.decay + 0.001);
    EXPECT_NEAR(a.env.release, b.env.release, 0.01 * a.env.release + 0.001);
    EXPECT_NEAR(a.env.sustainDb, b.env.sustainDb, 0.5);
    const inst::Sample &sa = us.instrument.samples[static_cast<size_t>(a.sample)],
                       &sb = *themSamples[i];
    EXPECT_EQ(sa.pcm, sb.pcm);
    EXPECT_EQ(sa.rate, sb.rate);
    // Loop points say nothing when the region does not loop, so the two readers are not held to
    // the same values there.
    if (a.loop != inst::LoopMode::None) {
      EXPECT_EQ(sa.loopStart, sb.loopStart);
      EXPECT_EQ(sa.loopEnd, sb.loopEnd);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
