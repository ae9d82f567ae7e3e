#pragma once

// tests/overlay/paste_target: another program's text field that tests paste into. It reports on
// stdout its window id, its whole text after every change and whether it has the keyboard; this
// keeps the latest of each. The including test defines PASTE_TARGET as the program's path.

#include <QProcess>
#include <QTest>

class PasteTarget {
public:
    explicit PasteTarget(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PASTE_TARGET), QStringList{});
    }
    ~PasteTarget()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // Waits until the program has shown its window; 0 when it never does.
    quint64 window()
    {
        return QTest::qWaitFor([this] { return readLines(), m_window != 0; }, 10'000) ? m_window : 0;
    }
    QString text()
    {
        readLines();
        return m_text;
    }
    bool isActive()
    {
        readLines();
        return m_active;
    }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("WINDOW ")))
                m_window = line.mid(7).toULongLong();
            else if (line.startsWith(QLatin1String("TEXT ")))
                m_text = line.mid(5);
            else if (line.startsWith(QLatin1String("ACTIVE ")))
                m_active = line.mid(7) == QLatin1String("1");
        }
    }

    QProcess m_process;
    quint64 m_window = 0;
    QString m_text;
    bool m_active = false;
};
