#pragma once

#include <QLabel>

class QFrame;
class QIcon;
class QLineEdit;
class QToolButton;

namespace tesmor {

// Small pieces the browser's window and panes share.
namespace BrowserWidgets {
QFrame *divider(Qt::Orientation orientation);
void useSecondaryColour(QWidget *widget);
QLabel *headline(const QString &text);
QToolButton *toolButton(const QString &text, const QIcon &icon);
void nameForAssistiveTools(QLineEdit *field);
// A line of text whose content is what a screen reader reads; `role` says what it is ("Status"),
// as its description, so that it never replaces the text.
void describeForAssistiveTools(QLabel *label, const QString &role);
// Tells assistive tools that a line's text changed, so that they can say the new one.
void announceTextChange(QLabel *label);
} // namespace BrowserWidgets

// One line of text that may be longer than its place: the middle gives way ("Upload of “a…z”
// failed — 550 …"), the whole text is its tooltip and what assistive tools read.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString &text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
};

} // namespace tesmor
