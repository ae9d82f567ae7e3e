#include "storage/clients/sftp/Authentication.h"

#include "storage/StorageError.h"
#include "storage/clients/sftp/LibsshHandles.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace tesmor::sftp {
namespace {

// Rounds of keyboard-interactive questions answered before giving up on a server that keeps asking.
constexpr int maxPromptRounds = 8;
// Passphrase attempts per key, as ssh allows.
constexpr int maxPassphraseAttempts = 3;

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, std::size_t(bytes.size()));
    bytes.clear();
}

// What the login tried, for the message when nothing worked.
struct Attempts {
    QStringList tried;
    QStringList problems;
    int keysTried = 0; // the agent's and key files
    bool passwordRefused = false;
};

class Login {
public:
    Login(ssh_session session, const LoginMethods &methods) : m_session(session), m_methods(methods) {}

    void run()
    {
        int result = ssh_userauth_none(m_session, nullptr);
        if (result == SSH_AUTH_ERROR)
            throw StorageError(lastError(m_session));
        if (result != SSH_AUTH_SUCCESS && m_methods.useAgent && offers(SSH_AUTH_METHOD_PUBLICKEY)
            && !qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) {
            m_attempts.tried.append(QStringLiteral("the agent's keys"));
            ++m_attempts.keysTried;
            result = ssh_userauth_agent(m_session, nullptr);
            // An agent that cannot be reached is no reason to stop while the link stands.
            if (result == SSH_AUTH_ERROR && ssh_is_connected(m_session))
                result = SSH_AUTH_DENIED;
            check(result);
        }
        for (const QString &file : m_methods.keyFiles) {
            if (result == SSH_AUTH_SUCCESS || !offers(SSH_AUTH_METHOD_PUBLICKEY))
                break;
            result = tryKeyFile(file);
            check(result);
        }
        if (result != SSH_AUTH_SUCCESS && offers(SSH_AUTH_METHOD_INTERACTIVE)
            && (m_methods.ask || !m_methods.password.isEmpty())) {
            m_attempts.tried.append(QStringLiteral("keyboard-interactive"));
            bool passwordGiven = false;
            result = answerPrompts(passwordGiven);
            m_attempts.passwordRefused = passwordGiven && result == SSH_AUTH_DENIED;
            check(result);
        }
        if (result != SSH_AUTH_SUCCESS && offers(SSH_AUTH_METHOD_PASSWORD) && !m_methods.password.isEmpty()) {
            m_attempts.tried.append(QStringLiteral("the password"));
            const QByteArray password = m_methods.password.toUtf8();
            result = ssh_userauth_password(m_session, nullptr, password.constData());
            m_attempts.passwordRefused = m_attempts.passwordRefused || result == SSH_AUTH_DENIED;
            check(result);
        }
        if (result != SSH_AUTH_SUCCESS)
            throw StorageError(refusal(result));
    }

private:
    bool offers(int method) const { return (ssh_userauth_list(m_session, nullptr) & method) != 0; }

    void check(int result) const
    {
        if (result == SSH_AUTH_ERROR)
            throw StorageError(lastError(m_session));
    }

    QString refusal(int result) const
    {
        if (result == SSH_AUTH_PARTIAL)
            return QStringLiteral("The server asks for a further login step that Tesmor could not give");
        if (m_attempts.tried.isEmpty())
            return QStringLiteral("The server offers no login that Tesmor can give %1: set a key file or a password")
                .arg(m_methods.host);
        if (m_attempts.passwordRefused && m_attempts.keysTried == 0)
            return QStringLiteral("The server refused the login of \"%1\": wrong user name or password").arg(m_methods.user);
        QString text = QStringLiteral("The server refused the login of \"%1\" (tried %2)")
                           .arg(m_methods.user, m_attempts.tried.join(QStringLiteral(", ")));
        for (const QString &problem : m_attempts.problems)
            text += QStringLiteral("; ") + problem;
        return text;
    }

    int tryKeyFile(const QString &path)
    {
        QFile file(path);
        if (!file.exists()) {
            if (path == m_methods.requiredKeyFile)
                throw StorageError(QStringLiteral("The key file %1 does not exist").arg(path));
            return SSH_AUTH_DENIED;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            if (path == m_methods.requiredKeyFile)
                throw StorageError(QStringLiteral("Cannot read the key file %1: %2").arg(path, file.errorString()));
            m_attempts.problems.append(QStringLiteral("cannot read %1").arg(path));
            return SSH_AUTH_DENIED;
        }
        QByteArray contents = file.readAll();
        m_attempts.tried.append(path);
        ++m_attempts.keysTried;
        // The server says whether it would take the key before any passphrase is asked for.
        ssh_key rawPublic = nullptr;
        if (ssh_pki_import_pubkey_file(QFile::encodeName(path + QStringLiteral(".pub")).constData(), &rawPublic) == SSH_OK) {
            const KeyHandle publicKey(rawPublic);
            const int offer = ssh_userauth_try_publickey(m_session, nullptr, publicKey.get());
            if (offer != SSH_AUTH_SUCCESS) {
                wipe(contents);
                return offer;
            }
        }
        const KeyHandle key = privateKey(path, contents);
        wipe(contents);
        if (!key)
            return SSH_AUTH_DENIED;
        return ssh_userauth_publickey(m_session, nullptr, key.get());
    }

    KeyHandle privateKey(const QString &path, QByteArray &contents)
    {
        ssh_key raw = nullptr;
        if (!keyNeedsPassphrase(contents)) {
            if (ssh_pki_import_privkey_base64(contents.constData(), nullptr, nullptr, nullptr, &raw) == SSH_OK)
                return KeyHandle(raw);
            m_attempts.problems.append(QStringLiteral("%1 is not a private key Tesmor can read").arg(path));
            return nullptr;
        }
        if (!m_methods.ask)
            throw StorageError(QStringLiteral("The key %1 needs its passphrase").arg(path));
        QString problem;
        for (int attempt = 0; attempt < maxPassphraseAttempts; ++attempt) {
            std::optional<QString> answer = m_methods.ask(
                {QStringLiteral("Passphrase for %1").arg(path), problem, QStringLiteral("Passphrase:"), false});
            if (!answer) {
                m_attempts.problems.append(QStringLiteral("no passphrase was given for %1").arg(path));
                return nullptr;
            }
            QByteArray passphrase = answer->toUtf8();
            answer->fill(QLatin1Char(' '));
            const int imported = ssh_pki_import_privkey_base64(contents.constData(), passphrase.constData(), nullptr,
                                                               nullptr, &raw);
            wipe(passphrase);
            if (imported == SSH_OK)
                return KeyHandle(raw);
            problem = QStringLiteral("Wrong passphrase, try again.");
        }
        m_attempts.problems.append(QStringLiteral("wrong passphrase for %1").arg(path));
        return nullptr;
    }

    // Every prompt goes to the user, except that the site's password answers the first hidden one
    // (PAM's "Password:"), so a site with a password logs in to such servers without a question.
    int answerPrompts(bool &passwordGiven)
    {
        int result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        for (int round = 0; result == SSH_AUTH_INFO && round < maxPromptRounds; ++round) {
            const QString name = QString::fromUtf8(ssh_userauth_kbdint_getname(m_session));
            const QString instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(m_session));
            const int prompts = ssh_userauth_kbdint_getnprompts(m_session);
            for (int i = 0; i < prompts; ++i) {
                char echo = 0;
                const QString prompt = QString::fromUtf8(ssh_userauth_kbdint_getprompt(m_session, unsigned(i), &echo));
                QByteArray answer;
                if (!echo && !passwordGiven && !m_methods.password.isEmpty()) {
                    answer = m_methods.password.toUtf8();
                    passwordGiven = true;
                } else if (m_methods.ask) {
                    const std::optional<QString> given = m_methods.ask(
                        {name.isEmpty() ? QStringLiteral("Login to %1").arg(m_methods.host) : name, instruction, prompt, echo != 0});
                    if (!given)
                        throw StorageError(QStringLiteral("The login to %1 was cancelled").arg(m_methods.host));
                    answer = given->toUtf8();
                } else {
                    return SSH_AUTH_DENIED; // nobody to answer the server's question
                }
                const int set = ssh_userauth_kbdint_setanswer(m_session, unsigned(i), answer.constData());
                wipe(answer);
                if (set < 0)
                    return SSH_AUTH_ERROR;
            }
            result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        }
        return result == SSH_AUTH_INFO ? SSH_AUTH_DENIED : result;
    }

    ssh_session m_session;
    const LoginMethods &m_methods;
    Attempts m_attempts;
};

bool isOpenSshKeyEncrypted(const QByteArray &contents)
{
    static const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const QByteArray end = "-----END OPENSSH PRIVATE KEY-----";
    const qsizetype from = contents.indexOf(begin) + begin.size();
    const qsizetype to = contents.indexOf(end, from);
    if (to < 0)
        return false;
    const QByteArray blob = QByteArray::fromBase64(contents.mid(from, to - from).simplified().replace(' ', ""));
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!blob.startsWith(magic) || blob.size() < magic.size() + 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(blob.constData() + magic.size());
    const QByteArray cipher = blob.mid(magic.size() + 4, qsizetype(length));
    return cipher != "none";
}

} // namespace

bool keyNeedsPassphrase(const QByteArray &contents)
{
    if (contents.contains("-----BEGIN OPENSSH PRIVATE KEY-----"))
        return isOpenSshKeyEncrypted(contents);
    return contents.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || contents.contains("Proc-Type: 4,ENCRYPTED");
}

void logIn(ssh_session session, const LoginMethods &methods)
{
    Login(session, methods).run();
}

} // namespace tesmor::sftp
