/*
 * Builds the configuration of a DOS machine over a host directory, and boots one from it. The DOS
 * layer comes up first, then the console takes the headless back end, then program state and card
 * are reset.
 */
#include "harness/machine.h"

#include <memory>
#include <utility>

#include "card/card_model.h"
#include "shell/shell.h"

namespace harness {

dos::MachineConfig MachineOver(const std::filesystem::path& root,
                               const std::filesystem::path& exe) {
  dos::MachineConfig c;
  c.drives['A'] = dos::Drive{};
  c.drives['C'] = dos::Drive{root.string()};
  c.floppies = 1;
  c.startHostDir = root.string();
  c.args = {(exe.empty() ? root / "TORVEK.EXE" : exe).string()};
  return c;
}

crt::HeadlessBackend& Fresh(const dos::MachineConfig& config, const std::vector<int>& keys,
                            std::function<void(const crt::ScreenState&)> onKeyRead) {
  dos::Boot(config);
  auto backend = std::make_unique<crt::HeadlessBackend>(keys);
  backend->onKeyRead = std::move(onKeyRead);
  // Taken before the move, which leaves backend empty; the object itself stays where it is.
  crt::HeadlessBackend& b = *backend;
  crt::Init(std::move(backend));
  ResetProgramState();
  gus::ModelSetup card;
  card.sink = gus::SinkKind::Capture;
  gus::ResetModel(card);
  return b;
}

}  // namespace harness
