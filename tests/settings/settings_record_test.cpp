/*
 * Checks the 391-byte settings record that keeps three directory texts at the end of a file: four
 * magic bytes, three length bytes, then three 128-byte blocks at offsets 7, 135 and 263. The first
 * tests encode and decode single records against literal offsets. The later ones place a record in
 * whole file images, to see when it is recognised, when it is appended and when it is overwritten.
 * Those later tests take the encoder's output as the expected bytes, so their result rests on the
 * layout test.
 */
#include "settings/settings_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes a whole block, padding included, so that a comparison also covers the bytes after the
// text. The block must lie inside the record: the last one, at 263, ends exactly at 391.
std::string Block(const SettingsRecordBytes& rec, size_t at) {
  return std::string(rec.begin() + static_cast<std::ptrdiff_t>(at),
                     rec.begin() + static_cast<std::ptrdiff_t>(at + kSaveDirMax));
}

// The text must not be longer than a block, since the subtraction is unsigned and would wrap to a
// huge count. The cases therefore pass the text already cut to 128 characters.
std::string Padded(const std::string& s) {
  return s + std::string(kSaveDirMax - s.size(), ' ');
}

struct EncodeCase {
  const char* what;
  SaveDirsRec dirs;
  // Expected bytes 4, 5 and 6 of the record, in the order raw, ST3, WAV. They count the stored
  // text without its padding, so "D:\WAV\X" gives 8.
  std::array<uint8_t, 3> lengths;
  SaveDirsRec stored;  // as the blocks hold them, before padding
};

TEST(SettingsRecord, EncodeLaysOutMagicLengthsAndSpacePaddedBlocks) {
  const std::string full(128, 'F');
  // 130 characters in two parts, so that a correct cut at 128 drops exactly the "XY".
  const std::string tooLong = std::string(128, 'L') + "XY";
  // Six bytes, three of them negative where char is signed. They must pass through the unsigned
  // record bytes and back unchanged.
  const std::string cp437 = "C:\\\x81\x9A\xE1";
  const std::vector<EncodeCase> cases = {
      {"all empty", {"", "", ""}, {0, 0, 0}, {"", "", ""}},
      {"typical", {"C:\\RAW", "", "D:\\WAV\\X"}, {6, 0, 8}, {"C:\\RAW", "", "D:\\WAV\\X"}},
      {"128 characters: no padding", {full, "A:", "rel"}, {128, 2, 3}, {full, "A:", "rel"}},
      {"longer than 128: cut", {"", tooLong, ""}, {0, 128, 0}, {"", tooLong.substr(0, 128), ""}},
      {"bytes above 127 kept", {cp437, cp437, cp437}, {6, 6, 6}, {cp437, cp437, cp437}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRecordBytes rec = EncodeSettingsRecord(c.dirs);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "SDIR");
    EXPECT_EQ(rec[4], c.lengths[0]);
    EXPECT_EQ(rec[5], c.lengths[1]);
    EXPECT_EQ(rec[6], c.lengths[2]);
    EXPECT_EQ(Block(rec, 7), Padded(c.stored.RawDir));
    EXPECT_EQ(Block(rec, 135), Padded(c.stored.St3Dir));
    EXPECT_EQ(Block(rec, 263), Padded(c.stored.WavDir));

    // The way back is compared with the stored text and not with the input, because what was cut
    // at 128 characters cannot return.
    SaveDirsRec back = DecodeSettingsRecord(rec);
    EXPECT_EQ(back.RawDir, c.stored.RawDir);
    EXPECT_EQ(back.St3Dir, c.stored.St3Dir);
    EXPECT_EQ(back.WavDir, c.stored.WavDir);
  }
}

// A record built byte by byte, as another writer or a damaged file may leave it.
SettingsRecordBytes RawRecord(uint8_t rawLen, uint8_t st3Len, uint8_t wavLen, char rawFill,
                              char st3Fill, char wavFill) {
  SettingsRecordBytes rec{};
  rec.fill(0);
  rec[0] = 'S', rec[1] = 'D', rec[2] = 'I', rec[3] = 'R';
  rec[4] = rawLen, rec[5] = st3Len, rec[6] = wavLen;
  // Different fill letters per block show where a decoded character came from: a 'w' in the ST3
  // text would mean that the read ran past offset 263.
  for (size_t i = 0; i < 128; ++i) {
    rec[7 + i] = static_cast<uint8_t>(rawFill);
    rec[135 + i] = static_cast<uint8_t>(st3Fill);
    rec[263 + i] = static_cast<uint8_t>(wavFill);
  }
  return rec;
}

// A length byte can say up to 255 while a block holds 128, so the decoder has to limit it.
// Unlimited, an ST3 length of 255 would read from 135 up to 390, deep into the WAV block, and a
// WAV length of 200 would read from 263 up to 463, past the record's end at 391.
TEST(SettingsRecord, DecodeTakesExactlyTheStatedLengthAndClipsDamagedLengths) {
  struct Case {
    const char* what;
    SettingsRecordBytes rec;
    SaveDirsRec want;
  };
  SettingsRecordBytes notPadded = RawRecord(3, 0, 1, 'r', 's', 'w');
  // Three bytes of the raw block change and the other 125 stay 'r'. Getting "ABC" back shows that
  // the length byte ends the text, not a search for padding.
  notPadded[7] = 'A', notPadded[8] = 'B', notPadded[9] = 'C';
  const std::vector<Case> cases = {
      {"lengths 0: blocks ignored", RawRecord(0, 0, 0, 'r', 's', 'w'), {"", "", ""}},
      {"rest of block is not looked at", notPadded, {"ABC", "", "w"}},
      {"length 128", RawRecord(128, 1, 0, 'r', 's', 'w'), {std::string(128, 'r'), "s", ""}},
      {"length 129 clipped", RawRecord(129, 0, 0, 'r', 's', 'w'), {std::string(128, 'r'), "", ""}},
      {"length 255 clipped, no bleed into the next block",
       RawRecord(2, 255, 0, 'r', 's', 'w'),
       {"rr", std::string(128, 's'), ""}},
      {"last block clipped at the record's end",
       RawRecord(0, 0, 200, 'r', 's', 'w'),
       {"", "", std::string(128, 'w')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveDirsRec got = DecodeSettingsRecord(c.rec);
    EXPECT_EQ(got.RawDir, c.want.RawDir);
    EXPECT_EQ(got.St3Dir, c.want.St3Dir);
    EXPECT_EQ(got.WavDir, c.want.WavDir);
  }
}

std::vector<uint8_t> Program(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Gives 3, 10, 17 and so on, modulo 256. Neighbouring bytes differ by 7, so "SDIR" cannot turn
  // up by chance, and content moved by a few bytes no longer compares equal.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(SettingsRecord, MagicIsFoundOnlyAt391BytesBeforeTheEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool want;
  };
  // Works on its own copy of the file and writes four bytes starting fromEnd bytes before the end:
  // 391 in a file of 5000 gives indexes 4609 to 4612. The file must have at least fromEnd bytes,
  // and fromEnd must be at least 4.
  auto with = [](std::vector<uint8_t> f, size_t fromEnd, const char* magic) {
    for (size_t i = 0; i < 4; ++i) f[f.size() - fromEnd + i] = static_cast<uint8_t>(magic[i]);
    return f;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, false},
      {"shorter than a record", Program(390), false},
      {"no magic", Program(5000), false},
      {"magic in place", with(Program(5000), 391, "SDIR"), true},
      {"file is only a record", with(Program(391), 391, "SDIR"), true},
      {"lower case", with(Program(5000), 391, "sdir"), false},
      {"magic one byte off", with(Program(5000), 392, "SDIR"), false},
      {"magic at the very end", with(Program(5000), 4, "SDIR"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HasSettingsRecord(c.file), c.want);
  }
}

TEST(SettingsRecord, StoreAppendsToAFileWithoutRecord) {
  // The sizes lie around the limits: nothing at all, one byte too short for a record, long enough
  // for one but without the magic, and more than 16 bits can count.
  for (size_t size : {size_t{0}, size_t{390}, size_t{391}, size_t{70000}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> file = Program(size);
    SaveDirsRec dirs{"C:\\R", "S", ""};
    std::vector<uint8_t> out = WithSettingsRecord(file, dirs);
    ASSERT_EQ(out.size(), size + 391);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin()));
    SettingsRecordBytes rec = EncodeSettingsRecord(dirs);
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), out.end() - 391));
  }
}

TEST(SettingsRecord, StoreOverwritesAnExistingRecordInPlaceLeavingNoTraceOfLongerDirectories) {
  std::vector<uint8_t> exe = Program(4000);
  const SaveDirsRec longer{"C:\\A\\VERY\\LONG\\RAW\\DIR", "D:\\ST3\\SAMPLES\\OUT", "C:\\W\\WAV"};
  std::vector<uint8_t> first = WithSettingsRecord(exe, longer);
  ASSERT_EQ(first.size(), 4391u);

  const SaveDirsRec shorter{"C:\\R", "", "W"};
  std::vector<uint8_t> second = WithSettingsRecord(first, shorter);
  // An equal size shows that the old record was replaced; a second one appended would make 4782
  // bytes.
  ASSERT_EQ(second.size(), first.size());
  EXPECT_TRUE(std::equal(exe.begin(), exe.end(), second.begin()));
  SettingsRecordBytes want = EncodeSettingsRecord(shorter);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), second.end() - 391));
  // Everything after the shorter texts is spaces, so nothing of the longer ones remains.
  std::string tail(second.end() - 384, second.end());
  // The tail starts at record offset 7, so the blocks sit at 0, 128 and 256 in it. "C:\R" takes
  // four characters and leaves 124 spaces, the empty ST3 text leaves 128, and "W" leaves 127 from
  // 257 on.
  EXPECT_EQ(tail.substr(4, 124), std::string(124, ' '));
  EXPECT_EQ(tail.substr(128, 128), std::string(128, ' '));
  EXPECT_EQ(tail.substr(257, 127), std::string(127, ' '));
}

}  // namespace
