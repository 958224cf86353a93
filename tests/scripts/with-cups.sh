#!/usr/bin/env bash
# Runs COMMAND beside a CUPS print server of its own: cupsd from Debian on a unix socket in a
# fresh folder (no port, nothing of the machine's own printing touched), with one PostScript
# printer, "QORV_Test", the default, whose device is a file (CUPS' own file device). Every job
# printed to it ends up, as the printer would receive it, in $QORV_TEST_PRINT_OUT; a program that
# prints through the system (Wine's spooler included, which talks to CUPS) finds the printer
# through $CUPS_SERVER. The server's log is printed when COMMAND fails.
#   tests/scripts/with-cups.sh COMMAND [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in /usr/sbin/cupsd /usr/sbin/lpadmin /usr/lib/cups/filter/pstops; do
  [ -x "$tool" ] || { echo "with-cups.sh: $tool missing: install cups-daemon, cups-client, cups-core-drivers" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/qorv-cups.XXXXXX")
chmod 755 "$dir"
mkdir -p "$dir"/{spool,tmp,cache,state,log,out}
chmod 777 "$dir/out" # the file device writes as the server's user (lp when it runs as root)
socket=$dir/cups.sock
cat > "$dir/cups-files.conf" <<EOF
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
ServerBin /usr/lib/cups
DataDir /usr/share/cups
FileDevice Yes
EOF
cat > "$dir/cupsd.conf" <<EOF
Listen $socket
LogLevel info
Browsing Off
WebInterface No
DefaultAuthType None
<Location />
Order allow,deny
Allow all
</Location>
<Policy default>
<Limit All>
Order deny,allow
</Limit>
</Policy>
EOF

/usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" &
cupsd=$!
stop() {
  kill "$cupsd" 2>/dev/null && wait "$cupsd" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
export CUPS_SERVER=$socket
for _ in $(seq 100); do
  [ -S "$socket" ] && lpstat -r >/dev/null 2>&1 && break
  kill -0 "$cupsd" 2>/dev/null || { echo "with-cups.sh: cupsd did not start:" >&2; cat "$dir/log/error_log" >&2; exit 1; }
  sleep 0.1
done
export QORV_TEST_PRINT_OUT=$dir/out/printed.ps
if ! lpadmin -p QORV_Test -E -v "file://$QORV_TEST_PRINT_OUT" -P "$here/qorv-test-printer.ppd" 2>"$dir/log/lpadmin" \
   || ! lpadmin -d QORV_Test; then
  echo "with-cups.sh: the test printer could not be added:" >&2
  cat "$dir/log/lpadmin" "$dir/log/error_log" >&2
  exit 1
fi

"$@"
status=$?
if [ $status -ne 0 ]; then
  echo "with-cups.sh: the print server's log:" >&2
  tail -n 40 "$dir/log/error_log" >&2
fi
exit $status
