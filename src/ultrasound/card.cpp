#include "ultrasound/card.h"

#include <string_view>

#include "console/crt.h"
#include "dos/dos.h"

CardState Card;

namespace {

constexpr uint8_t kMessageAttr = 0x4F;  // white on red

// One red row under whatever the screen shows at start, then a key; the text mode set by the
// start-up sequence clears it.
void ShowCardFailure(std::string_view message) {
  crt::WriteLn();
  crt::SetTextAttr(kMessageAttr);
  crt::ClrEol();
  crt::Write(message);
  crt::ReadKey();
  Card.CardUnavailable = true;
}

}  // namespace

void StartCard() {
  Card.ConfigFound = gus::ReadCardConfig(Card.CardConfig);
  if (!Card.ConfigFound) {
    ShowCardFailure("ULTRASND Environment variable NOT found. (Press a Key)");
    return;
  }
  if (!gus::ProbeCard(Card.CardConfig.Port)) {
    ShowCardFailure("Could NOT find an UltraSound Card at the port specified. (Press a Key)");
    return;
  }
  if (!gus::OpenCard(Card.CardConfig, kActiveVoices)) {
    ShowCardFailure("Could NOT initialize (open) the UltraSound for use. (Press a Key)");
    return;
  }
  // Before the reset: a card that opens but does not reset is still closed at the end.
  Card.StopCardHook = dos::AddExitHook(StopCard);
  if (!gus::ResetCard(kActiveVoices)) {
    ShowCardFailure("Could NOT reset the UltraSound. (Press a Key)");
  }
}

void StopCard() {
  // Unlinked first, so the hooks registered before it run after it.
  dos::RemoveExitHook(Card.StopCardHook);
  Card.StopCardHook = -1;
  if (!gus::CloseCard()) crt::WriteLn("Could NOT shut down the UltraSound correctly.");
}
