#include "ultrasound/card.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "console/crt.h"
#include "dos/dos.h"

CardState Card;

namespace {

constexpr uint8_t kMessageAttr = 0x4F;  // white on red
constexpr uint8_t kReasonAttr = 0x0E;   // yellow on black

// One red row under whatever the screen shows at start, the reason and what to do in the rows
// below it where one is known, then a key; the text mode set by the start-up sequence clears
// it.
void ShowCardFailure(std::string_view message, const std::vector<std::string>& reasons = {}) {
  crt::WriteLn();
  crt::SetTextAttr(kMessageAttr);
  crt::ClrEol();
  crt::Write(message);
  for (const std::string& reason : reasons) {
    crt::WriteLn();  // scrolls as the message row did, when it stood on the last row
    crt::SetTextAttr(kReasonAttr);
    crt::ClrEol();
    // Outside text (an environment value, a library's message): glyphs only, cut to the row.
    crt::WriteGlyphs(Cut(reason, static_cast<size_t>(crt::ScreenCols() - 1)));
  }
  crt::ReadKey();
  Card.CardUnavailable = true;
}

// What is wrong with a ULTRASND that is set but cannot be read.
std::vector<std::string> MalformedConfig(const std::string& value) {
  return {
      "ULTRASND=" + value + " is not of the form port,dma,dma,irq,irq",
      "(the port in hexadecimal, then four decimal numbers; for example ULTRASND=220,1,1,11,5)"};
}

// Why the host's audio could not be opened, and the drivers that serve without a device.
std::vector<std::string> NoAudio() {
  const std::string why = gus::OpenFailure();
  if (why.empty()) return {};
  return {"No sound: " + why,
          "Without a sound device, SDL_AUDIODRIVER=dummy plays into nothing and "
          "SDL_AUDIODRIVER=disk writes the sound to a file (SDL_DISKAUDIOFILE)."};
}

}  // namespace

void StartCard() {
  Card.ConfigFound = gus::ReadCardConfig(Card.CardConfig);
  if (!Card.ConfigFound) {
    const std::string value = dos::GetEnv("ULTRASND");
    ShowCardFailure("ULTRASND Environment variable NOT found. (Press a Key)",
                    value.empty() ? std::vector<std::string>{} : MalformedConfig(value));
    return;
  }
  if (!gus::ProbeCard(Card.CardConfig.Port)) {
    ShowCardFailure("Could NOT find an UltraSound Card at the port specified. (Press a Key)");
    return;
  }
  if (!gus::OpenCard(Card.CardConfig, kActiveVoices)) {
    ShowCardFailure("Could NOT initialize (open) the UltraSound for use. (Press a Key)", NoAudio());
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
