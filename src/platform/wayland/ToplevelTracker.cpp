/*
 * Keeps two records per toplevel: changes gather in m_pending, and done() moves them into m_live,
 * which the queries read, so a half-reported change is not seen. A running counter numbers the
 * activations, and previous() ranks the windows by it.
 */
#include "platform/wayland/ToplevelTracker.h"

void ToplevelTracker::added(Id id)
{
    m_pending[id] = Pending{};
}

void ToplevelTracker::title(Id id, const QString &title)
{
    m_pending[id].title = title;
}

void ToplevelTracker::appId(Id id, const QString &appId)
{
    m_pending[id].appId = appId;
}

void ToplevelTracker::state(Id id, bool activated)
{
    m_pending[id].activated = activated;
}

void ToplevelTracker::done(Id id)
{
    // Taking the entry out lets the next batch start empty. Fields that got no event stay unset
    // and keep their live value.
    const Pending pending = m_pending.take(id);
    Toplevel &t = m_live[id];
    if (pending.title)
        t.title = *pending.title;
    if (pending.appId)
        t.appId = *pending.appId;
    if (pending.activated) {
        // Only a change from inactive to active gets a new number. If A, B and A again are
        // activated, A ends at 3 and B at 2, so previous() from A gives B; a repeated state would
        // not alter that.
        if (*pending.activated && !t.activated)
            t.activatedAt = ++m_sequence;
        t.activated = *pending.activated;
    }
}

void ToplevelTracker::closed(Id id)
{
    m_pending.remove(id);
    m_live.remove(id);
}

bool ToplevelTracker::activated(Id id) const
{
    const auto it = m_live.constFind(id);
    return it != m_live.cend() && it->activated;
}

std::optional<ToplevelTracker::Id> ToplevelTracker::onlyActive() const
{
    std::optional<Id> active;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        if (!it->activated)
            continue;
        if (active)
            return std::nullopt; // two active toplevels: cannot tell which is ours
        active = it.key();
    }
    return active;
}

bool ToplevelTracker::solelyActive(Id id) const
{
    // An empty result equals no id, so none or several active gives false.
    return onlyActive() == id;
}

std::optional<ToplevelTracker::Id> ToplevelTracker::pasteTarget(const QStringList &ourTitles) const
{
    const std::optional<Id> active = onlyActive();
    if (active && !ourTitles.contains(m_live.value(*active).title))
        return active;
    return previous(ourTitles);
}

std::optional<ToplevelTracker::Id> ToplevelTracker::previous(const QStringList &ourTitles) const
{
    const std::optional<Id> active = onlyActive();
    if (!active || !ourTitles.contains(m_live.value(*active).title))
        return std::nullopt;

    std::optional<Id> best;
    // Starting at 0 with a strict comparison leaves out toplevels that were never active.
    quint64 bestAt = 0;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        if (it.key() != *active && it->activatedAt > bestAt) {
            best = it.key();
            bestAt = it->activatedAt;
        }
    }
    return best;
}
