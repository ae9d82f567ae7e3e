#pragma once

// Fakes of the platform interfaces, for unit tests of the logic above them.

#include "platform/BootClock.h"
#include "platform/KeyStore.h"
#include "platform/PresenceCheck.h"

#include <QList>

#include <atomic>

// An in-memory keyring. `unavailableReason` non-empty makes it answer like a keyring that cannot
// be asked; `failSaves` like one that refuses new items.
class FakeKeyStore final : public tesmor::KeyStore {
public:
    std::optional<tesmor::VaultKey> stored;
    QString unavailableReason;
    bool failSaves = false;
    std::atomic<int> reads = 0;
    std::atomic<int> saves = 0;

    void reset()
    {
        stored.reset();
        unavailableReason.clear();
        failSaves = false;
        reads = 0;
        saves = 0;
    }

    Lookup read() override
    {
        ++reads;
        if (!unavailableReason.isEmpty())
            return {Lookup::Status::unavailable, std::nullopt, unavailableReason};
        if (!stored)
            return {Lookup::Status::missing, std::nullopt, {}};
        return {Lookup::Status::found, stored, {}};
    }

    void save(const tesmor::VaultKey &key) override
    {
        ++saves;
        if (failSaves || !unavailableReason.isEmpty())
            throw tesmor::KeyStoreError("refused");
        stored = key;
    }

    void remove() override { stored.reset(); }
};

// Answers each check with the next scripted result; "unavailable" when the script is used up.
class FakePresenceCheck final : public tesmor::PresenceCheck {
public:
    QList<Result> results;
    std::atomic<int> calls = 0;

    void reset()
    {
        results.clear();
        calls = 0;
    }

    Result verify(const QString &) override
    {
        ++calls;
        return results.isEmpty() ? Result{Result::Outcome::unavailable, {}} : results.takeFirst();
    }
};

class FakeBootClock final : public tesmor::BootClock {
public:
    std::optional<qint64> time;
    std::optional<qint64> bootTime() const override { return time; }
};
