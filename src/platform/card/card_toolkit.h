// The card's toolkit: the operations a program uses to bring the wavetable card up, fill its
// memory with samples and play them on its voices.
//
// Behind these operations sits a software model of the card (card_model.h): 1 MB of card
// memory, 32 voices mixed at 617,400 / active-voices frames per second, each with its loop and
// volume envelope, DMA downloads that end with the card's interrupt, and host audio through
// SDL2. Every operation is safe to call from the program's thread while the audio thread
// renders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "card/envelope.h"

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
// A voice's mode bits.
constexpr uint8_t kVoice16Bit = 0x04;  // 16-bit little-endian samples
constexpr uint8_t kVoiceLoop = 0x08;   // the voice loops, and stays in its loop until released
constexpr uint8_t kVoiceBidirectional = 0x10;  // with kVoiceLoop: forward to the loop end and back
// The voice plays its data from the last sample to the first, as if the whole sample and its
// loop were mirrored.
constexpr uint8_t kVoiceBackward = 0x40;

// A voice's sample in card memory. Addresses are card byte addresses (a 16-bit sample takes two
// bytes), ends exclusive; the loop lies inside the data.
struct VoiceSample {
  uint32_t begin = 0, end = 0;
  uint32_t loopStart = 0, loopEnd = 0;
  // Sixteenths of a sample after the loop's start (bits 0-3) and end (bits 4-7).
  uint8_t loopFractions = 0;
  uint8_t mode = 0;
};

// Starts the voice at `begin` towards `end`, the loop (with kVoiceLoop) from `loopStart` to
// `end`. Without kVoiceLoop the voice plays once and then stays silent.
bool StartVoice(int voice, uint32_t begin, uint32_t loopStart, uint32_t end, uint8_t mode);
// Starts the voice on `sample`, its volume following `envelope` when one is given (as set by
// SetVoiceVolume, times the envelope's amplitude). A forward loop jumps back by its length
// whenever the voice reaches its end; a bidirectional one turns at either end, so that one turn
// forward and back takes twice its length. False for a sample outside card memory or a loop
// outside its data.
bool StartVoice(int voice, const VoiceSample& sample, const EnvelopeStages* envelope = nullptr);
// The key is let go: a voice with an envelope goes to its release stages (and keeps its loop
// until they end it); one without leaves its loop and plays on forward to the end of its data.
bool ReleaseVoice(int voice);
// Ends the voice at once, over the card's short fade rather than with a step.
bool StopVoice(int voice);

}  // namespace gus
