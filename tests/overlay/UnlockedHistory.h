#pragma once

#include "support/FakeMachine.h"

#include <QBuffer>
#include <QImage>

#include <memory>

// A history store that is unlocked from the start, in a folder of its own, for tests of what is
// built on the history.
struct UnlockedHistory {
    FakeMachine machine;
    std::unique_ptr<tesmor::HistoryStore> store = machine.unlockedStore();

    ~UnlockedHistory() { store->persist(true); }

    // Adds clips oldest first, so that the history lists them in the reverse order.
    void addTexts(const QStringList &texts, const QString &appName = {})
    {
        for (const QString &text : texts) {
            const std::optional<tesmor::SourceApp> app =
                appName.isEmpty() ? std::nullopt : std::optional(tesmor::SourceApp{QStringLiteral("app.desktop"), appName});
            store->addText(text, app, tesmor::contentHash(text.toUtf8()));
        }
    }

    void addImage(const QByteArray &png, int width, int height)
    {
        store->addImage(png, width, height, std::nullopt, tesmor::contentHash(png));
    }

    const tesmor::HistoryItem &item(qsizetype index) const { return store->items().at(index); }

    static QByteArray png(int width, int height, QColor color)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};
