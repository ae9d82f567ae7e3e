#pragma once

#include "storage/StorageClient.h"

#include <libssh/libssh.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tesmor::sftp {

// How one SSH login may go, in OpenSSH's order: the agent, key files, keyboard-interactive, the
// password. Each is tried only where the server offers it.
struct LoginMethods {
    QString user;            // for messages
    QString host;            // for messages and prompt titles
    bool useAgent = true;    // SSH_AUTH_SOCK, when set
    QStringList keyFiles;    // tried in order; a file that does not exist is skipped...
    QString requiredKeyFile; // ...except this one (the site's own): its absence is an error
    QString password;        // empty: no password login, and nothing to answer prompts with
    LoginPrompt ask;         // passphrases and keyboard-interactive prompts; empty: nobody to ask
};

// Logs in on a session whose host key was checked. Throws StorageError with the reason when no
// method succeeded.
void logIn(ssh_session session, const LoginMethods &methods);

// Whether a private key file's contents are encrypted (OpenSSH's own format or PEM), so that
// loading it needs a passphrase.
bool keyNeedsPassphrase(const QByteArray &contents);

} // namespace tesmor::sftp
