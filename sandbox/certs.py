#!/usr/bin/python3
"""The sandbox CA and the certificate of the sandbox servers, made once per cert dir.

    sandbox/certs.py --cert-dir DIR      prints the CA file's path (not with --quiet)

DIR gets ca.pem + ca.key (the CA) and server.pem + server.key (a certificate for DNS localhost,
IP 127.0.0.1 and IP ::1 signed by the CA). Keys are mode 0600 and never leave DIR. Several
processes may ask for the same DIR at once (parallel tests): an exclusive lock on DIR/.lock
serialises them and the files appear by rename, server.pem last, so a reader that finds
server.pem finds a complete set.
"""

import argparse
import fcntl
import os
import secrets
import shutil
import subprocess
import sys
import tempfile

OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"
CA_DAYS = 3650
SERVER_DAYS = 825

# Our own openssl config, so the result does not depend on the machine's openssl.cnf.
OPENSSL_CONFIG = """\
[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = Loomwire sandbox
[v3_ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

FILES = ("ca.pem", "ca.key", "server.pem", "server.key")


class Paths:
    def __init__(self, cert_dir):
        self.cert_dir = os.path.abspath(cert_dir)
        self.ca_file = os.path.join(self.cert_dir, "ca.pem")
        self.ca_key = os.path.join(self.cert_dir, "ca.key")
        self.server_cert = os.path.join(self.cert_dir, "server.pem")
        self.server_key = os.path.join(self.cert_dir, "server.key")

    def complete(self):
        return all(os.path.exists(os.path.join(self.cert_dir, name)) for name in FILES)


def _openssl(*args):
    result = subprocess.run([OPENSSL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.strip()))


def _make_all(work):
    config = os.path.join(work, "openssl.cnf")
    with open(config, "w", encoding="ascii") as f:
        f.write(OPENSSL_CONFIG)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-noenc"]
    _openssl("req", "-x509", *ec, "-config", config, "-extensions", "v3_ca",
             "-subj", "/CN=Loomwire sandbox CA", "-days", str(CA_DAYS),
             "-keyout", os.path.join(work, "ca.key"), "-out", os.path.join(work, "ca.pem"))
    _openssl("req", "-new", *ec, "-config", config, "-subj", "/CN=localhost",
             "-keyout", os.path.join(work, "server.key"), "-out", os.path.join(work, "server.csr"))
    _openssl("x509", "-req", "-in", os.path.join(work, "server.csr"),
             "-CA", os.path.join(work, "ca.pem"), "-CAkey", os.path.join(work, "ca.key"),
             "-set_serial", "0x" + secrets.token_hex(16), "-days", str(SERVER_DAYS),
             "-extfile", config, "-extensions", "v3_server",
             "-out", os.path.join(work, "server.pem"))
    for key in ("ca.key", "server.key"):
        os.chmod(os.path.join(work, key), 0o600)


def ensure(cert_dir):
    """Makes the CA and the server certificate in cert_dir unless they are there; returns Paths."""
    paths = Paths(cert_dir)
    if paths.complete():
        return paths
    os.makedirs(paths.cert_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(paths.cert_dir, ".lock"), "w", encoding="ascii") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if paths.complete():  # made by another process while we waited for the lock
            return paths
        old_umask = os.umask(0o077)
        try:
            work = tempfile.mkdtemp(prefix=".new-", dir=paths.cert_dir)
            try:
                _make_all(work)
                for name in FILES[:-2] + ("server.key", "server.pem"):
                    os.replace(os.path.join(work, name), os.path.join(paths.cert_dir, name))
            finally:
                shutil.rmtree(work, ignore_errors=True)
        finally:
            os.umask(old_umask)
        for name in ("ca.pem", "server.pem"):
            os.chmod(os.path.join(paths.cert_dir, name), 0o644)
    return paths


def main():
    parser = argparse.ArgumentParser(description="Make the sandbox CA and server certificate.")
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--quiet", action="store_true", help="do not print the CA file's path")
    args = parser.parse_args()
    try:
        ca_file = ensure(args.cert_dir).ca_file
        if not args.quiet:
            print(ca_file)
    except (OSError, RuntimeError) as error:
        print("certs.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
