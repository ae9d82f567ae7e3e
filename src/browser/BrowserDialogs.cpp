/*
 * Builds the browser's dialogs. The ask and confirm functions each open one window-modal dialog
 * and pass its answer to a callback. The follow functions are called again and again to mirror the
 * model's pending host-key, login and replace questions. Each follow call opens a dialog when a
 * question appears and closes it once the question is gone, with `shown` tracking it between
 * calls. Every dialog deletes itself when closed. Callbacks are connected with `parent` as
 * context, so none runs once `parent` is destroyed.
 */
#include "browser/BrowserDialogs.h"

#include "browser/BrowserTexts.h"
#include "browser/BrowserWidgets.h"
#include "browser/FileBrowserModel.h"
#include "display/ByteCount.h"
#include "storage/DisplayName.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

namespace {

// Gives the byte count, then ", ", then the local short-format date, or "date unknown" when no
// modification time is known.
QString sizeAndDate(qint64 size, const std::optional<QDateTime> &modified)
{
    return formatByteCount(size) + QStringLiteral(", ")
        + (modified ? QLocale().toString(modified->toLocalTime(), QLocale::ShortFormat) : QStringLiteral("date unknown"));
}

} // namespace

namespace {

// A name typed in a small dialog whose default button is `action`; `done` gets it as typed.
QLineEdit *askName(QWidget *parent, const QString &objectName, const QString &title, const QString &action, const QString &note,
                   std::function<void(const QString &name)> done)
{
    // Returns the line edit so a caller can prefill it. The callback gets the text exactly as
    // typed, untrimmed and possibly empty, so callers must check it themselves.
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(BrowserWidgets::headline(title));
    auto *name = new QLineEdit;
    name->setPlaceholderText(QStringLiteral("Name"));
    BrowserWidgets::nameForAssistiveTools(name);
    name->setMinimumWidth(320);
    column->addWidget(name);
    if (!note.isEmpty()) {
        auto *text = new QLabel(note);
        text->setWordWrap(true);
        text->setMaximumWidth(360);
        BrowserWidgets::useSecondaryColour(text);
        column->addWidget(text);
    }
    auto *buttons = new QDialogButtonBox;
    QPushButton *actionButton = buttons->addButton(action, QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Return triggers the action button even when the field is empty; Escape and Cancel reject,
    // and `done` is never called.
    actionButton->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Only acceptance reaches `done`, and the text is read when that signal fires.
    QObject::connect(dialog, &QDialog::accepted, parent, [name, done = std::move(done)] { done(name->text()); });
    // open() makes the dialog window-modal and returns at once, so the name arrives later through
    // the signal and never as a return value.
    dialog->open();
    return name;
}

} // namespace

void BrowserDialogs::askFolderName(QWidget *parent, std::function<void(const QString &name)> create)
{
    askName(parent, QStringLiteral("newFolderDialog"), QStringLiteral("New folder"), QStringLiteral("Create"), QString(),
            std::move(create));
}

void BrowserDialogs::askNewName(QWidget *parent, const QString &current, const QString &note,
                                std::function<void(const QString &name)> rename)
{
    QLineEdit *name = askName(parent, QStringLiteral("renameDialog"), QStringLiteral("Rename"), QStringLiteral("Rename"), note,
                              std::move(rename));
    name->setText(current);
    // The part before the last dot is selected so typing keeps the extension. For "report.tar.gz"
    // the dot is at 10, so "report.tar" is selected. ".bashrc" (dot at 0) and "notes" (no dot, -1)
    // select the whole name.
    const qsizetype dot = current.lastIndexOf(QLatin1Char('.'));
    name->setSelection(0, int(dot > 0 ? dot : current.size()));
}

void BrowserDialogs::confirm(QWidget *parent, const QString &objectName, const QString &question, const QString &action,
                             std::function<void()> onYes)
{
    // The action's text serves as both the window title and the destructive button.
    auto *box = new QMessageBox(QMessageBox::Warning, action, question, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yes = box->addButton(action, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // finished fires on every close, including Escape and the window's close button; only a click
    // on the action button runs `onYes`.
    QObject::connect(box, &QMessageBox::finished, parent, [box, yes, onYes = std::move(onYes)] {
        if (box->clickedButton() == yes)
            onYes();
    });
    box->open();
}

void BrowserDialogs::askAboutUnsavedSite(QWidget *parent, const QString &question,
                                         std::function<void(UnsavedAnswer)> answered)
{
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Unsaved site"), question, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("unsavedSiteDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("The site's form has changes that are not saved."));
    QPushButton *save = box->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton *discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(save);
    box->setEscapeButton(cancel);
    // Any close that is not Save or Discard, including Escape or the title-bar close, counts as
    // cancel.
    QObject::connect(box, &QMessageBox::finished, parent, [box, save, discard, answered = std::move(answered)] {
        answered(box->clickedButton() == save      ? UnsavedAnswer::save
                 : box->clickedButton() == discard ? UnsavedAnswer::discard
                                                   : UnsavedAnswer::cancel);
    });
    box->open();
}

namespace {

// The dialog of a question the model asks: made once while the model asks, closed once it has the
// answer (given here or elsewhere).
template<typename Question, typename Dialog, typename Make>
void follow(const std::optional<Question> &question, QPointer<Dialog> &shown, Make make)
{
    // With no pending question, any dialog still open is closed; WA_DeleteOnClose deletes it and
    // the QPointer then clears itself.
    if (!question) {
        if (shown)
            shown->close();
        return;
    }
    // While the question stays pending, repeated calls leave the existing dialog alone, so at most
    // one is ever open per `shown`.
    if (shown)
        return;
    Dialog *dialog = make(*question);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Storing the dialog in `shown` is what later calls use to find it again, or to learn it is
    // gone.
    shown = dialog;
    dialog->open();
}

// Only the text is set here; each caller adds its own buttons and connects finished.
QMessageBox *questionBox(QWidget *parent, const QString &objectName, const QString &title, const QString &text,
                         const QString &details)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setInformativeText(details);
    return box;
}

} // namespace

void BrowserDialogs::followHostKeyQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QMessageBox> &shown)
{
    follow(model.hostKeyQuestion(), shown, [parent, &model](const HostKeyQuestion &question) {
        const NewHostKey &key = question.key;
        QString details;
        // A certificate makes this a certificate-trust question showing subject, issuer and
        // validity. Without one it is a first-seen server key showing its type. The title and
        // question text below follow the same test.
        if (const std::optional<CertificateFacts> &certificate = key.certificate) {
            const auto when = [](const QDateTime &time) { return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat); };
            details = QStringLiteral("The certificate of %1 could not be verified: %2. Check that it is the one you "
                                     "expect; once trusted, it is the only one accepted for this server.\n\n"
                                     "Subject: %3\nIssuer: %4\nValid: %5 to %6\nSHA-256 fingerprint: %7")
                          .arg(key.host, certificate->problem, certificate->subject, certificate->issuer,
                               when(certificate->validFrom), when(certificate->validUntil), key.sha256Fingerprint);
        } else {
            details = QStringLiteral("%1 has not been seen before. Check that its key is the one you expect.\n\n"
                                     "Key type: %2\nFingerprint: %3")
                          .arg(key.host, key.keyType, key.sha256Fingerprint);
        }
        QMessageBox *box = questionBox(parent, QStringLiteral("hostKeyDialog"),
                                       key.certificate ? QStringLiteral("Unverified certificate") : QStringLiteral("New server"),
                                       key.certificate ? QStringLiteral("Trust this certificate?") : QStringLiteral("Trust this server?"),
                                       details);
        QPushButton *trust = box->addButton(QStringLiteral("Trust"), QMessageBox::AcceptRole);
        QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Cancel is default and what Escape gives, so trust is granted only by an actual click on
        // Trust.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        QObject::connect(box, &QMessageBox::finished, parent, [&model, box, trust] { model.answerHostKey(box->clickedButton() == trust); });
        return box;
    });
}

void BrowserDialogs::followLoginQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QInputDialog> &shown)
{
    follow(model.loginQuestion(), shown, [parent, &model](const LoginQuestion &question) {
        auto *dialog = new QInputDialog(parent);
        dialog->setObjectName(QStringLiteral("loginDialog"));
        dialog->setWindowTitle(question.title);
        // A non-empty instruction goes on its own line above the prompt.
        dialog->setLabelText(question.instruction.isEmpty() ? question.prompt : question.instruction + QLatin1Char('\n') + question.prompt);
        // When the prompt is not to be echoed, the field masks input as a password.
        dialog->setTextEchoMode(question.echo ? QLineEdit::Normal : QLineEdit::Password);
        QObject::connect(dialog, &QInputDialog::finished, parent, [&model, dialog](int result) {
            // A rejected dialog answers with no value, which is distinct from an empty string that
            // was accepted.
            model.answerLogin(result == QDialog::Accepted ? std::optional(dialog->textValue()) : std::nullopt);
        });
        return dialog;
    });
}

void BrowserDialogs::followReplaceQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QMessageBox> &shown)
{
    follow(model.replaceQuestion(), shown, [parent, &model](const ReplaceQuestion &question) {
        const bool upload = question.kind == TransferKind::upload;
        // An empty folder leaves out the " in …" part of the question.
        const QString where = question.folder.isEmpty() ? QString() : QStringLiteral(" in ") + displayName(question.folder);
        QMessageBox *box = questionBox(
            parent, QStringLiteral("replaceDialog"), QStringLiteral("Replace"), QStringLiteral("Replace %1%2?").arg(quoted(question.name), where),
            (upload ? QStringLiteral("On %1: %2\nFrom this computer: %3") : QStringLiteral("On this computer: %2\nFrom %1: %3"))
                .arg(question.siteName, sizeAndDate(question.existingSize, question.existingModified),
                     sizeAndDate(question.incomingSize, question.incomingModified)));
        // Each button maps to its answer. Replace all appears only when more files in the batch
        // remain, and Resume only when the transfer can continue.
        QHash<QAbstractButton *, ReplaceAnswer> answers;
        answers.insert(box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole), ReplaceAnswer::replace);
        if (question.moreInBatch)
            answers.insert(box->addButton(QStringLiteral("Replace all in this batch"), QMessageBox::DestructiveRole),
                           ReplaceAnswer::replaceAll);
        // The same replaceIfNewer answer is given either way; only the label changes to say it
        // applies to the rest of the batch.
        QPushButton *newer = box->addButton(question.moreInBatch ? QStringLiteral("Replace if newer (all in this batch)")
                                                                 : QStringLiteral("Replace if newer"),
                                            QMessageBox::DestructiveRole);
        newer->setToolTip(QStringLiteral("Replace only files older than the one coming in"));
        answers.insert(newer, ReplaceAnswer::replaceIfNewer);
        if (question.canResume) {
            QPushButton *resume = box->addButton(QStringLiteral("Resume"), QMessageBox::AcceptRole);
            resume->setToolTip(QStringLiteral("Continue where an earlier transfer of this file stopped"));
            answers.insert(resume, ReplaceAnswer::resume);
        }
        answers.insert(box->addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole), ReplaceAnswer::keepBoth);
        QPushButton *skip = box->addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
        answers.insert(skip, ReplaceAnswer::skip);
        // Skip is both default and Escape, so a stray key never overwrites anything.
        box->setDefaultButton(skip);
        box->setEscapeButton(skip);
        QObject::connect(box, &QMessageBox::finished, parent,
                         [&model, box, answers] { model.answerReplace(answers.value(box->clickedButton(), ReplaceAnswer::skip)); });
        return box;
    });
}

} // namespace tesmor
