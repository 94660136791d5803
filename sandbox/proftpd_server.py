#!/usr/bin/python3
"""ProFTPD 1.3.8 with mod_tls on loopback for the FTP client's tests: configured here in a
temporary folder, on a free port, in the foreground, with anonymous logins that may write, and
explicit FTPS held to TLS 1.2 with every data connection protected. mod_tls then demands, by
default, that each data connection resume the control connection's TLS session.

    sandbox/proftpd_server.py --root DIR [--cert-dir DIR] [--ready-file FILE]

ProFTPD conflicts with vsftpd as a Debian package, so it is not installed: ./dev unpacks
Debian's packages (proftpd-core, proftpd-mod-crypto and the libraries they need) into --root
(build/proftpd/root), and the server runs from there with LD_LIBRARY_PATH. It must run as root
(it changes to the "ftp" user for anonymous sessions).

--ready-file gets {"port", "root", "ca_file", "pid"} once ProFTPD accepts connections (written
to a temporary file and renamed); "root" is the anonymous login's folder. SIGTERM stops ProFTPD
and removes the folder.
"""

import argparse
import os
import pwd
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402  (beside this file)
import ftpd  # noqa: E402

CONFIG = """\
ServerName "loomwire test"
ServerType standalone
DefaultServer on
Port {port}
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
User nobody
Group nogroup
Umask 022
MaxInstances 30
PidFile {base}/proftpd.pid
ScoreboardFile {base}/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
RequireValidShell off
TransferLog none
SystemLog {base}/proftpd.log
ModulePath {modules}
LoadModule mod_tls.c
<IfModule mod_tls.c>
  TLSEngine on
  TLSLog {base}/tls.log
  TLSProtocol TLSv1.2
  TLSECCertificateFile {cert}
  TLSECCertificateKeyFile {key}
  TLSVerifyClient off
  TLSRequired on
</IfModule>
<Anonymous {anon}>
  User ftp
  Group nogroup
  UserAlias anonymous ftp
  RequireValidShell off
  <Limit WRITE>
    AllowAll
  </Limit>
</Anonymous>
"""


def start(binary, base, port, modules, anon, server_certs, env):
    config = os.path.join(base, "proftpd.conf")
    with open(config, "w", encoding="ascii") as f:
        f.write(CONFIG.format(port=port, base=base, anon=anon, modules=modules,
                              cert=server_certs.server_cert, key=server_certs.server_key))
    with open(os.path.join(base, "stderr.log"), "ab") as log:
        return subprocess.Popen([binary, "-n", "-c", config], stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, env=env)


def show_errors(base, started):
    log = os.path.join(base, "stderr.log")
    if not started and os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            sys.stderr.write(f.read()[-2000:])


def main(argv=None):
    parser = argparse.ArgumentParser(description="ProFTPD with TLS 1.2 on loopback for the tests.")
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert-dir", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "run", "certs"))
    parser.add_argument("--ready-file")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    binary = os.path.join(root, "usr/sbin/proftpd")

    def prepare(base):
        server_certs = certs.ensure(args.cert_dir)
        os.chmod(base, 0o755)
        anon = os.path.join(base, "anon")
        os.makedirs(anon, mode=0o755)
        ftp_user = pwd.getpwnam("ftp")
        os.chown(anon, ftp_user.pw_uid, ftp_user.pw_gid)
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, "usr/lib/x86_64-linux-gnu"))
        modules = os.path.join(root, "usr/lib/proftpd")
        return (lambda port: start(binary, base, port, modules, anon, server_certs, env),
                lambda port: {"port": port, "root": anon, "ca_file": server_certs.ca_file})

    return ftpd.serve("proftpd_server.py", binary, "is not there (./dev unpacks it)",
                      args.ready_file, prepare, show_errors)


if __name__ == "__main__":
    sys.exit(main())
