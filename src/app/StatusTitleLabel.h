#pragma once

#include <QLabel>

namespace tesmor {

// The status title on screen, since tray icons cannot show text: a small frameless label at the
// top right of the primary screen that never takes the keyboard. Shown while the title is not empty.
class StatusTitleLabel : public QLabel {
    Q_OBJECT

public:
    explicit StatusTitleLabel(QWidget *parent = nullptr);
    void setTitle(const QString &title);
};

} // namespace tesmor
