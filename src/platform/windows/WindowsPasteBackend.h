// Windows: the system's own Alt+Tab switch and keystrokes through keybd_event.
#pragma once

#include "platform/PasteBackend.h"

std::unique_ptr<PasteBackend> createWindowsPasteBackend();
