"""Listening sockets of the sandbox's servers.

Binding an HTTP server without the reverse lookup of its address that the standard library
makes (bind_without_lookup).

Whether a process of ours is the one listening on a port. A server given a port that was free
a moment ago can find it taken by another test's server started at the same time: ours then
fails to bind and ends, but the other answers meanwhile, and a connection alone would pass for
ours. The listening socket's inode, among the process's own descriptors, tells them apart."""

import os
import socket
import socketserver

LISTEN = "0A"  # the state of a listening socket in /proc/net/tcp and tcp6


def bind_without_lookup(server):
    """HTTPServer.server_bind without its socket.getfqdn of the address: for an address that the
    hosts file does not name (::1 often is not) that asks a DNS server, and no start of the
    sandbox may send a query off the machine. An IPv6 socket takes IPv6 alone, so that 127.0.0.1
    and ::1 can be bound apart on one port."""
    if server.address_family == socket.AF_INET6:
        server.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    socketserver.TCPServer.server_bind(server)
    server.server_name, server.server_port = server.server_address[:2]


def listening_inodes(port):
    """Inodes of the sockets listening on the port, at any address, IPv4 or IPv6."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == LISTEN and int(local.rsplit(":", 1)[1], 16) == port:
                        inodes.add(inode)
        except OSError:
            continue
    return inodes


def listens_on(pid, port):
    """Whether process pid holds a socket listening on the port."""
    inodes = listening_inodes(port)
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if link.startswith("socket:[") and link[8:-1] in inodes:
                return True
    except OSError:
        return False
    return False
