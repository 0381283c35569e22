#!/usr/bin/env bash
# One end-to-end case: corvant.exe under Wine talks through COM1 to the
# Linux simulator. Wine maps COM1 (HKLM\Software\Wine\Ports) to a fixed
# symlink, which each run points at the simulator's pseudo-terminal.
#
# The net-* cases reach the simulator through ser2net on the loopback
# instead (Wine's Winsock uses the host's sockets): rfc2217:// and socket://,
# and net-tls* the same over TLS (Schannel, carried by GnuTLS under Wine)
# with certificates the openssl command line makes for the run.
#
# usage: e2e.sh CASE   (version get-ip set-ip scan apply timeout nak hangup ports
#                       net-version net-get-ip net-set-ip net-apply net-refused
#                       net-silent net-dropped net-ctrl-c net-tls net-tls-checks)
# Environment (set by CMake): CORVANT_EXE CORVANT_SIM WINE E2E_DIR,
# and WINEPREFIX, prepared by wine-prefix.sh.
set -euo pipefail
case=$1
mkdir -p "$E2E_DIR"
work=$(mktemp -d "$E2E_DIR/$case.XXXXXX")
link=$E2E_DIR/com1
sim_pid=""
ser2net_pid=""
stop_ser2net() {
  # ser2net can sit in its shutdown while a line drains: five seconds, then
  # the hard way.
  if [ -n "$ser2net_pid" ]; then
    kill "$ser2net_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$ser2net_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$ser2net_pid" 2>/dev/null || true
    wait "$ser2net_pid" 2>/dev/null || true
  fi
  ser2net_pid=""
}
stop_sim() {
  [ -n "$sim_pid" ] && { exec 8>&- || true; kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  sim_pid=""
}
cleanup() {
  stop_ser2net
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e $case: $*" >&2; exit 1; }

[ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" = "$link" ] ||
  fail "COM1 is not mapped to $link: run tests/windows/wine-prefix.sh $link first"

# Starts the simulator with the given options and points COM1 at it (not
# with com1=no). Its standard input is a pipe held on fd 8.
start_sim() {
  rm -f "$work/ctl" "$work/sim.out"
  mkfifo "$work/ctl"
  "$CORVANT_SIM" --quiet "$@" <"$work/ctl" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  exec 8>"$work/ctl"
  for _ in $(seq 100); do
    grep -q "serial port /dev/" "$work/sim.out" 2>/dev/null && break
    sleep 0.05
  done
  local pty
  pty=$(sed -n 's|^corvant-sim: serial port \(/dev/[^ ]*\).*|\1|p' "$work/sim.out" | head -1)
  [ -n "$pty" ] || fail "simulator did not start: $(cat "$work/sim.out")"
  sim_pty=$pty
  [ "${com1:-yes}" = no ] || ln -sfn "$pty" "$link"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the simulator (with the given options) behind ser2net on the
# loopback: $rfc2217 and $raw are its URLs, $missing an RFC 2217 port whose
# device is not there. Replies go out as they come (docs/network.md).
start_net() {
  com1=no start_sim "$@"
  local p1 p2 p3 probe
  p1=$(free_port) p2=$(free_port) p3=$(free_port) probe=$(free_port)
  local opts=$'  options:\n    chardelay: false'
  cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &rfc2217
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$p1
  connector: serialdev,$sim_pty,115200n81,local
$opts
connection: &raw
  accepter: tcp(nodelay),127.0.0.1,$p2
  connector: serialdev,$sim_pty,115200n81,local
$opts
connection: &missing
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$p3
  connector: serialdev,/dev/corvant-no-such-device,115200n81,local
connection: &probe
  accepter: tcp,127.0.0.1,$probe
  connector: serialdev,/dev/corvant-no-such-device,115200n81,local
YAML
  /usr/sbin/ser2net -n -d -u -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
  ser2net_pid=$!
  # It says nothing when ready: it is when its accepters take connections.
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$probe") 2>/dev/null && break
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$probe") 2>/dev/null || fail "ser2net did not listen: $(cat "$work/ser2net.log")"
  rfc2217=rfc2217://127.0.0.1:$p1 raw=socket://127.0.0.1:$p2 missing=rfc2217://127.0.0.1:$p3
}

# Certificates made now with the openssl command line, in $work: a CA; the
# server's for 127.0.0.1 and localhost (good), for another name (wrong), and
# one that expired yesterday (expired), each signed by the CA; another CA
# (other-ca) that signed none of them; a client CA and a technician's
# certificate it signed, as the PKCS#12 file Windows takes (client.pfx).
make_certs() {
  local d=$work/certs
  mkdir -p "$d"
  ossl() { openssl "$@" >>"$d/openssl.log" 2>&1 || fail "openssl $1: $(cat "$d/openssl.log")"; }
  key() { ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$d/$1.key"; }
  # Wine's PKCS#12 import refused an EC key (Wine 8): the client's is RSA.
  rsakey() { ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$d/$1.key"; }
  for ca in ca other-ca client-ca; do
    key $ca
    ossl req -x509 -new -key "$d/$ca.key" -subj "/CN=$ca" -days 30 -out "$d/$ca.pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  done
  leaf() {  # leaf NAME CN SAN DAYS ISSUER [KEY-KIND]
    ${6:-key} "$1"
    ossl req -new -key "$d/$1.key" -subj "/CN=$2" -out "$d/$1.csr"
    printf 'basicConstraints=CA:FALSE\n%s\n' "${3:+subjectAltName=$3}" >"$d/$1.ext"
    ossl x509 -req -in "$d/$1.csr" -CA "$d/$5.pem" -CAkey "$d/$5.key" -CAcreateserial \
      -days "$4" -extfile "$d/$1.ext" -out "$d/$1.pem"
  }
  leaf good localhost "DNS:localhost,IP:127.0.0.1" 30 ca
  leaf wrong ds.example "DNS:ds.example,IP:10.9.9.9" 30 ca
  leaf expired localhost "DNS:localhost,IP:127.0.0.1" -1 ca
  leaf client technician "" 30 client-ca rsakey
  # Without a password, in the algorithms every Windows (and Wine) reads.
  ossl pkcs12 -export -in "$d/client.pem" -inkey "$d/client.key" -out "$d/client.pfx" \
    -passout pass: -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
  mkdir -p "$d/auth/technician/allowed_certs"
  cp "$d/client-ca.pem" "$d/auth/technician/allowed_certs/$(openssl x509 -in "$d/client-ca.pem" -noout -subject_hash).0"
  certs=$d
}

# The simulator behind ser2net over TLS (the ssl gensio, docs/network.md):
# $tls (RFC 2217) and $tlsraw (raw) with the good certificate, $tlswrong,
# $tlsexpired, $tlsclient (asks for a client certificate), $plain (no TLS).
start_tls() {
  com1=no start_sim "$@"
  make_certs
  local probe n ports=()
  probe=$(free_port)
  for n in 1 2 3 4 5 6; do ports+=("$(free_port)"); done
  local opts=$'  options:\n    chardelay: false'
  local dev="serialdev,$sim_pty,115200n81,local"
  ssl() { echo "ssl(key=$certs/$1.key,cert=$certs/$1.pem${2:-})"; }
  cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &tls
  accepter: telnet(rfc2217),$(ssl good),tcp(nodelay),127.0.0.1,${ports[0]}
  connector: $dev
$opts
connection: &tlsraw
  accepter: $(ssl good),tcp(nodelay),127.0.0.1,${ports[1]}
  connector: $dev
$opts
connection: &tlswrong
  accepter: telnet(rfc2217),$(ssl wrong),tcp(nodelay),127.0.0.1,${ports[2]}
  connector: $dev
$opts
connection: &tlsexpired
  accepter: telnet(rfc2217),$(ssl expired),tcp(nodelay),127.0.0.1,${ports[3]}
  connector: $dev
$opts
connection: &tlsclient
  accepter: telnet(rfc2217),$(ssl good ,clientauth),tcp(nodelay),127.0.0.1,${ports[4]}
  connector: $dev
$opts
    authdir: $certs/auth
connection: &plain
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,${ports[5]}
  connector: $dev
$opts
connection: &probe
  accepter: tcp,127.0.0.1,$probe
  connector: serialdev,/dev/corvant-no-such-device,115200n81,local
YAML
  /usr/sbin/ser2net -n -d -u -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
  ser2net_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$probe") 2>/dev/null && break
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$probe") 2>/dev/null || fail "ser2net did not listen: $(cat "$work/ser2net.log")"
  local at=127.0.0.1
  tls=rfc2217+tls://$at:${ports[0]} tlsraw=socket+tls://$at:${ports[1]}
  tlswrong=rfc2217+tls://$at:${ports[2]} tlsexpired=rfc2217+tls://$at:${ports[3]}
  tlsclient=rfc2217+tls://$at:${ports[4]} plain=rfc2217://$at:${ports[5]}
  ca="?ca=Z:$certs/ca.pem"
}

# Runs corvant.exe on COM1, or on the port $port names; sets $out, $err and $code.
run() {
  code=0
  "$WINE" "$CORVANT_EXE" --port "${port:-COM1}" "$@" >"$work/out" 2>"$work/err" </dev/null || code=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
plan() {  # plan FILE IDS NET: a plan for the sets IDS from NET.10 up, in NET.0/24
  "$WINE" "$CORVANT_EXE" plan --base "$3.10" --mask 255.255.255.0 --gateway "$3.1" \
    --dns0 "$3.255" --dns1 255.255.255.255 --ids "$2" -o 'Z:'"$1" \
    </dev/null >/dev/null 2>&1 || fail "plan failed"
}
expect() {  # expect CODE TEXT: exit status CODE and TEXT in the output
  [ "$code" -eq "$1" ] || fail "exit status $code, wanted $1; out: $out; err: $err"
  grep -qF -- "$2" <<<"$out$err" || fail "no '$2' in: $out $err"
}

case $case in
  version)
    start_sim --version 2.31WINE01
    run version
    expect 0 "2.31WINE01" ;;
  get-ip)
    start_sim
    run --json get-ip
    expect 0 '"ip"' ;;
  set-ip)
    start_sim
    run set-ip --ip 10.1.2.3 --mask 255.255.0.0 --gateway 10.1.0.1 --dns0 10.1.0.2 --dns1 0.0.0.0
    expect 0 ""
    run --json get-ip
    expect 0 "10.1.2.3"
    grep -qF "255.255.0.0" <<<"$out" || fail "mask not read back: $out" ;;
  scan)
    start_sim --ids 2,5
    run scan --ids 1-6
    expect 0 ""
    for id in 2 5; do grep -qE "^ *$id .*1\.05" <<<"$out" || fail "set $id missing: $out"; done ;;
  apply)
    start_sim --ids 1,2
    "$WINE" "$CORVANT_EXE" plan --base 192.168.7.10 --mask 255.255.255.0 --gateway 192.168.7.1 \
      --dns0 192.168.7.2 --dns1 0.0.0.0 --ids 1,2 -o 'Z:'"$work/plan.json" \
      </dev/null >/dev/null 2>&1 || fail "plan failed"
    run apply 'Z:'"$work/plan.json"
    expect 0 ""
    run --id 2 --json get-ip
    expect 0 "192.168.7.11" ;;
  timeout)
    start_sim --fault silent
    run get-ip
    expect 4 "TIMED OUT" ;;
  nak)
    start_sim --fault nak
    run version
    expect 5 "" ;;
  hangup)
    start_sim --fault hangup:3
    run get-ip
    # The line drops mid-reply: a read error at once, not a wait for the limit.
    expect 7 "Unkonwn Error..." ;;
  ports)
    start_sim
    run --json ports
    expect 0 '"port": "COM1"'
    grep -qF '"canOpen": true' <<<"$out" || fail "COM1 cannot be opened: $out"
    # Wine has no USB adapter behind its ports: listed without one.
    ! grep -qF '"adapter"' <<<"$out" || fail "an adapter under Wine: $out"
    run ports
    expect 0 "COM01"
    ! grep -q "USB\|latency" <<<"$out" || fail "an adapter under Wine: $out" ;;
  # Through ser2net: each command by RFC 2217 and by raw TCP.
  net-version)
    start_net --version 2.31WINE01
    for port in "$rfc2217" "$raw"; do
      run version
      expect 0 "2.31WINE01"
    done ;;
  net-get-ip)
    start_net
    for port in "$rfc2217" "$raw"; do
      run --json get-ip
      expect 0 '"ip": "192.168.0.10"'
    done ;;
  net-set-ip)
    # Every 255 of the mask and DNS is a byte RFC 2217 escapes on the wire.
    start_net
    port=$rfc2217 run set-ip --ip 10.1.2.3 --mask 255.255.255.0 --gateway 10.1.2.1 \
      --dns0 10.1.2.255 --dns1 255.255.255.255
    expect 0 ""
    port=$raw run --json get-ip
    expect 0 '"dns1": "255.255.255.255"'
    grep -qF '"ip": "10.1.2.3"' <<<"$out" || fail "not read back: $out"
    port=$raw run set-ip --ip 10.1.2.4 --mask 255.255.0.0 --gateway 10.1.0.1 \
      --dns0 10.1.0.2 --dns1 0.0.0.0
    expect 0 ""
    port=$rfc2217 run --json get-ip
    expect 0 '"mask": "255.255.0.0"'
    grep -qF '"ip": "10.1.2.4"' <<<"$out" || fail "not read back: $out" ;;
  net-apply)
    start_net --ids 1,2
    plan "$work/a.json" 1,2 192.168.7
    port=$rfc2217 run apply 'Z:'"$work/a.json"
    expect 0 ""
    port=$raw run --id 2 --json get-ip
    expect 0 '"ip": "192.168.7.11"'
    plan "$work/b.json" 1,2 192.168.8
    port=$raw run apply 'Z:'"$work/b.json"
    expect 0 ""
    port=$rfc2217 run --id 2 --json get-ip
    expect 0 '"ip": "192.168.8.11"' ;;
  # The failure table of docs/network.md.
  net-refused)
    start_net
    # A port held bound and never listened on refuses every connection, and
    # no other test's server can take it meanwhile (a port merely free now
    # could be).
    # It lives until this script ends and its input closes.
    coproc HOLD { exec python3 -c 'import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1], flush=True); sys.stdin.read()' 2>/dev/null; }
    read -r closed <&"${HOLD[0]}"
    port=rfc2217://127.0.0.1:$closed run version
    expect 3 "no connection to the serial device server"
    port=socket://127.0.0.1:$closed run version
    expect 3 "no connection to the serial device server"
    port=$missing run version
    expect 3 "the serial device server refused the port"
    grep -qF "Device open failure" <<<"$err" || fail "not the server's text: $err" ;;
  net-silent)
    # An RFC 2217 URL on a raw port: the server takes the connection and
    # never negotiates.
    start_net
    started=$(date +%s%N)
    port=${raw/socket:/rfc2217:} run version
    expect 3 "no RFC 2217 negotiation within 3 s"
    ms=$(( ($(date +%s%N) - started) / 1000000 ))
    [ "$ms" -ge 2950 ] || fail "gave up after $ms ms, not at the limit" ;;
  net-dropped)
    # The line drops after 3 bytes of the reply; ser2net closes the
    # connection: a read error at once, by either kind.
    for kind in rfc2217 raw; do
      start_net --fault hangup:3
      port=${!kind} run get-ip
      expect 7 "Unkonwn Error..."
      stop_ser2net
      stop_sim
    done ;;
  net-ctrl-c)
    # Ctrl-C on a single command: Wine hands the process's SIGINT to its
    # console handler as CTRL_C_EVENT. Sent once the server has taken the
    # connection, while the open waits for a negotiation that never comes:
    # the stop is said, and the wait ends at once.
    coproc MUTE { exec python3 -c 'import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1); print(s.getsockname()[1], flush=True)
c, _ = s.accept(); print("accepted", flush=True); sys.stdin.read()' 2>/dev/null; }
    read -r mute <&"${MUTE[0]}"
    code=0
    started=$(date +%s%N)
    "$WINE" "$CORVANT_EXE" --port "rfc2217://127.0.0.1:$mute" version \
      >"$work/out" 2>"$work/err" </dev/null &
    tool=$!
    read -r -t 20 _ <&"${MUTE[0]}" || fail "the tool never connected"
    kill -INT "$tool"
    wait "$tool" || code=$?
    ms=$(( ($(date +%s%N) - started) / 1000000 ))
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
    expect 130 "not opened: stopped by Ctrl-C"
    grep -qF "within 3 s" <<<"$err" && fail "waited for the limit: $err"
    [ "$ms" -lt 2950 ] || fail "ended after $ms ms, at the limit, not at the stop" ;;
  serve)
    # The wall view's API from corvant.exe: the census of COM1 through HTTP
    # on the loopback, and a Ctrl-C that ends it like any run.
    start_sim --ids 1,2
    listen=$(free_port)
    code=0
    "$WINE" "$CORVANT_EXE" serve --no-browser --listen "127.0.0.1:$listen" \
      >"$work/out" 2>"$work/err" </dev/null &
    tool=$!
    for _ in $(seq 200); do
      grep -qF "Serving the wall view on http://127.0.0.1:$listen/" "$work/out" 2>/dev/null && break
      kill -0 "$tool" 2>/dev/null || break
      sleep 0.05
    done
    grep -qF "Serving the wall view" "$work/out" || fail "no address said: $(cat "$work/err")"
    census=$(python3 - "$listen" <<'PY'
import http.client, json, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
c.request("GET", "/api/lines")
lines = json.loads(c.getresponse().read())["lines"]
c.request("POST", "/api/lines/COM1/census?ids=1-3")
r = c.getresponse()
doc = json.loads(r.read())
print(r.status, "COM1" in [l["port"] for l in lines], doc["answering"], doc["silent"], doc["exitName"])
PY
)
    [ "$census" = "200 True 2 1 ok" ] || fail "census over HTTP: $census"
    kill -INT "$tool"
    wait "$tool" || code=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
    expect 130 "stopped by Ctrl-C; the wall view is no longer served" ;;
  # Over TLS, Schannel (carried by GnuTLS under Wine): a good chain and
  # name carry every command, by RFC 2217 and raw.
  net-tls)
    start_tls --ids 1,2
    for port in "$tls$ca" "$tlsraw$ca" "${tls/127.0.0.1/localhost}$ca"; do
      run version
      expect 0 "1.05"
      [ -z "$err" ] || fail "said more than the answer: $err"
    done
    port=$tls$ca run set-ip --ip 10.1.2.3 --mask 255.255.255.0 --gateway 10.1.2.1 \
      --dns0 10.1.2.255 --dns1 255.255.255.255
    expect 0 ""
    port=$tlsraw$ca run --json get-ip
    expect 0 '"dns1": "255.255.255.255"'
    grep -qF '"ip": "10.1.2.3"' <<<"$out" || fail "not read back: $out"
    plan "$work/a.json" 1,2 192.168.7
    port=$tls$ca run apply 'Z:'"$work/a.json"
    expect 0 ""
    port=$tlsraw$ca run --id 2 --json get-ip
    expect 0 '"ip": "192.168.7.11"' ;;
  # Each check fails at once with its own words; a pin alone, a client
  # certificate the server lets in and insecure pass.
  net-tls-checks)
    start_tls
    wrongpin="?pin=sha256:$(printf '0%.0s' $(seq 64))"
    while IFS='|' read -r name url said; do
      [ -n "$name" ] || continue
      started=$(date +%s%N)
      port=$url run --id 1 version
      ms=$(( ($(date +%s%N) - started) / 1000000 ))
      if [ -z "$said" ]; then
        [ "$code" -eq 0 ] || fail "$name: exit status $code; err: $err"
      else
        [ "$code" -eq 3 ] || fail "$name: exit status $code, wanted 3; err: $err"
        grep -qF -- "$said" <<<"$err" || fail "$name: no '$said' in: $err"
        [ "$ms" -lt 3000 ] || fail "$name: failed after $ms ms"
      fi
      if [ "$name" = insecure ]; then
        grep -qF "warning: $url: insecure: the server's certificate is not checked" <<<"$err" ||
          fail "insecure: no warning: $err"
      else
        ! grep -qF "warning:" <<<"$err" || fail "$name: a warning: $err"
      fi
    done <<CASES
wrong name|$tlswrong$ca|TLS: name check failed: the certificate is not for 127.0.0.1; the server presented CN=ds.example
wrong name by name|${tlswrong/127.0.0.1/localhost}$ca|name check failed: the certificate is not for localhost
unknown CA|$tls?ca=Z:$certs/other-ca.pem|chain check failed: no CA in Z:$certs/other-ca.pem issued the certificate; the server presented CN=localhost
no CA file|$tls|chain check failed: no CA of the system's store issued the certificate
expired|$tlsexpired$ca|chain check failed: the certificate has expired
wrong pin|$tls$wrongpin|pin check failed: the server's certificate is not sha256:0000
plain server behind a TLS URL|${plain/rfc2217:/rfc2217+tls:}$ca|is it a plain port? write rfc2217:// or socket://
TLS server behind a plain URL|${tls/+tls/}|the server speaks TLS: write rfc2217+tls://
no client certificate|$tlsclient$ca|TLS: the server ended the session
a client certificate that is not PKCS#12|$tlsclient$ca&cert=Z:$certs/client.pem&key=Z:$certs/client.key|is not a PKCS#12 (.pfx) file
the pin alone|$tlswrong?pin=sha256:$(openssl x509 -in "$certs/wrong.pem" -noout -fingerprint -sha256 | cut -d= -f2)|
insecure|$tlswrong?insecure|
a client certificate it lets in|$tlsclient$ca&cert=Z:$certs/client.pfx|
CASES
    ;;
  *) fail "unknown case" ;;
esac
echo "e2e $case: ok"
