// What the main window's lists show, and clicking in them, for window tests.
#pragma once

#include "app/Unit1.h"

#include <QStringList>
#include <QTest>

// Clicks the middle of a row of a folder tree or file list.
inline void clickRow(QListWidget *list, int row, Qt::MouseButton button = Qt::LeftButton)
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), button, {}, rect.center());
}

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
