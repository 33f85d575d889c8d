// Placeholder until the patch reader lands; its owner deletes this file.
#include "patch/patch.h"
PatchState Patch;
void OpenPatch() {}
void NextWave() {}
