// A paste back end that records what a pick asked of it, and answers as a
// case sets it up.
#pragma once

#include "platform/PasteBackend.h"

#include <QElapsedTimer>
#include <QStringList>

#include <functional>

class FakePasteBackend : public PasteBackend {
public:
    bool canPaste = true;        // prepare()
    bool takesClipboard = true;  // publishText()
    bool otherWindow = true;     // returnToPrevious()
    int focusAfterPolls = 0;     // previousHasFocus() turns true after this many polls; -1: never
    int fetchAfterPolls = 0;     // pasteFetched() likewise
    int tabAfterTextMs = 0;      // prepare()

    QString reason;              // prepare()'s reason when it cannot paste
    QString missed;              // returnToPrevious()'s reason, should the paste not happen

    QStringList calls;           // "switch", "paste", "fetched", "tab"
    QStringList published;       // the texts given to publishText()
    std::function<void()> onPaste;  // called at every Ctrl+V
    std::function<void()> onPublish;  // called as each text is handed on
    QList<bool> wanted;          // prepare() calls
    qint64 tabAfterFetchMs = -1; // from the last fetch seen to the Tab after it

    Readiness prepare(bool pasteOn) override
    {
        wanted.append(pasteOn);
        return {canPaste, canPaste ? std::string() : reason.toStdString(), tabAfterTextMs};
    }
    bool publishText(const std::string &utf8) override
    {
        published.append(QString::fromStdString(utf8));
        if (onPublish)
            onPublish();
        return takesClipboard;
    }
    Return returnToPrevious() override
    {
        calls.append(QStringLiteral("switch"));
        return {otherWindow, missed.toStdString()};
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
        m_fetched.start();
        return true;
    }
    void sendTab() override
    {
        calls.append(QStringLiteral("tab"));
        tabAfterFetchMs = m_fetched.isValid() ? m_fetched.elapsed() : -1;
    }

private:
    int m_focusPolls = 0;
    int m_fetchPolls = 0;
    QElapsedTimer m_fetched;
};
