#pragma once

#include <QString>
#include <QTemporaryDir>

// A throwaway home for one test: XDG_DATA_HOME and XDG_CONFIG_HOME point into a fresh temporary
// folder for as long as the object lives, so settings and the data root never touch the user's.
class TestHome {
public:
    TestHome();
    ~TestHome();
    QString path() const { return m_dir.path(); }
    QString dataRoot() const; // $XDG_DATA_HOME/Tesmor

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};
