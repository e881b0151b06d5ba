// A paste back end that records what a pick asked of it, and answers as a
// case sets it up.
#pragma once

#include "platform/PasteBackend.h"

#include <QStringList>

#include <functional>

class FakePasteBackend : public PasteBackend {
public:
    bool canPaste = true;        // available()
    bool takesClipboard = true;  // clipboardTaken()
    bool otherWindow = true;     // returnToPrevious()
    int focusAfterPolls = 0;     // previousHasFocus() turns true after this many polls; -1: never
    int fetchAfterPolls = 0;     // pasteFetched() likewise

    QString reason;              // copyOnlyReason()
    QString missed;              // missedPasteReason()

    QStringList calls;           // "switch", "paste", "fetched", "tab"
    std::function<void()> onPaste;  // called at every Ctrl+V
    QList<bool> wanted;          // setPasteWanted() calls

    bool available() const override { return canPaste; }
    bool clipboardTaken() override { return takesClipboard; }
    bool returnToPrevious() override
    {
        calls.append(QStringLiteral("switch"));
        return otherWindow;
    }
    bool previousHasFocus() override { return focusAfterPolls >= 0 && m_focusPolls++ >= focusAfterPolls; }
    void sendPaste() override
    {
        calls.append(QStringLiteral("paste"));
        if (onPaste)
            onPaste();
    }
    bool pasteFetched() override
    {
        if (fetchAfterPolls < 0 || m_fetchPolls++ < fetchAfterPolls)
            return false;
        calls.append(QStringLiteral("fetched"));
        return true;
    }
    void sendTab() override { calls.append(QStringLiteral("tab")); }
    void setPasteWanted(bool on) override { wanted.append(on); }
    std::string copyOnlyReason() const override { return reason.toStdString(); }
    std::string missedPasteReason() const override { return missed.toStdString(); }

private:
    int m_focusPolls = 0;
    int m_fetchPolls = 0;
};
