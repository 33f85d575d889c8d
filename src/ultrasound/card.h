// Bringing the card up at start, closing it at every end, and the waveform preview.
#pragma once

#include "card/card_toolkit.h"

constexpr int kActiveVoices = 14;  // 44,100 frames per second on the card

struct CardState {
  gus::CardConfig CardConfig;    // from ULTRASND
  bool ConfigFound = false;      // all five values of ULTRASND were read
  bool CardUnavailable = false;  // set on every failure of StartCard; never cleared
  int StopCardHook = -1;         // id of the registered exit hook, -1 when none
};
extern CardState Card;

// Start-up: reads ULTRASND, probes, opens and resets the card; a failure shows one red row,
// waits for a key and sets CardUnavailable. Registers StopCard once the card is open.
void StartCard();
// The exit hook: unlinks itself, then closes the card.
void StopCard();
// Plays the current waveform from Patch.SourceFile (open, at its data) on voice 1 and closes
// the file. Ends the program with exit code 1 on a read or download failure.
void PlayWave();
