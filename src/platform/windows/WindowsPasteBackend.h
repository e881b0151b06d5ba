// Windows: the window of another program that was in front last brought
// back, and keystrokes through SendInput.
#pragma once

#include "platform/PasteBackend.h"

std::unique_ptr<PasteBackend> createWindowsPasteBackend();
