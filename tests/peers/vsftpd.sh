#!/usr/bin/env bash
# vsftpd on 127.0.0.1: a LIST-only FTP server (no MLSD) for a throwaway system user with a
# password, chrooted into a fresh folder the user owns.
# Exports TESMOR_VSFTPD_PORT, _USER, _PASS and _ROOT (the folder the server shows as "/").
source "$(dirname "$0")/lib.sh"

user=tesmor-ftp
# vsftpd's PAM stack wants a shell listed in /etc/shells.
peer_system_user "$user" /bin/rbash
password=$peer_user_password
root=$peer_user_root
chmod 0755 "$root"

mkdir -p /var/run/vsftpd/empty
port=$(peer_free_port)
# seccomp_sandbox=NO: with the sandbox, logins work here but every data transfer dies.
cat > "$peer_dir/vsftpd.conf" <<CONF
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
CONF
# Only the test user may log in to this server.
echo "$user" > "$peer_dir/userlist"

/usr/sbin/vsftpd "$peer_dir/vsftpd.conf" >"$peer_dir/log" 2>&1 &
peer_track $!
peer_wait_for 30 peer_port_open "$port"

peer_export TESMOR_VSFTPD_PORT "$port"
peer_export TESMOR_VSFTPD_USER "$user"
peer_export TESMOR_VSFTPD_PASS "$password"
peer_export TESMOR_VSFTPD_ROOT "$root"
