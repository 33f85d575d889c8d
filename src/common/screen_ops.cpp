#include "common/screen_ops.h"

#include "console/crt.h"

void SetCursorVisible(bool visible) {
  if (visible) {
    crt::SetCursorShape(7, 8);
  } else {
    crt::SetCursorShape(0xFF, 0x01);
  }
}

void SetScreenColours() {
  crt::SelectBlink(true);
  crt::SetPaletteRegister(1, 0x08);  // dark blue
  crt::SetPaletteRegister(4, 0x18);  // dark cyan
  crt::SetPaletteRegister(5, 0x1B);  // bright cyan
  crt::SetPaletteRegister(2, 0x0A);  // sea green
  crt::SetPaletteRegister(6, 0x13);  // aquamarine
}
