#pragma once

#include "storage/StorageClient.h"

#include <libssh/libssh.h>

#include <QString>

namespace tesmor::sftp {

// Where host keys are looked up.
struct KnownHostsFiles {
    QString own;  // Tesmor's file (OpenSSH format, 0600): first contacts are recorded here;
                  // empty: libssh's default file is read, and a first contact fails
    QString user; // the user's ~/.ssh/known_hosts: read, never written
};

// Who is asked about, and told of, a host found in neither file.
struct FirstContact {
    QString host;             // as known_hosts names it: "host" or "[host]:port"
    HostKeyApproval approve;  // empty: trusted without a question
    HostKeyRecorded recorded; // may be empty
};

// Trust on first use, for a session whose key exchange is done and which has sent nothing else:
// a key found in either file is trusted; a host found in neither is, once `firstContact` approves,
// recorded in `own` and trusted (refused: a StorageError, nothing recorded); a host recorded with
// another key throws a StorageError naming the host and the new key's SHA-256 fingerprint.
// `hostLabel` names the host in messages.
void checkHostKey(ssh_session session, const KnownHostsFiles &files, const QString &hostLabel,
                  const FirstContact &firstContact);

} // namespace tesmor::sftp
