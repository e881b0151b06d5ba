// Which toplevel window the user was in before ours, from the events a
// compositor sends about every toplevel (title, app id, activated state,
// each change completed by "done", and "closed"). No Wayland I/O here: the
// back end feeds the events in, tests feed recorded ones.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class ToplevelTracker {
public:
    using Id = quint32;

    // A new toplevel, before its first "done".
    void added(Id id);
    void title(Id id, const QString &title);
    void appId(Id id, const QString &appId);
    void state(Id id, bool activated);
    // Applies what came since the last "done" of this toplevel.
    void done(Id id);
    void closed(Id id);

    bool activated(Id id) const;
    // As of the last "done"; empty for an unknown toplevel.
    QString titleOf(Id id) const { return m_live.value(id).title; }
    QString appIdOf(Id id) const { return m_live.value(id).appId; }
    bool exists(Id id) const { return m_live.contains(id); }

    // The window to return to, asked while one of our windows holds the
    // focus (`ourTitles`: the titles of our visible windows). It is the
    // toplevel activated most recently before the one active now, which
    // must be exactly one and carry one of our titles. Nothing when that
    // cannot be told: no single active toplevel, the active one is not
    // ours, or no other toplevel was ever seen active.
    std::optional<Id> previous(const QStringList &ourTitles) const;
    // The window a pick pastes into: the active toplevel when it is the only
    // one and not ours (the user's window kept the focus), else previous().
    std::optional<Id> pasteTarget(const QStringList &ourTitles) const;
    // True when `id` is active and no other toplevel is.
    bool solelyActive(Id id) const;

private:
    // The one active toplevel; nothing when none or several are.
    std::optional<Id> onlyActive() const;

    struct Toplevel {
        QString title;
        QString appId;
        bool activated = false;
        quint64 activatedAt = 0;   // sequence number of its last activation; 0: never
    };
    struct Pending {
        std::optional<QString> title;
        std::optional<QString> appId;
        std::optional<bool> activated;
    };

    QHash<Id, Toplevel> m_live;    // toplevels after their first "done"
    QHash<Id, Pending> m_pending;
    quint64 m_sequence = 0;
};
