// The whole patch as an instrument on the card, for the detail screen's play mode: every
// waveform downloaded once, and a key sounding the waveforms TiMidity++ chooses for it at their
// true pitch, with their loops and envelopes.
#pragma once

#include <string>
#include <vector>

#include "instrument/patch_image.h"

// The waveforms a key sounds, 1-based, in the patch's order.
using KeyWaves = std::vector<int>;

// Downloads every playable waveform of `patch` into card memory. Returns "" or why no key can
// sound. A waveform that no longer fits is left out (KeyboardLeftOut counts them).
std::string LoadKeyboard(const inst::PatchImage& patch);
int KeyboardLeftOut();
// The waveforms that sound `key` (0-127), as TiMidity++ chooses them from the key ranges.
KeyWaves WavesOfKey(int key);
// Releases what sounds, then starts `key` on its waveforms, each on a voice of its own.
KeyWaves SoundKey(int key);
// The sounding notes are let go: each voice goes on to its release (see gus::ReleaseVoice).
void ReleaseKeys();
// Every voice of the keyboard ends over the card's short fade, and its memory is freed.
void UnloadKeyboard();
