#pragma once

// A history store's surroundings made of fakes: one data folder, keyring, presence check, boot
// clock and settings. Stores made on one machine behave like successive runs of the application
// within one boot. Header only: tests that use it link the history library.
#include "history/HistoryStore.h"
#include "history/UnlockGate.h"
#include "support/FakePlatform.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <memory>

struct FakeMachine {
    QTemporaryDir dir;
    FakeKeyStore keys;
    FakePresenceCheck presence;
    FakeBootClock boot;
    QThreadPool worker;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};

    FakeMachine()
    {
        boot.time = 1'700'000'000;
        keys.stored = tesmor::VaultKey::generate();
    }

    QString root() const { return dir.filePath(QStringLiteral("Tesmor")); }
    QString vault() const { return root() + QStringLiteral("/vault.enc"); }

    // A locked store; its unlock asks `presence` when the boot differs from the marked one.
    std::unique_ptr<tesmor::HistoryStore> store()
    {
        return std::make_unique<tesmor::HistoryStore>(root(),
                                                      new tesmor::UnlockGate(keys, presence, boot, settings, &worker));
    }

    // A store unlocked by a successful presence check.
    std::unique_ptr<tesmor::HistoryStore> unlockedStore()
    {
        presence.results.append({tesmor::PresenceCheck::Result::Outcome::verified, {}});
        auto made = store();
        QCoro::waitFor(made->unlockOnLaunch());
        return made;
    }
};
