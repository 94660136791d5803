#!/usr/bin/env bash
# Builds the Debian package of a build tree (cpack -G DEB) and checks what a fresh machine needs
# of it: every library that its programs and libraries link, other than its own, comes from a
# Debian package named in Depends; the settings are configuration files under /etc/loomwire,
# the plug-in's readable by its owner only, and none is left beside the programs.
#
#   deb-package-test.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail

build=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }
# contains WORD LIST...: whether WORD is one of LIST (no pipe into grep -q, whose early exit
# would fail the pipeline under pipefail).
contains() {
  local word=$1 item
  shift
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}
step() { echo "== $*"; }

step "cpack -G DEB"
if ! (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out") \
     >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
fi
# CPack only warns when dpkg-shlibdeps is missing, and then writes no Depends at all.
if grep -iE "dpkg-shlibdeps|not available" "$scratch/cpack.log"; then
  fail "cpack could not work out the dependencies (see above)"
fi
# The shlibs file is made from the SONAMEs; a shared object without one gets a warning.
if grep -i "soname" "$scratch/cpack.log"; then
  fail "cpack warned about a shared object's SONAME (see above)"
fi
debs=("$scratch"/out/loomwire_*.deb)
[ -f "${debs[0]}" ] || fail "no loomwire_*.deb in $scratch/out"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[ -n "$depends" ] || fail "the package has no Depends"
mapfile -t depended < <(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g' | grep .)

root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"

step "every library linked comes from a package in Depends"
mapfile -t own < <(find "$root" -name '*.so*' -printf '%f\n')
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue  # ELF
  checked=$((checked + 1))
  for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    contains "$needed" "${own[@]}" && continue
    owners=$(dpkg -S "*/$needed" 2>/dev/null) ||
      fail "${file#"$root"} links $needed, which no Debian package installed here ships"
    # Each line is "pkg1[:arch], pkg2[:arch]: path"; a name can be shipped for several
    # architectures (libc6 beside libc6-i386), so one named owner is enough.
    named=""
    while IFS= read -r line; do
      for owner in $(printf '%s\n' "${line%%: *}" | tr ',' ' '); do
        contains "${owner%%:*}" "${depended[@]}" && named=${owner%%:*}
      done
    done <<< "$owners"
    [ -n "$named" ] ||
      fail "${file#"$root"} links $needed from $(printf '%s' "$owners" | tr '\n' ';'), which Depends does not name"
  done
done < <(find "$root" -type f -print0)
[ "$checked" -gt 0 ] || fail "no program or library in the package"
echo "$checked programs and libraries checked"

step "the settings are configuration files in /etc/loomwire"
for name in fetchdemo.settings postdemo.settings wschat.settings webcheckout.settings; do
  [ -f "$root/etc/loomwire/$name" ] || fail "no /etc/loomwire/$name in the package"
  grep -qxF "/etc/loomwire/$name" "$scratch/control/conffiles" ||
    fail "/etc/loomwire/$name is not in conffiles"
done
[ "$(stat -c %a "$root/etc/loomwire/webcheckout.settings")" = 600 ] ||
  fail "webcheckout.settings (it holds the gateway's credentials) is readable by others"
if find "$root/usr" -name '*.settings' | grep .; then fail "settings left under /usr"; fi
step "lwhttpd's service, socket, default configuration and logrotate file"
for file in lib/systemd/system/lwhttpd.service lib/systemd/system/lwhttpd.socket etc/loomwire/lwhttpd.conf \
            etc/logrotate.d/lwhttpd; do
  [ -f "$root/usr/$file" ] || [ -f "$root/$file" ] || fail "no /$file in the package"
done
for name in /etc/loomwire/lwhttpd.conf /etc/logrotate.d/lwhttpd; do
  grep -qxF "$name" "$scratch/control/conffiles" || fail "$name is not in conffiles"
done
unit=$root/usr/lib/systemd/system/lwhttpd.service
for setting in Type=notify 'ExecReload=/bin/kill -HUP $MAINPID' DynamicUser=yes ProtectSystem=strict \
               NoNewPrivileges=yes 'ExecStart=/usr/bin/lwhttpd --config /etc/loomwire/lwhttpd.conf'; do
  grep -qxF "$setting" "$unit" || fail "lwhttpd.service lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
  # The units' syntax and settings, with ExecStart pointing at the unpacked program (the host
  # has no /usr/bin/lwhttpd).
  mkdir -p "$scratch/units"
  sed "s|/usr/bin/lwhttpd|$root/usr/bin/lwhttpd|" "$unit" >"$scratch/units/lwhttpd.service"
  cp "$root/usr/lib/systemd/system/lwhttpd.socket" "$scratch/units/"
  systemd-analyze verify "$scratch/units/lwhttpd.service" "$scratch/units/lwhttpd.socket" \
    >"$scratch/verify.log" 2>&1 || { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify refuses the units"; }
  if [ -s "$scratch/verify.log" ]; then cat "$scratch/verify.log" >&2; fail "systemd-analyze verify warns"; fi
fi
if command -v logrotate >/dev/null; then
  logrotate --debug --state "$scratch/logrotate.state" "$root/etc/logrotate.d/lwhttpd" \
    >"$scratch/logrotate.log" 2>&1 || { cat "$scratch/logrotate.log" >&2; fail "logrotate refuses the file"; }
  grep -q "postrotate" "$root/etc/logrotate.d/lwhttpd" || fail "the logrotate file sends no signal"
fi
# The packaged configuration is one the packaged program accepts.
"$root/usr/bin/lwhttpd" --config "$root/etc/loomwire/lwhttpd.conf" --help >/dev/null ||
  fail "lwhttpd refuses its own default configuration"
echo "deb package test passed"
