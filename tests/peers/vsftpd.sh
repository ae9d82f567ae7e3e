#!/usr/bin/env bash
# vsftpd on 127.0.0.1: a LIST-only FTP server (no MLSD) for a throwaway system user with a
# password, chrooted into a fresh folder the user owns.
# Exports TESMOR_VSFTPD_PORT, _USER, _PASS and _ROOT (the folder the server shows as "/").
# Three more servers over the same folder accept only TLS, for the login and every data
# connection, each data connection resuming the control connection's session:
#   TESMOR_VSFTPD_EXPLICIT_PORT  explicit TLS (AUTH TLS), the test CA's certificate
#   TESMOR_VSFTPD_IMPLICIT_PORT  implicit TLS, the test CA's certificate
#   TESMOR_VSFTPD_SELFSIGNED_PORT  explicit TLS, a self-signed certificate (TESMOR_VSFTPD_SELFSIGNED_CERT)
source "$(dirname "$0")/lib.sh"
source "$peers_root/testca.sh"

user=tesmor-ftp
# vsftpd's PAM stack wants a shell listed in /etc/shells.
peer_system_user "$user" /bin/rbash
password=$peer_user_password
root=$peer_user_root
chmod 0755 "$root"

mkdir -p /var/run/vsftpd/empty
# vsftpd_start NAME EXTRA-CONFIG-LINES: one server over the shared folder; prints its port.
vsftpd_start() {
    local name=$1 extra=$2 port
    port=$(peer_free_port)
    # seccomp_sandbox=NO: with the sandbox, logins work here but every data transfer dies.
    cat > "$peer_dir/$name.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$root
chroot_local_user=YES
allow_writeable_chroot=YES
userlist_enable=YES
userlist_deny=NO
userlist_file=$peer_dir/userlist
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
pam_service_name=vsftpd
utf8_filesystem=YES
xferlog_enable=NO
dirmessage_enable=NO
$extra
CONF
    /usr/sbin/vsftpd "$peer_dir/$name.conf" >"$peer_dir/$name.log" 2>&1 &
    peer_track $!
    peer_wait_for 30 peer_port_open "$port"
    echo "$port"
}

# Only the test user may log in to these servers.
echo "$user" > "$peer_dir/userlist"

port=$(vsftpd_start vsftpd "")

# TLS everywhere, and a data connection that does not resume the control's session is refused.
tls_only() {
    printf '%s\n' ssl_enable=YES force_local_logins_ssl=YES force_local_data_ssl=YES require_ssl_reuse=YES \
        "rsa_cert_file=$1" "rsa_private_key_file=$2"
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$peer_dir/selfsigned.key" -out "$peer_dir/selfsigned.pem" 2>/dev/null
explicit_port=$(vsftpd_start explicit "$(tls_only "$testca_dir/server.pem" "$testca_dir/server.key")")
implicit_port=$(vsftpd_start implicit "$(tls_only "$testca_dir/server.pem" "$testca_dir/server.key")
implicit_ssl=YES")
selfsigned_port=$(vsftpd_start selfsigned "$(tls_only "$peer_dir/selfsigned.pem" "$peer_dir/selfsigned.key")")

peer_export TESMOR_VSFTPD_PORT "$port"
peer_export TESMOR_VSFTPD_USER "$user"
peer_export TESMOR_VSFTPD_PASS "$password"
peer_export TESMOR_VSFTPD_ROOT "$root"
peer_export TESMOR_VSFTPD_EXPLICIT_PORT "$explicit_port"
peer_export TESMOR_VSFTPD_IMPLICIT_PORT "$implicit_port"
peer_export TESMOR_VSFTPD_SELFSIGNED_PORT "$selfsigned_port"
peer_export TESMOR_VSFTPD_SELFSIGNED_CERT "$peer_dir/selfsigned.pem"
