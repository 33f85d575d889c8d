// Placeholder until the card subsystem lands; its owner deletes this file.
#include "ultrasound/card.h"
CardState Card;
void StartCard() {}
void PlayWave() {}
