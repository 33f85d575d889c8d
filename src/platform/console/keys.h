// The key codes that ReadKey returns, named once for the terminal's decoder, the screens that
// read keys and the tests that script them.
//
// A key is an ASCII code, or 0 followed by the scan code of a cursor, editing or function key
// (the second code of the pair is one of the kScan values).
#pragma once

namespace crt {

// Single-code keys the program gives a meaning.
enum KeyCode : int {
  kKeyExtended = 0,  // a scan code follows
  kKeyCtrlA = 0x01,
  kKeyCtrlC = 0x03,  // the terminal sends it as a key, not as a signal
  kKeyCtrlD = 0x04,
  kKeyCtrlF = 0x06,
  kKeyBackspace = 0x08,  // also what the terminal's Backspace (7Fh) becomes
  kKeyTab = 0x09,
  kKeyEnter = 0x0D,
  kKeyCtrlS = 0x13,
  kKeyCtrlZ = 0x1A,
  kKeyEsc = 0x1B,
  kKeySpace = 0x20,
};

// Scan codes after a 0, as the PC BIOS reports them.
enum ScanCode : int {
  kScanCtrlAt = 0x03,  // Ctrl+2 / Ctrl+@, which the terminal sends as a NUL byte
  kScanShiftTab = 0x0F,

  kScanF1 = 0x3B,  // F1-F10: 3Bh-44h, in order
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPgUp = 0x49,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPgDn = 0x51,
  kScanIns = 0x52,
  kScanDel = 0x53,
  kScanF11 = 0x85,
  kScanF12 = 0x86,

  kScanShiftF1 = 0x54,  // Shift+F1-F10: 54h-5Dh
  kScanShiftF11 = 0x87,
  kScanShiftF12 = 0x88,

  kScanCtrlF1 = 0x5E,  // Ctrl+F1-F10: 5Eh-67h
  kScanCtrlF11 = 0x89,
  kScanCtrlF12 = 0x8A,
  kScanCtrlLeft = 0x73,
  kScanCtrlRight = 0x74,
  kScanCtrlEnd = 0x75,
  kScanCtrlPgDn = 0x76,
  kScanCtrlHome = 0x77,
  kScanCtrlPgUp = 0x84,
  kScanCtrlUp = 0x8D,
  kScanCtrlDown = 0x91,
  kScanCtrlIns = 0x92,
  kScanCtrlDel = 0x93,

  kScanAltF1 = 0x68,  // Alt+F1-F10: 68h-71h
  kScanAltF11 = 0x8B,
  kScanAltF12 = 0x8C,
  kScanAltHome = 0x97,
  kScanAltUp = 0x98,
  kScanAltPgUp = 0x99,
  kScanAltLeft = 0x9B,
  kScanAltRight = 0x9D,
  kScanAltEnd = 0x9F,
  kScanAltDown = 0xA0,
  kScanAltPgDn = 0xA1,
  kScanAltIns = 0xA2,
  kScanAltDel = 0xA3,
};

// Function key n (1-12) alone, with Shift, with Ctrl, with Alt.
constexpr int ScanF(int n) {
  return n <= 10 ? kScanF1 + n - 1 : kScanF11 + n - 11;
}
constexpr int ScanShiftF(int n) {
  return n <= 10 ? kScanShiftF1 + n - 1 : kScanShiftF11 + n - 11;
}
constexpr int ScanCtrlF(int n) {
  return n <= 10 ? kScanCtrlF1 + n - 1 : kScanCtrlF11 + n - 11;
}
constexpr int ScanAltF(int n) {
  return n <= 10 ? kScanAltF1 + n - 1 : kScanAltF11 + n - 11;
}

}  // namespace crt
