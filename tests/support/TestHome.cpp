/*
 * Points XDG_DATA_HOME and XDG_CONFIG_HOME into a fresh temporary folder while a TestHome lives,
 * and writes back the values saved at construction when it ends.
 */
#include "support/TestHome.h"

#include <QDir>

// The old values are read in the initializer list, before the body overwrites them.
TestHome::TestHome() : m_oldData(qgetenv("XDG_DATA_HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
}

TestHome::~TestHome()
{
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
}

QString TestHome::dataRoot() const
{
    return m_dir.path() + QStringLiteral("/data/Tesmor");
}
