#!/usr/bin/env bash
# Two OpenSSH servers on 127.0.0.1 serving SFTP only, for a throwaway system user with a password:
# - the main one (password authentication) with a host key made for this run;
# - the other one with a host key of its own, offering only keyboard-interactive authentication
#   through PAM, so tests can present a changed host key and the keyboard-interactive login.
# Exports TESMOR_SSHD_PORT, _USER, _PASS, _ROOT (a fresh folder the user owns), _HOST_KEY (the
# main server's public key line), _FINGERPRINT (its SHA256:... fingerprint), _OTHER_PORT and
# _OTHER_FINGERPRINT.
source "$(dirname "$0")/lib.sh"

user=tesmor-sftp
# No shell: the servers force internal-sftp, and nothing else may log in as this user.
peer_system_user "$user" /usr/sbin/nologin

mkdir -p -m 0755 /run/sshd

# start_sshd NAME AUTH_LINES...: writes a config, starts the server and waits until it listens.
start_sshd() {
    local name=$1; shift
    local dir="$peer_dir/$name" port
    mkdir -p "$dir"
    ssh-keygen -q -t ed25519 -N '' -C "tesmor-$name" -f "$dir/hostkey"
    port=$(peer_free_port)
    {
        echo "Port $port"
        echo "ListenAddress 127.0.0.1"
        echo "HostKey $dir/hostkey"
        echo "PidFile none"
        echo "AuthorizedKeysFile none"
        echo "PubkeyAuthentication no"
        echo "PermitRootLogin no"
        echo "AllowUsers $user"
        echo "Subsystem sftp internal-sftp"
        echo "ForceCommand internal-sftp"
        printf '%s\n' "$@"
    } > "$dir/sshd_config"
    /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>"$dir/log" &
    peer_track $!
    peer_wait_for 30 grep -q 'Server listening' "$dir/log"
    echo "$port" > "$dir/port"
}

start_sshd main "PasswordAuthentication yes" "KbdInteractiveAuthentication no" "UsePAM no"
start_sshd other "PasswordAuthentication no" "KbdInteractiveAuthentication yes" "UsePAM yes"

fingerprint() { ssh-keygen -l -E sha256 -f "$1" | awk '{print $2}'; }

peer_export TESMOR_SSHD_PORT "$(cat "$peer_dir/main/port")"
peer_export TESMOR_SSHD_USER "$user"
peer_export TESMOR_SSHD_PASS "$peer_user_password"
peer_export TESMOR_SSHD_ROOT "$peer_user_root"
peer_export TESMOR_SSHD_HOST_KEY "$(cut -d' ' -f1,2 "$peer_dir/main/hostkey.pub")"
peer_export TESMOR_SSHD_FINGERPRINT "$(fingerprint "$peer_dir/main/hostkey.pub")"
peer_export TESMOR_SSHD_OTHER_PORT "$(cat "$peer_dir/other/port")"
peer_export TESMOR_SSHD_OTHER_FINGERPRINT "$(fingerprint "$peer_dir/other/hostkey.pub")"
