#!/usr/bin/python3
"""Debian's vsftpd on loopback for the FTP client's tests: configured here in a temporary folder,
on a free port, in the foreground, with anonymous logins that may write in the folder "pub".

    sandbox/vsftpd_server.py [--tls] [--require-protected-data] [--cert-dir DIR]
                             [--ready-file FILE]

--tls offers explicit FTPS (AUTH TLS) with the sandbox CA's certificate and demands that every
protected data connection resume the control connection's TLS session (require_ssl_reuse), as
many servers do; the data channel may stay in the clear (PROT C) unless
--require-protected-data is given. vsftpd must run as root (it changes to the "ftp" user for
anonymous sessions).

--ready-file gets {"port", "root", "upload_dir", "ca_file", "pid"} once vsftpd accepts
connections (written to a temporary file and renamed). SIGTERM stops vsftpd and removes the
folder.
"""

import argparse
import os
import pwd
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402  (beside this file)
import ftpd  # noqa: E402

VSFTPD = "/usr/sbin/vsftpd"

BASE_CONFIG = """\
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={port}
background=NO
run_as_launching_user=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir={empty}
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root={root}
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
connect_from_port_20=NO
port_enable=YES
pasv_enable=YES
dirmessage_enable=NO
xferlog_enable=NO
vsftpd_log_file={log}
log_ftp_protocol=YES
idle_session_timeout=120
data_connection_timeout=60
"""

TLS_CONFIG = """\
ssl_enable=YES
allow_anon_ssl=YES
rsa_cert_file={cert}
rsa_private_key_file={key}
force_anon_logins_ssl=NO
force_anon_data_ssl={force_data}
force_local_logins_ssl=NO
force_local_data_ssl={force_data}
require_ssl_reuse=YES
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=YES
# vsftpd's own default (DES-CBC3-SHA) is refused by OpenSSL 3, so without this only TLS 1.3
# (whose suites are chosen apart) could connect.
ssl_ciphers=HIGH
"""


def prepare_folder(base):
    """The anonymous root must not be writable by the ftp user (vsftpd refuses to chroot into
    it); its folder "pub" is, so the tests write there."""
    ftp_user = pwd.getpwnam("ftp")
    paths = {name: os.path.join(base, name) for name in ("root", "empty")}
    for path in paths.values():
        os.makedirs(path, mode=0o755)
    paths["upload"] = os.path.join(paths["root"], "pub")
    os.makedirs(paths["upload"], mode=0o755)
    os.chown(paths["upload"], ftp_user.pw_uid, ftp_user.pw_gid)
    os.chmod(base, 0o755)
    return paths


def write_config(base, paths, port, args, server_certs):
    config = BASE_CONFIG.format(port=port, empty=paths["empty"], root=paths["root"],
                                log=os.path.join(base, "vsftpd.log"))
    if args.tls:
        config += TLS_CONFIG.format(cert=server_certs.server_cert, key=server_certs.server_key,
                                    force_data="YES" if args.require_protected_data else "NO")
    path = os.path.join(base, "vsftpd.conf")
    with open(path, "w", encoding="ascii") as f:
        f.write(config)
    return path


def start(config):
    return subprocess.Popen([VSFTPD, config], stdin=subprocess.DEVNULL)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="vsftpd on loopback for the tests.")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--require-protected-data", action="store_true")
    parser.add_argument("--cert-dir", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "run", "certs"))
    parser.add_argument("--ready-file")
    return parser.parse_args(argv)


def show_log(base, _started):
    log = os.path.join(base, "vsftpd.log")
    if os.path.exists(log) and os.environ.get("LW_VSFTPD_SHOW_LOG"):
        with open(log, encoding="utf-8", errors="replace") as f:
            sys.stderr.write(f.read())


def main(argv=None):
    args = parse_args(argv)

    def prepare(base):
        server_certs = certs.ensure(args.cert_dir)
        paths = prepare_folder(base)
        return (lambda port: start(write_config(base, paths, port, args, server_certs)),
                lambda port: {"port": port, "root": paths["root"], "upload_dir": "pub",
                              "ca_file": server_certs.ca_file})

    return ftpd.serve("vsftpd_server.py", VSFTPD, "is not installed", args.ready_file, prepare,
                      show_log)


if __name__ == "__main__":
    sys.exit(main())
