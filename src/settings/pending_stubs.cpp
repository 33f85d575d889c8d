// Placeholder until the save directories land; their owner deletes this file.
#include "settings/savedirs.h"
SettingsState Settings;
void LoadSaveDirs() {}
void StoreSaveDirs() {}
void RunSaveManager() {}
