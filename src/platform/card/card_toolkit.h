// The card's toolkit: the operations a program uses to bring the wavetable card up, fill its
// memory with samples and play them on its voices.
//
// Behind these operations sits a software model of the card (card_model.h): 1 MB of card
// memory, 32 voices mixed at 617,400 / active-voices frames per second, DMA downloads that end
// with the card's interrupt, and host audio through SDL2. Every operation is safe to call from
// the program's thread while the audio thread renders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gus {

constexpr uint32_t kCardMemoryBytes = 1u << 20;
constexpr int kVoiceCount = 32;
constexpr int kMinActiveVoices = 14;
constexpr int kMaxActiveVoices = 32;

// Where the program believes the card sits, as ULTRASND says.
struct CardConfig {
  uint16_t Port = 0x220;  // base I/O port
  uint16_t Dma1 = 1;      // channel that carries downloads into the card
  uint16_t Dma2 = 1;
  uint16_t Irq1 = 11;  // line of the card's interrupt (end of a download)
  uint16_t Irq2 = 5;
  bool operator==(const CardConfig&) const = default;
};

// Fills `cfg` from the DOS environment variable ULTRASND; true (ConfigFound) when all five
// values were read.
bool ReadCardConfig(CardConfig& cfg);
// The same on a given value: the port in hexadecimal written with the digits 0-9 only, after any
// spaces, commas and "$"; then four decimal numbers, each after any spaces and commas, of which
// only the first 10 digits count. A number above 65,535 makes the value unreadable (false).
// `cfg` starts from the defaults and keeps the fields read before a failure.
bool ParseCardConfig(std::string_view value, CardConfig& cfg);

// True when a card answers at `port`.
bool ProbeCard(uint16_t port);
// Takes the card into use: records `cfg`, resets it for `voices` active voices, installs the
// interrupt handling, prepares the card-memory bookkeeping and opens the host's audio. False
// when no card is at cfg.Port, the count is outside 14-32, the card is already open, or the
// host's audio cannot be opened.
bool OpenCard(const CardConfig& cfg, int voices);
// Why the last OpenCard failed to open the host's audio, in the audio library's words (empty
// when it failed for another reason, or did not fail).
std::string OpenFailure();
// All voices silenced, `voices` (14-32) of them active; the mix rate follows the count.
bool ResetCard(int voices);
// All voices silenced, interrupt handling removed, bookkeeping released, host audio closed.
// False when the card was not open.
bool CloseCard();

// Reserves at least `size` bytes (rounded up to a multiple of 32); `address` receives the card
// address of the first byte. False for size 0 or when no free block is large enough.
bool AllocCardMemory(uint32_t size, uint32_t& address);
// Copies `length` bytes into card memory from `address` on by DMA. Control bit 0x80 inverts the
// top bit of every byte on the way (unsigned 8-bit data to signed); 0x80 together with 0x40
// (16-bit data) inverts only the high byte of each little-endian sample. Other control bits are
// refused. With `wait`, returns only when the card's interrupt has reported the end of the
// transfer, or false after about two seconds without it (a DMA channel or IRQ line in the
// configuration that is not the card's).
bool DownloadToCard(const uint8_t* data, uint8_t control, uint32_t address, uint32_t length,
                    bool wait);
// Releases a block as allocated (same size and address).
bool FreeCardMemory(uint32_t size, uint32_t address);

// Voices are numbered 0-31; only active ones can be set or started.
bool SetVoiceBalance(int voice, int balance);      // 0 left .. 15 right, 7 near the centre
bool SetVoiceVolume(int voice, int volume);        // 0 silent .. 511 loudest
bool SetVoiceFrequency(int voice, uint32_t rate);  // samples per second
// Starts the voice at `begin` towards `end` (card byte addresses, end exclusive). Mode bit 0x04
// selects 16-bit little-endian samples; the voice plays forward once and then stays silent.
// The loop, bidirectional and backward bits are refused: nothing in this program sets them.
bool StartVoice(int voice, uint32_t begin, uint32_t loopStart, uint32_t end, uint8_t mode);

}  // namespace gus
