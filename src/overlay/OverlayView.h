#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tesmor {

class AppDirectory;
class OverlayViewModel;

// The rows of the filtered history as Qt's item views read them.
class OverlayRows : public QAbstractListModel {
    Q_OBJECT

public:
    // highlightsRole: the title's matched characters, a list of QPoint(start, length).
    // thumbnailRole: an image clip's picture, small (a QImage; null while it is decoded).
    enum Role { shortcutRole = Qt::UserRole + 1, selectedRole, highlightsRole, pinnedRole, thumbnailRole };

    OverlayRows(OverlayViewModel &model, const AppDirectory &apps, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QIcon iconFor(const QString &appId, bool image) const;

    OverlayViewModel &m_model;
    const AppDirectory &m_apps;
    mutable QHash<QString, QIcon> m_icons; // by app id
    int m_selected = 0;
};

// The overlay's content: search field, the list of clips under a teal title bar, the preview of
// the selected clip and a hint line. Shows the model's state and turns each user action into one
// call of the model; the keyboard commands are the controller's.
class OverlayView : public QWidget {
    Q_OBJECT

public:
    OverlayView(OverlayViewModel &model, const AppDirectory &apps, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QListView *list() const { return m_list; }

private:
    QWidget *makeHeader();
    QWidget *makePreview();
    void showQuery(const QString &query);
    void takeFocus(int token);
    void showPreview();
    void scrollToSelection();
    void showUndo(const QString &undoText);

    OverlayViewModel &m_model;
    OverlayRows m_rows;
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    QStackedWidget *m_preview = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_picture = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_details = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_undo = nullptr;
    QWidget *m_previewPage = nullptr;
    QWidget *m_nothingPage = nullptr;
    QWidget *m_emptyPage = nullptr;
    int m_focusToken = -1;
};

} // namespace tesmor
