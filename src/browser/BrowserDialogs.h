#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QInputDialog;
class QMessageBox;
class QWidget;

namespace tesmor {

class FileBrowserModel;

// The browser's questions. Each opens window-modal over `parent` and calls back with the answer;
// every one has a safe default that Return and Escape give.
namespace BrowserDialogs {

// The name of a new folder; `create` gets it as typed.
void askFolderName(QWidget *parent, std::function<void(const QString &name)> create);
// A new name for `current` (its part before the extension selected), with `note` under the field
// when not empty; `rename` gets it as typed.
void askNewName(QWidget *parent, const QString &current, const QString &note, std::function<void(const QString &name)> rename);

// A yes-or-no question whose safe answer, Cancel, is the default and what Escape gives.
void confirm(QWidget *parent, const QString &objectName, const QString &question, const QString &action,
             std::function<void()> onYes);

// Edits of a site that would be dropped: Save (the default: nothing is lost), Discard, or Cancel
// (what Escape gives: nothing happens).
enum class UnsavedAnswer { save, discard, cancel };
void askAboutUnsavedSite(QWidget *parent, const QString &question, std::function<void(UnsavedAnswer)> answered);

// Show the model's question about a new server, or close the one in `shown` once it is answered.
void followHostKeyQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QMessageBox> &shown);
// The same for a key's passphrase or a server's login prompt.
void followLoginQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QInputDialog> &shown);
// The same for the question about replacing a file.
void followReplaceQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QMessageBox> &shown);

} // namespace BrowserDialogs

} // namespace tesmor
