#include "app/LoginItem.h"

#include "platform/Autostart.h"

#include <QSettings>

namespace tesmor {

LoginItem::LoginItem(Autostart &autostart, QSettings &settings) : m_autostart(autostart), m_settings(settings) {}

bool LoginItem::choiceIsOn() const
{
    // Only a stored "false" turns it off; absent or anything else counts as on.
    const QVariant choice = m_settings.value(QLatin1String(choiceSetting));
    if (choice.typeId() == QMetaType::Bool)
        return choice.toBool();
    return choice.toString() != QLatin1String("false"); // settings files keep booleans as text
}

QCoro::Task<> LoginItem::syncOnLaunch()
{
    QCoro::Task<> legacyRemoval = m_autostart.removeLegacyEntries();
    if (m_autostart.runsInstalled() && choiceIsOn() && !m_autostart.isRegistered())
        m_autostart.setRegistered(true);
    co_await legacyRemoval;
}

void LoginItem::setEnabled(bool on)
{
    m_settings.setValue(QLatin1String(choiceSetting), on);
    if (m_autostart.runsInstalled())
        m_autostart.setRegistered(on);
}

bool LoginItem::canRegister() const
{
    return m_autostart.runsInstalled();
}

bool LoginItem::isRegistered() const
{
    return m_autostart.isRegistered();
}

} // namespace tesmor
