#!/usr/bin/env bash
# Four OpenSSH servers on 127.0.0.1 serving SFTP only, for a throwaway system user with a password:
# - the main one (password authentication) with a host key made for this run;
# - the other one with a host key of its own, offering only keyboard-interactive authentication
#   through PAM, so tests can present a changed host key and the keyboard-interactive login;
# - the keys one, which takes public keys only (an ed25519 key in OpenSSH's format and an RSA key
#   in PEM format encrypted with a passphrase, both made for this run) and logs every login step;
# - the jump one, which takes the same keys and forwards connections (direct-tcpip), logging each.
# Exports TESMOR_SSHD_PORT, _USER, _PASS, _ROOT (a fresh folder the user owns), _HOST_KEY (the
# main server's public key line), _FINGERPRINT (its SHA256:... fingerprint), _OTHER_PORT and
# _OTHER_FINGERPRINT; _KEYS_PORT, _KEYS_HOST_KEY, _KEYS_FINGERPRINT, _KEYS_LOG, _KEY_ED25519, _KEY_RSA (the private
# key files), _KEY_RSA_PASSPHRASE; _JUMP_PORT, _JUMP_HOST_KEY, _JUMP_LOG.
source "$(dirname "$0")/lib.sh"

user=tesmor-sftp
# No shell: the servers force internal-sftp, and nothing else may log in as this user.
peer_system_user "$user" /usr/sbin/nologin

mkdir -p -m 0755 /run/sshd

# Keys for the key-only servers. sshd reads authorized_keys as the user, so the file lives in a
# folder the user can reach (the run's folders in the user's home are removed on a later day).
keys="$peer_dir/identities"
mkdir -p "$keys"
ssh-keygen -q -t ed25519 -N '' -C tesmor-test-ed25519 -f "$keys/id_ed25519"
rsa_passphrase="correct horse $(head -c 6 /dev/urandom | base64)"
ssh-keygen -q -t rsa -b 2048 -m PEM -N "$rsa_passphrase" -C tesmor-test-rsa -f "$keys/id_rsa"
authorized=$(mktemp -d "/var/lib/$user/run.XXXXXX")
chmod 0755 "$authorized"
cat "$keys/id_ed25519.pub" "$keys/id_rsa.pub" > "$authorized/authorized_keys"
chmod 0644 "$authorized/authorized_keys"

# start_sshd NAME AUTH_LINES...: writes a config, starts the server and waits until it listens.
# sshd takes the first value of an option, so the given lines come before the defaults.
start_sshd() {
    local name=$1; shift
    local dir="$peer_dir/$name" port
    mkdir -p "$dir"
    ssh-keygen -q -t ed25519 -N '' -C "tesmor-$name" -f "$dir/hostkey"
    port=$(peer_free_port)
    {
        printf '%s\n' "$@"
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
    } > "$dir/sshd_config"
    /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>"$dir/log" &
    peer_track $!
    peer_wait_for 30 grep -q 'Server listening' "$dir/log"
    echo "$port" > "$dir/port"
}

start_sshd main "PasswordAuthentication yes" "KbdInteractiveAuthentication no" "UsePAM no"
start_sshd other "PasswordAuthentication no" "KbdInteractiveAuthentication yes" "UsePAM yes"
key_only=("PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" "PubkeyAuthentication yes"
          "AuthorizedKeysFile $authorized/authorized_keys" "StrictModes no")
start_sshd keys "${key_only[@]}" "LogLevel VERBOSE" "AllowTcpForwarding no"
start_sshd jump "${key_only[@]}" "LogLevel DEBUG1" "AllowTcpForwarding yes"

fingerprint() { ssh-keygen -l -E sha256 -f "$1" | awk '{print $2}'; }

peer_export TESMOR_SSHD_PORT "$(cat "$peer_dir/main/port")"
peer_export TESMOR_SSHD_USER "$user"
peer_export TESMOR_SSHD_PASS "$peer_user_password"
peer_export TESMOR_SSHD_ROOT "$peer_user_root"
peer_export TESMOR_SSHD_HOST_KEY "$(cut -d' ' -f1,2 "$peer_dir/main/hostkey.pub")"
peer_export TESMOR_SSHD_FINGERPRINT "$(fingerprint "$peer_dir/main/hostkey.pub")"
peer_export TESMOR_SSHD_OTHER_PORT "$(cat "$peer_dir/other/port")"
peer_export TESMOR_SSHD_OTHER_FINGERPRINT "$(fingerprint "$peer_dir/other/hostkey.pub")"
peer_export TESMOR_SSHD_KEYS_PORT "$(cat "$peer_dir/keys/port")"
peer_export TESMOR_SSHD_KEYS_HOST_KEY "$(cut -d' ' -f1,2 "$peer_dir/keys/hostkey.pub")"
peer_export TESMOR_SSHD_KEYS_FINGERPRINT "$(fingerprint "$peer_dir/keys/hostkey.pub")"
peer_export TESMOR_SSHD_KEYS_LOG "$peer_dir/keys/log"
peer_export TESMOR_SSHD_KEY_ED25519 "$keys/id_ed25519"
peer_export TESMOR_SSHD_KEY_RSA "$keys/id_rsa"
peer_export TESMOR_SSHD_KEY_RSA_PASSPHRASE "$rsa_passphrase"
peer_export TESMOR_SSHD_JUMP_PORT "$(cat "$peer_dir/jump/port")"
peer_export TESMOR_SSHD_JUMP_HOST_KEY "$(cut -d' ' -f1,2 "$peer_dir/jump/hostkey.pub")"
peer_export TESMOR_SSHD_JUMP_LOG "$peer_dir/jump/log"
