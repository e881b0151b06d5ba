// Windows: clicking the phrase list does not make the tool's window the
// active one, so the window the user works in keeps the keyboard and a pick
// pastes there without switching back. A press anywhere else in the window
// makes it active as any click does: typing in Edit1, the lists' keys, the
// buttons, the pop-up menu.
#pragma once

class QWidget;

void activateOnlyOutside(QWidget *window, QWidget *pickList);
