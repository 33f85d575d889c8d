// The selector's key loop and the operations of its keys.
#pragma once

void SelectorLoop();
void ScrollDown();
void ScrollUp();
void PageDown();
void PageUp();
void GoHome();
void GoEnd();
void ToggleTag();
void EnterEntry();
