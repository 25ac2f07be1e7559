#!/usr/bin/env bash
# The tool's secrets as a new user hands them over: an encrypted table's
# password, and the login to a real `gavrix server` on 127.0.0.1 whose user
# has the hash `gavrix server --hash-password` prints and whose key is the
# site's own. Each secret works from its variable, from a file (the login
# password) and still as an option; a refused login says what to check.
# Usage: passwords_test.sh GAVRIX MAKE_TABLE WORK_DIR
set -euo pipefail
gavrix=$1 make_table=$2 work=$3
rm -rf "$work"
mkdir -p "$work/sales" "$work/local"
unset GAVRIX_LOGIN_PASSWORD GAVRIX_ENCRYPTION_PASSWORD GAVRIX_TABLE_PASSWORD
fail() { echo "$*"; [ -f "$work/server.log" ] && cat "$work/server.log"; exit 1; }

# Each row: name | exit status | output pattern (line ends read as blanks) |
# variables (';' between) | the command's arguments ('%' for a blank).
check() {
  local row name expected pattern variables words out rc
  for row in "$@"; do
    IFS='|' read -r name expected pattern variables words <<<"$row"
    local vars=() args=()
    IFS=';' read -r -a vars <<<"$variables"
    for w in $words; do args+=("${w//%/ }"); done
    rc=0
    out=$(env "${vars[@]}" "$gavrix" "${args[@]}" </dev/null 2>&1) || rc=$?
    [ "$rc" -eq "$expected" ] || fail "$name: exit $rc, expected $expected: $out"
    [[ $(tr '\n' ' ' <<<"$out") =~ $pattern ]] || fail "$name: '$out' does not match '$pattern'"
  done
}

"$make_table" "$work/local" locked --password "table pw" || fail "make_test_table"
check \
  "table password variable|0|^Table locked|GAVRIX_TABLE_PASSWORD=table pw|structure $work/local locked" \
  "table password option|0|^Table locked||structure $work/local locked --password table%pw" \
  "no table password|1|Insufficient rights to the table 'locked', a password is required||structure $work/local locked"

hash=$(printf 'alice pw\n' | "$gavrix" server --hash-password)
[[ $hash == '$argon2id$'* ]] || fail "--hash-password printed '$hash'"
cat >"$work/server.ini" <<EOF
[Server]
Address=127.0.0.1
Port=0
EncryptionPassword=site key
[Users]
alice=$hash
bob=bob pw
[Databases]
Sales=sales
EOF
chmod 600 "$work/server.ini"
"$gavrix" server --config "$work/server.ini" 2>"$work/server.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
port=
for _ in $(seq 300); do
  port=$(sed -nE 's/.*listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not start"
printf 'alice pw\n' >"$work/alice.pw"
chmod 600 "$work/alice.pw"

key="GAVRIX_ENCRYPTION_PASSWORD=site key"
tables="tables --remote-database Sales --remote-port $port"
check \
  "login variables|0||GAVRIX_LOGIN_PASSWORD=alice pw;$key|$tables --user alice" \
  "login password file|0||$key|$tables --user alice --login-password-file $work/alice.pw" \
  "login options|0|||$tables --user alice --login-password alice%pw --remote-encryption-password site%key" \
  "option over variable|0||GAVRIX_LOGIN_PASSWORD=wrong;$key|$tables --user alice --login-password alice%pw" \
  "plain entry|0||GAVRIX_LOGIN_PASSWORD=bob pw;$key|$tables --user bob" \
  "default key|1|Error # 11287 A connection to the database server at '127.0.0.1' cannot be established, the login information provided is invalid Check the user name and login password, and that the connection's encryption password is the server's EncryptionPassword= \(give it with GAVRIX_ENCRYPTION_PASSWORD or --remote-encryption-password\)|GAVRIX_LOGIN_PASSWORD=alice pw|$tables --user alice" \
  "wrong password|1|Error # 11287 .*EncryptionPassword=|GAVRIX_LOGIN_PASSWORD=alice|$tables --user alice --remote-encryption-password site%key" \
  "no password, no terminal|1|needs a login password: set GAVRIX_LOGIN_PASSWORD or give --login-password-file|$key|$tables --user alice" \
  "missing password file|1|The login password file '$work/absent' cannot be read||$tables --user alice --login-password-file $work/absent"

# Each login that should work did, the plain entry was warned about once,
# and no secret reached the log.
[ "$(grep -c "user 'alice' logged in" "$work/server.log")" -eq 4 ] || fail "alice's logins"
[ "$(grep -c "Warning: the configuration keeps the password of 'bob' in plain text" "$work/server.log")" -eq 1 ] ||
  fail "the plain entry's warning"
! grep -q "alice pw\|bob pw\|site key" "$work/server.log" || fail "a secret in the server's log"
rm -rf "$work"
