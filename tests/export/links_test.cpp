// A conversion whose output name is already a link, even one to the patch being converted,
// replaces the name and leaves what the link led to as it was.
#include <gtest/gtest.h>

#include "export_fixture.h"

namespace {

using exporttest::Bytes;
using exporttest::ExportFixture;
using exporttest::OneWave;
namespace fs = std::filesystem;

TEST_F(ExportFixture, AnOutputNameThatIsALinkIsReplacedNotWrittenThrough) {
  struct Writer {
    const char* output;
    void (*write)();
    size_t size;  // of the output from 1,000 8-bit bytes
  };
  const Writer writers[] = {
      {"WAV/PIANO0.WAV", WriteWav, 44 + 1000},
      {"RAW/PIANO0.smp", WriteRawFrom8, 1000},
      {"ST3/PIANO0.SMP", WriteSt3From8, 112 + 1000},
  };
  Load("PIANO.PAT", OneWave(Bytes(1000, 0x11), 0));
  tree.File("OTHER.TXT", {'k', 'e', 'e', 'p'});
  const Bytes patch = Out("PIANO.PAT");
  for (const Writer& w : writers) {
    for (const char* target : {"PIANO.PAT", "OTHER.TXT"}) {
      for (bool symbolic : {true, false}) {
        SCOPED_TRACE(std::string(w.output) + (symbolic ? " symbolic link to " : " hard link to ") +
                     target);
        const Bytes before = Out(target);
        fs::remove(Host(w.output));
        if (symbolic) {
          fs::create_symlink(Host(target), Host(w.output));
        } else {
          fs::create_hard_link(Host(target), Host(w.output));
        }
        ASSERT_EQ(Run(w.write), 0);
        EXPECT_EQ(Out(target), before);
        EXPECT_FALSE(fs::is_symlink(Host(w.output)));
        EXPECT_EQ(fs::hard_link_count(Host(w.output)), 1u);
        EXPECT_EQ(Out(w.output).size(), w.size);
      }
    }
  }
  EXPECT_EQ(Out("PIANO.PAT"), patch);
}

}  // namespace
