// What the main window's lists show, for window tests.
#pragma once

#include "app/Unit1.h"

#include <QStringList>

// The entries of a folder tree or file list, top to bottom.
inline QStringList entries(const QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

// The phrase list's items as text.
inline QStringList phrases(const TForm1 &form)
{
    QStringList shown;
    for (int i = 0; i < form.Phrases->count(); ++i)
        shown.append(form.Phrases->phraseText(i));
    return shown;
}
