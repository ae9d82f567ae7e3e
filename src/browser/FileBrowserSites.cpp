// The saved sites and the form that edits one of them.
#include "browser/FileBrowserModel.h"

#include "browser/BrowserTexts.h"
#include "storage/SiteStore.h"

namespace tesmor {

namespace {

// Only spaces and tabs are stripped, not other whitespace. For example, " \t" becomes empty, but
// "\n" stays.
QString trimmedOfSpacesAndTabs(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// An equal draft emits nothing, so writing the form's own fields back does not cause another round
// of updates.
void FileBrowserModel::setDraft(const StorageSite &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

// The encryption always becomes the new kind's default. The port is reset only when it is 0 or one
// of the known defaults (21, 22, 443, 990). For example, SFTP on port 22 becomes the new kind's
// port, while a custom 2222 stays.
void FileBrowserModel::changeDraftKind(StorageKind kind)
{
    if (kind == m_draft.kind)
        return;
    const StorageSite defaults = StorageSite::blank(kind);
    m_draft.kind = kind;
    m_draft.tls = defaults.tls;
    if (m_draft.host.isEmpty())
        m_draft.host = defaults.host;
    if (m_draft.port == 0 || m_draft.port == 21 || m_draft.port == 22 || m_draft.port == 443 || m_draft.port == 990)
        m_draft.port = defaults.port;
    Q_EMIT draftChanged();
}

// The port is compared with the old mode's default before the mode changes, so this order matters.
// For example, port 21 with explicit TLS becomes 990 for implicit TLS, while 2121 stays.
void FileBrowserModel::changeDraftTls(TlsMode tls)
{
    if (tls == m_draft.tls)
        return;
    if (m_draft.port == 0 || m_draft.port == TlsModes::defaultFtpPort(m_draft.tls))
        m_draft.port = TlsModes::defaultFtpPort(tls);
    m_draft.tls = tls;
    Q_EMIT draftChanged();
}

// The disconnect is started but not awaited. The draft is always replaced and draftChanged
// emitted, even for the same site.
void FileBrowserModel::selectSite(const StorageSite &site)
{
    if (m_client && site.id != m_connectedSite.id)
        disconnectSite();
    m_draft = site;
    Q_EMIT draftChanged();
    if (m_selectedSiteId != site.id) {
        m_selectedSiteId = site.id;
        Q_EMIT selectedSiteIdChanged();
    }
}

void FileBrowserModel::newSite(StorageKind kind)
{
    selectSite(StorageSite::blank(kind));
}

// A blank name becomes the kind's title and the host. The site is selected whether or not it could
// be written; only the status tells the two cases apart.
void FileBrowserModel::saveDraft()
{
    if (trimmedOfSpacesAndTabs(m_draft.name).isEmpty()) {
        m_draft.name = StorageKinds::title(m_draft.kind) + QLatin1Char(' ') + m_draft.host;
        Q_EMIT draftChanged();
    }
    const bool written = m_sites.upsert(m_draft);
    if (m_selectedSiteId != m_draft.id) {
        m_selectedSiteId = m_draft.id;
        Q_EMIT selectedSiteIdChanged();
    }
    // A site that only lives in memory until the next launch is not "saved".
    setStatus(written ? QStringLiteral("Saved ") + m_draft.name
                      : QStringLiteral("Not saved — the site file cannot be written"));
}

// Afterwards, the first remaining site is selected, or a blank form when none remain. Selecting a
// site other than the connected one disconnects.
void FileBrowserModel::deleteDraft()
{
    m_sites.remove(m_draft.id);
    selectSite(m_sites.sites().isEmpty() ? StorageSite::blank(StorageKind::wasabi) : m_sites.sites().first());
}

QString FileBrowserModel::deleteSiteQuestion() const
{
    return QStringLiteral("Delete the saved site %1?").arg(quoted(m_draft.name));
}

// For a site never saved, the blank form is given the draft's id so that the id alone never counts
// as an edit.
bool FileBrowserModel::draftHasUnsavedEdits() const
{
    for (const StorageSite &saved : m_sites.sites()) {
        if (saved.id == m_draft.id)
            return !(saved == m_draft);
    }
    StorageSite blank = StorageSite::blank(m_draft.kind);
    blank.id = m_draft.id;
    return !(blank == m_draft);
}

// The name is trimmed only for the emptiness test; the question quotes it as typed.
QString FileBrowserModel::unsavedDraftQuestion() const
{
    const QString name = trimmedOfSpacesAndTabs(m_draft.name);
    return name.isEmpty() ? QStringLiteral("Save the new site first?")
                          : QStringLiteral("Save the changes to %1 first?").arg(quoted(m_draft.name));
}

// The site is selected before connecting, so a different connected site is disconnected first.
QCoro::Task<> FileBrowserModel::connectSavedSite(StorageSite site)
{
    selectSite(site);
    co_await connectSite();
}

// Does nothing when a site is already selected or no site is saved.
void FileBrowserModel::selectFirstSiteIfNone()
{
    if (m_selectedSiteId.isNull() && !m_sites.sites().isEmpty())
        selectSite(m_sites.sites().first());
}

} // namespace tesmor
