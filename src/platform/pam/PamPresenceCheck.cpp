#include "platform/pam/PamPresenceCheck.h"

#include "platform/pam/Wipe.h"

#include <security/pam_appl.h>

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tesmor {

namespace {

using Outcome = PresenceCheck::Result::Outcome;

// What the conversation callback needs; lives on the stack of verify() for one check.
struct ConversationState {
    PresenceConversation &conversation;
    QString reason;
    QString problem;      // the previous attempt's failure, shown with the next question only
    bool answered = false; // the person answered a question during the current attempt
    bool cancelled = false;
};

// PAM frees the answer with free(): hand it a malloc'ed copy and wipe every copy of our own.
char *takeAnswer(QString &answer)
{
    QByteArray utf8 = answer.toUtf8();
    wipe(answer);
    auto *copy = static_cast<char *>(std::malloc(std::size_t(utf8.size()) + 1));
    if (copy)
        memcpy(copy, utf8.constData(), std::size_t(utf8.size()) + 1);
    wipe(utf8);
    return copy;
}

void dropReplies(pam_response *replies, int count)
{
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp) {
            explicit_bzero(replies[i].resp, strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Maps PAM's messages onto the conversation. Modules may pass no reply array at all when they
// only inform (pam_matrix does), so a missing one is fine until a question comes.
int converse(int count, const pam_message **messages, pam_response **responses, void *data)
{
    auto &state = *static_cast<ConversationState *>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto *replies = static_cast<pam_response *>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;

    for (int i = 0; i < count; ++i) {
        const pam_message &message = *messages[i];
        const QString text = QString::fromUtf8(message.msg ? message.msg : "");
        switch (message.msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON: {
            if (!responses || state.cancelled)
                break;
            std::optional<QString> answer = message.msg_style == PAM_PROMPT_ECHO_OFF
                ? state.conversation.askSecret(state.reason, text, state.problem)
                : state.conversation.askVisible(state.reason, text, state.problem);
            state.problem.clear();
            if (!answer) {
                state.cancelled = true;
                break;
            }
            state.answered = true;
            replies[i].resp = takeAnswer(*answer);
            if (!replies[i].resp) {
                dropReplies(replies, count);
                return PAM_BUF_ERR;
            }
            continue;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            state.conversation.tell(text);
            continue;
        default:
            break;
        }
        dropReplies(replies, count);
        return PAM_CONV_ERR;
    }

    if (responses)
        *responses = replies;
    else
        dropReplies(replies, count);
    return PAM_SUCCESS;
}

std::optional<QByteArray> currentUserName()
{
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? std::size_t(bufferSize) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return QByteArray(found->pw_name);
}

QString describe(pam_handle_t *handle, int status)
{
    return QString::fromUtf8(pam_strerror(handle, status));
}

// Asks until the stack accepts, the person cancels, or the attempts run out. Only a rejected
// answer is worth another try: a stack that refuses without asking would refuse again.
PresenceCheck::Result authenticate(pam_handle_t *handle, ConversationState &state, int &status)
{
    for (int attempt = 1;; ++attempt) {
        state.answered = false;
        status = pam_authenticate(handle, 0);
        if (state.cancelled)
            return {Outcome::cancelled, {}};
        if (status == PAM_SUCCESS) {
            status = pam_acct_mgmt(handle, 0);
            if (status == PAM_SUCCESS)
                return {Outcome::verified, {}};
            return {Outcome::failed, describe(handle, status)};
        }
        const QString message = describe(handle, status);
        if (status != PAM_AUTH_ERR || !state.answered || attempt == PamPresenceCheck::maxAttempts)
            return {Outcome::failed, message};
        state.problem = message;
    }
}

} // namespace

PamPresenceCheck::PamPresenceCheck(PresenceConversation &conversation, QString serviceName)
    : m_conversation(conversation), m_serviceName(std::move(serviceName))
{
}

PresenceCheck::Result PamPresenceCheck::verify(const QString &reason)
{
    if (!m_conversation.canAsk())
        return {Result::Outcome::unavailable, {}};
    const std::optional<QByteArray> user = currentUserName();
    if (!user)
        return {Result::Outcome::unavailable, QStringLiteral("The current user has no account entry")};

    ConversationState state{m_conversation, reason, {}};
    const pam_conv conversation{converse, &state};
    pam_handle_t *handle = nullptr;
    int status = pam_start(m_serviceName.toUtf8().constData(), user->constData(), &conversation, &handle);
    Result result;
    if (status != PAM_SUCCESS)
        result = {Result::Outcome::unavailable, describe(handle, status)};
    else
        result = authenticate(handle, state, status);
    if (handle)
        pam_end(handle, status);
    m_conversation.finish();
    return result;
}

} // namespace tesmor
