// The detail screen's view of the current waveform: its shape with the loop marked, the
// envelope's course, the keys it serves on a keyboard strip, and its other fields.
#pragma once

// Draws the view in the detail screen's window and waits for a key.
void ShowWaveView();
// The fields the classic screen has no room for, from window row `row` on, where a larger
// terminal gives the detail screen room for them (nothing otherwise).
void DrawMoreFields(int row);
