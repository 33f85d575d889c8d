// Bringing the card up at start, closing it at every end, and the waveform preview.
#pragma once

struct CardState {
  bool CardUnavailable = false;
};
extern CardState Card;

void StartCard();
void PlayWave();
