/*
 * Moves file contents over an open SFTP file with many requests outstanding at once, up to
 * pipeline.depth of pipeline.chunkSize bytes each. readWholeFile drives libssh's asynchronous read
 * calls and writes the answers to the sink in offset order. writeWholeFile builds write packets
 * itself, sends them straight over the SFTP channel and reads the status answers back. Both call
 * watchdog.progress on each answer and report byte totals through moved. On a failure they stop
 * sending but still collect every answer owed before rethrowing, keeping the channel in step for
 * later requests.
 */
#include "storage/clients/sftp/Transfers.h"

#include "storage/clients/sftp/LibsshHandles.h"

#include <QHash>
#include <QtEndian>

#include <deque>
#include <exception>

namespace tesmor::sftp {
namespace {

// Protocol numbers of SFTP version 3.
constexpr quint8 fxpWrite = 6;
constexpr quint8 fxpStatus = 101;
// OpenSSH's own limit on one SFTP message; a longer length field means the stream is out of step.
constexpr quint32 maxAnswerLength = 256 * 1024;

// Collects and drops the answer to request id. A refusal from the server is tolerated; any other
// error throws.
void discardAnswer(sftp_file file, QByteArray &buffer, uint32_t id)
{
    sftp_seek64(file, 0); // clears the end-of-file mark, which would make libssh skip the answer
    if (sftp_async_read(file, buffer.data(), buffer.size(), id) < 0
        && ssh_get_error_code(file->sftp->session) != SSH_REQUEST_DENIED)
        throwSessionError(file->sftp->session);
}

void readExactly(ssh_channel channel, char *data, quint32 length, const Pipeline &pipeline)
{
    while (length > 0) {
        // Reads the channel's normal stream, not stderr, waiting at most answerTimeout per call;
        // after a partial read the loop continues where it stopped.
        const int got = ssh_channel_read_timeout(channel, data, length, 0, int(pipeline.answerTimeout.count()));
        if (got < 0)
            breakLink(ssh_channel_get_session(channel), lastError(ssh_channel_get_session(channel)));
        // Zero bytes means the wait ran out or the server sent EOF, and the message says which.
        if (got == 0)
            breakLink(ssh_channel_get_session(channel), ssh_channel_is_eof(channel)
                                                            ? QStringLiteral("The server closed the SFTP channel")
                                                            : noAnswerFor(pipeline.answerTimeout));
        data += got;
        length -= quint32(got);
    }
}

void writeAll(ssh_channel channel, const char *data, quint32 length, const Pipeline &pipeline)
{
    while (length > 0) {
        const int sent = ssh_channel_write(channel, data, length);
        if (sent < 0)
            breakLink(ssh_channel_get_session(channel), lastError(ssh_channel_get_session(channel)));
        if (sent == 0) // the server's window stayed shut for the whole time-out
            breakLink(ssh_channel_get_session(channel), noAnswerFor(pipeline.answerTimeout));
        data += sent;
        length -= quint32(sent);
    }
}

struct Status {
    quint32 id = 0;
    quint32 code = 0;
    QString message;
};

Status readStatus(ssh_channel channel, const Pipeline &pipeline)
{
    char lengthField[4];
    readExactly(channel, lengthField, sizeof lengthField, pipeline);
    const quint32 length = qFromBigEndian<quint32>(lengthField);
    // The body must hold type, id and code, 1+4+4 = 9 bytes. A length above maxAnswerLength means
    // the framing is lost.
    if (length < 9 || length > maxAnswerLength)
        breakLink(ssh_channel_get_session(channel), QStringLiteral("The server sent a malformed SFTP answer"));
    QByteArray body(length, Qt::Uninitialized);
    readExactly(channel, body.data(), length, pipeline);
    // Writes are answered only by status messages, so any other type ends the link.
    if (quint8(body[0]) != fxpStatus)
        breakLink(ssh_channel_get_session(channel),
                  QStringLiteral("The server answered a write with SFTP message %1").arg(quint8(body[0])));
    Status status;
    status.id = qFromBigEndian<quint32>(body.constData() + 1);
    status.code = qFromBigEndian<quint32>(body.constData() + 5);
    // The message string starts with its own 4-byte length at offset 9 and is read only if it fits
    // in the body: a length of 13 with textLength 0 gives an empty message.
    if (length >= 13) {
        const quint32 textLength = qFromBigEndian<quint32>(body.constData() + 9);
        if (textLength <= length - 13)
            status.message = QString::fromUtf8(body.constData() + 13, textLength);
    }
    return status;
}

} // namespace

void readWholeFile(sftp_file file, QIODevice &sink, const Pipeline &pipeline, Watchdog &watchdog,
                   const BytesMoved &moved, quint64 start)
{
    ssh_session session = file->sftp->session;
    QByteArray buffer(pipeline.chunkSize, Qt::Uninitialized);
    std::deque<uint32_t> inFlight; // request ids, in offset order
    quint64 nextOffset = start;
    quint64 delivered = 0;
    bool atEnd = false;
    std::exception_ptr failure;

    // Collects every outstanding answer, so none is left queued for a later request.
    auto discardInFlight = [&] {
        for (; !inFlight.empty(); inFlight.pop_front())
            discardAnswer(file, buffer, inFlight.front());
    };

    while (true) {
        while (!atEnd && !failure && inFlight.size() < size_t(pipeline.depth)) {
            // libssh moves the file offset by guesses; each request says exactly where it starts.
            sftp_seek64(file, nextOffset);
            const int id = sftp_async_read_begin(file, pipeline.chunkSize);
            if (id < 0)
                throwSessionError(session);
            inFlight.push_back(uint32_t(id));
            // Assumes a full answer for each request; the short-answer branch below corrects
            // nextOffset when one comes back shorter.
            nextOffset += pipeline.chunkSize;
        }
        if (inFlight.empty())
            break;
        const uint32_t id = inFlight.front();
        inFlight.pop_front();
        // Answers are taken oldest first, so data reaches the sink in file order.
        const int got = sftp_async_read(file, buffer.data(), pipeline.chunkSize, id);
        watchdog.progress();
        if (got < 0) {
            if (ssh_get_error_code(session) != SSH_REQUEST_DENIED)
                throwSessionError(session);
            // The refusal is kept, not thrown, until the outstanding answers are drained.
            failure = std::make_exception_ptr(StorageError(lastError(session)));
            discardInFlight();
        } else if (got == 0) {
            atEnd = true;
            discardInFlight(); // every later request lies past the end too
        } else if (sink.write(buffer.constData(), got) != got) {
            failure = std::make_exception_ptr(
                StorageError(QStringLiteral("Cannot write the local file: %1").arg(sink.errorString())));
            discardInFlight();
        } else {
            delivered += quint64(got);
            try {
                // moved gets the bytes delivered since start, not the file offset. It may throw to
                // stop the transfer; continue then goes back to draining and sends no new
                // requests.
                moved(qint64(delivered));
            } catch (...) {
                failure = std::current_exception();
                discardInFlight();
                continue;
            }
            // Example: with chunks of 65536 from start 0, a first answer of 40000 bytes drops the
            // 31 other requests, and reading restarts at offset 40000.
            if (quint32(got) < pipeline.chunkSize) {
                // A short answer: later answers would leave a gap. Ask again from where it ended.
                discardInFlight();
                nextOffset = start + delivered;
            }
        }
    }
    // Rethrown only after every request has been answered.
    if (failure)
        std::rethrow_exception(failure);
}

void writeWholeFile(sftp_file file, QIODevice &source, const Pipeline &pipeline, Watchdog &watchdog,
                    const BytesMoved &moved, quint64 start)
{
    sftp_session sftp = file->sftp;
    const quint32 handleLength = quint32(ssh_string_len(file->handle));
    // uint32 length, byte type, uint32 id, string handle, uint64 offset, uint32 data length
    const quint32 headerLength = 4 + 1 + 4 + 4 + handleLength + 8 + 4;
    // One buffer serves every request: the fixed fields are filled once, and each chunk is read
    // straight into the data area after the header.
    QByteArray packet(headerLength + pipeline.chunkSize, Qt::Uninitialized);
    char *header = packet.data();
    // Layout with h = handleLength: length at 0, type at 4, id at 5, handle length at 9, handle at
    // 13, offset at 13+h, data length at 21+h, and data at 25+h, which equals headerLength.
    header[4] = char(fxpWrite);
    qToBigEndian<quint32>(handleLength, header + 9);
    memcpy(header + 13, ssh_string_data(file->handle), handleLength);

    QHash<quint32, quint32> inFlight; // request id -> bytes it carries
    quint64 offset = start;
    qint64 acknowledged = 0;
    bool sourceDone = false;
    std::exception_ptr failure;
    while (true) {
        while (!sourceDone && !failure && inFlight.size() < pipeline.depth) {
            // A short read from the source is fine, since each request carries its own offset.
            const qint64 got = source.read(header + headerLength, pipeline.chunkSize);
            if (got < 0) {
                failure = std::make_exception_ptr(
                    StorageError(QStringLiteral("Cannot read the local file: %1").arg(source.errorString())));
                break;
            }
            if (got == 0) {
                sourceDone = true;
                break;
            }
            // libssh's own requests take their ids from the same counter, so ids never repeat.
            const quint32 id = ++sftp->id_counter;
            // The length field counts everything after itself. With a 4-byte handle headerLength
            // is 29, so a full 65536-byte chunk gives 29-4+65536 = 65561.
            qToBigEndian<quint32>(headerLength - 4 + quint32(got), header);
            qToBigEndian<quint32>(id, header + 5);
            qToBigEndian<quint64>(offset, header + 13 + handleLength);
            qToBigEndian<quint32>(quint32(got), header + 21 + handleLength);
            // The whole packet is sent before the buffer is refilled with the next chunk.
            writeAll(sftp->channel, packet.constData(), headerLength + quint32(got), pipeline);
            inFlight.insert(id, quint32(got));
            offset += quint64(got);
        }
        if (inFlight.isEmpty())
            break;
        // Answers may arrive in any order, so each is matched to its request by id.
        const Status status = readStatus(sftp->channel, pipeline);
        watchdog.progress();
        const auto request = inFlight.constFind(status.id);
        if (request == inFlight.cend())
            breakLink(sftp->session, QStringLiteral("The server answered a write that was never sent"));
        // acknowledged sums confirmed bytes in whatever order they arrive, so it is a count, not
        // necessarily a contiguous prefix of the file.
        acknowledged += request.value();
        inFlight.erase(request);
        // After a failure, answers are only collected to empty inFlight and are not reported.
        if (failure)
            continue;
        // A server error status stops new writes and carries the server's message into the error.
        if (status.code != SSH_FX_OK) {
            failure = std::make_exception_ptr(StorageError(QStringLiteral("SFTP server: %1").arg(status.message)));
            continue;
        }
        try {
            moved(acknowledged);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tesmor::sftp
