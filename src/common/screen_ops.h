// Screen operations that the start-up sequence and the save manager share.
#pragma once

void SetCursorVisible(bool visible);
void SetScreenColours();
