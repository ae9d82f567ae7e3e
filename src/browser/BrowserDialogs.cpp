#include "browser/BrowserDialogs.h"

#include "browser/BrowserTexts.h"
#include "browser/BrowserWidgets.h"
#include "browser/FileBrowserModel.h"
#include "display/ByteCount.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

namespace {

QString sizeAndDate(qint64 size, const std::optional<QDateTime> &modified)
{
    return formatByteCount(size) + QStringLiteral(", ")
        + (modified ? QLocale().toString(modified->toLocalTime(), QLocale::ShortFormat) : QStringLiteral("date unknown"));
}

} // namespace

void BrowserDialogs::askFolderName(QWidget *parent, std::function<void(const QString &name)> create)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("newFolderDialog"));
    dialog->setWindowTitle(QStringLiteral("New folder"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(BrowserWidgets::headline(QStringLiteral("New folder")));
    auto *name = new QLineEdit;
    name->setPlaceholderText(QStringLiteral("Name"));
    BrowserWidgets::nameForAssistiveTools(name);
    name->setMinimumWidth(280);
    column->addWidget(name);
    auto *buttons = new QDialogButtonBox;
    QPushButton *createButton = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    createButton->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(dialog, &QDialog::accepted, parent, [name, create = std::move(create)] { create(name->text()); });
    dialog->open();
}

void BrowserDialogs::confirm(QWidget *parent, const QString &objectName, const QString &question, const QString &action,
                             std::function<void()> onYes)
{
    auto *box = new QMessageBox(QMessageBox::Warning, action, question, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yes = box->addButton(action, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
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
    QObject::connect(box, &QMessageBox::finished, parent, [box, save, discard, answered = std::move(answered)] {
        answered(box->clickedButton() == save      ? UnsavedAnswer::save
                 : box->clickedButton() == discard ? UnsavedAnswer::discard
                                                   : UnsavedAnswer::cancel);
    });
    box->open();
}

void BrowserDialogs::followHostKeyQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QMessageBox> &shown)
{
    const std::optional<HostKeyQuestion> &question = model.hostKeyQuestion();
    if (!question) {
        if (shown)
            shown->close();
        return;
    }
    if (shown)
        return;
    const NewHostKey &key = question->key;
    auto *box = new QMessageBox(QMessageBox::Question, key.certificate ? QStringLiteral("Unverified certificate") : QStringLiteral("New server"),
                                key.certificate ? QStringLiteral("Trust this certificate?") : QStringLiteral("Trust this server?"),
                                QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("hostKeyDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (const std::optional<CertificateFacts> &certificate = key.certificate) {
        const auto when = [](const QDateTime &time) { return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat); };
        box->setInformativeText(QStringLiteral("The certificate of %1 could not be verified: %2. Check that it is the one you "
                                               "expect; once trusted, it is the only one accepted for this server.\n\n"
                                               "Subject: %3\nIssuer: %4\nValid: %5 to %6\nSHA-256 fingerprint: %7")
                                    .arg(key.host, certificate->problem, certificate->subject, certificate->issuer,
                                         when(certificate->validFrom), when(certificate->validUntil), key.sha256Fingerprint));
    } else {
        box->setInformativeText(QStringLiteral("%1 has not been seen before. Check that its key is the one you expect.\n\n"
                                               "Key type: %2\nFingerprint: %3")
                                    .arg(key.host, key.keyType, key.sha256Fingerprint));
    }
    QPushButton *trust = box->addButton(QStringLiteral("Trust"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, parent, [&model, box, trust] { model.answerHostKey(box->clickedButton() == trust); });
    shown = box;
    box->open();
}

void BrowserDialogs::followLoginQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QInputDialog> &shown)
{
    const std::optional<LoginQuestion> &question = model.loginQuestion();
    if (!question) {
        if (shown)
            shown->close();
        return;
    }
    if (shown)
        return;
    auto *dialog = new QInputDialog(parent);
    dialog->setObjectName(QStringLiteral("loginDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(question->title);
    dialog->setLabelText(question->instruction.isEmpty() ? question->prompt
                                                         : question->instruction + QLatin1Char('\n') + question->prompt);
    dialog->setTextEchoMode(question->echo ? QLineEdit::Normal : QLineEdit::Password);
    QObject::connect(dialog, &QInputDialog::finished, parent, [&model, dialog](int result) {
        model.answerLogin(result == QDialog::Accepted ? std::optional(dialog->textValue()) : std::nullopt);
    });
    shown = dialog;
    dialog->open();
}

void BrowserDialogs::followReplaceQuestion(QWidget *parent, FileBrowserModel &model, QPointer<QMessageBox> &shown)
{
    const std::optional<ReplaceQuestion> &question = model.replaceQuestion();
    if (!question) {
        if (shown)
            shown->close();
        return;
    }
    if (shown)
        return;
    const bool upload = question->kind == TransferKind::upload;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Replace"),
                                QStringLiteral("Replace %1?").arg(quoted(question->name)), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("replaceDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QString site = question->siteName;
    box->setInformativeText(
        (upload ? QStringLiteral("On %1: %2\nFrom this computer: %3") : QStringLiteral("On this computer: %2\nFrom %1: %3"))
            .arg(site, sizeAndDate(question->existingSize, question->existingModified),
                 sizeAndDate(question->incomingSize, question->incomingModified)));
    QHash<QAbstractButton *, ReplaceAnswer> answers;
    answers.insert(box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole), ReplaceAnswer::replace);
    if (question->moreInBatch)
        answers.insert(box->addButton(QStringLiteral("Replace all in this batch"), QMessageBox::DestructiveRole),
                       ReplaceAnswer::replaceAll);
    answers.insert(box->addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole), ReplaceAnswer::keepBoth);
    QPushButton *skip = box->addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
    answers.insert(skip, ReplaceAnswer::skip);
    box->setDefaultButton(skip);
    box->setEscapeButton(skip);
    QObject::connect(box, &QMessageBox::finished, parent,
                     [&model, box, answers] { model.answerReplace(answers.value(box->clickedButton(), ReplaceAnswer::skip)); });
    shown = box;
    box->open();
}

} // namespace tesmor
