// Typing in the phrase list: the first phrase that begins with the
// characters typed so far, compared without regard to case.
#pragma once

#include "phrasebook/core/PhraseModel.h"

#include <QString>

#include <optional>

// The first row at or after `from` whose phrase begins with `prefix`
// (without regard to case), or -1. Decodes only where bytes alone cannot
// decide, so a long list stays quick.
int firstPhraseStartingWith(const PhraseModel &phrases, QStringView prefix, int from = 0);

class TypeAhead {
public:
    // Typed characters start afresh after this long without a key.
    static constexpr qint64 kResetMs = 500;

    // Characters typed at `nowMs`: the row to select, or nothing when no
    // phrase begins with the characters typed so far.
    std::optional<int> type(const PhraseModel &phrases, QStringView text, qint64 nowMs);
    // Backspace at `nowMs`: removes the last typed character. With none
    // left the first row (-1 for an empty list).
    std::optional<int> backspace(const PhraseModel &phrases, qint64 nowMs);

private:
    void startAfreshIfIdle(qint64 nowMs);

    QString m_typed;
    qint64 m_lastKeyMs = 0;
    bool m_anyKey = false;
    int m_lastFound = 0;    // where the typed characters last matched, -1 for nowhere
};
