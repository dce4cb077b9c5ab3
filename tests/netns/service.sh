# The service and v2ray in the namespaces of topology.sh, for tests/netns/run
# and bench/run. Expects `work` (a scratch folder), `build` and `here`.

# Runs the command every 0.1 s until it succeeds or `seconds` pass.
wait_until() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

uuid=5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6
sock=$work/run/veltovpn.sock
targets_log=$work/targets.log

make_pki() {
  local d=$work/pki
  mkdir -p "$d"
  printf 'basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\nsubjectAltName = DNS:vless.test\n' >"$d/server.ext"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" \
    -subj "/CN=Velto Test CA netns" -days 2 -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/server.key" \
    -out "$d/server.csr" -subj /CN=vless.test 2>/dev/null
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null
}

v2ray_pid=
start_v2ray() {
  cat >"$work/v2ray.json" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "$VLESS_IP", "port": 443, "protocol": "vless",
   "settings": {"clients": [{"id": "$uuid"}], "decryption": "none"},
   "streamSettings": {"network": "ws", "wsSettings": {"path": "/vless"}, "security": "tls",
     "tlsSettings": {"alpn": ["http/1.1"], "certificates": [{"certificateFile": "$work/pki/server.pem", "keyFile": "$work/pki/server.key"}]}}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
  # Started straight from here (not through a function's subshell), so that
  # $! is v2ray itself.
  ip netns exec "$NS_SERVER" v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
  v2ray_pid=$!
  wait_until 10 in_server bash -c "exec 3<>/dev/tcp/$VLESS_IP/443" 2>/dev/null
}
stop_v2ray() {
  kill "$v2ray_pid" 2>/dev/null || true
  wait "$v2ray_pid" 2>/dev/null || true
}

service_pid=
start_service() {
  mkdir -p "$work/data"
  ip netns exec "$NS_CLIENT" env ProgramData="$work/data" VELTOVPN_SOCKET="$sock" SSL_CERT_FILE="$work/pki/ca.pem" \
    VELTOVPN_CHECK_URL="http://$WEB_IP/generate_204" \
    "$build/src/service/veltovpn-service" debug 2>>"$work/service.err" &
  service_pid=$!
  wait_until 10 test -S "$sock"
}
kill_service() {
  kill -9 "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  rm -f "$sock"
}

# One control request; prints the reply line.
ask() { printf '%s\n' "$1" | socat -t 60 - "UNIX-CONNECT:$sock"; }
# A member of a reply, as JSON text: field '<reply>' status.phase
field() {
  python3 -c 'import json, sys
v = json.loads(sys.argv[1])
for k in sys.argv[2].split("."):
    v = v.get(k) if isinstance(v, dict) else None
if isinstance(v, list):
    v = "\n".join(map(str, v))
print(v if isinstance(v, str) else json.dumps(v, ensure_ascii=False))' "$1" "$2"
}
connect_line() {
  local mode=$1 mux=$2 sites=${3:-[]}
  local node="{\"code\":\"t1\",\"host\":\"$VLESS_IP\",\"port\":443,\"profiles\":[{\"transport\":\"ws\",\"path\":\"/vless\",\"sni\":\"vless.test\"}]}"
  python3 -c 'import json, sys
print(json.dumps({"kind": "connect", "node": sys.argv[1], "uuid": sys.argv[2], "mux": sys.argv[3] == "true",
                  "mode": sys.argv[4], "sites": json.loads(sys.argv[5])}))' "$node" "$uuid" "$mux" "$mode" "$sites"
}
connect() {
  reply=$(ask "$(connect_line "$@")")
  [[ $(field "$reply" status.phase) == on ]] || {
    echo "     connect: $reply"
    return 1
  }
}
disconnect() { reply=$(ask '{"kind":"disconnect"}'); }
journal_has() { [[ $(field "$(ask '{"kind":"journal"}')" journal) == *"$1"* ]]; }
status_is() { [[ $(field "$(ask '{"kind":"status"}')" "$1") == "$2" ]]; }

# Where the server namespace saw traffic come from: "tunnel" (v2ray's own
# address, inside the server namespace) or "direct" (the client's address).
seen_from() {
  local kind=$1 detail=$2 line
  line=$(grep "^$kind .* $detail\$" "$targets_log" | tail -1) || true
  case $(cut -d' ' -f2 <<<"$line") in
    203.0.113.* | 2001:db8:2::*) echo tunnel ;;
    198.51.100.* | 2001:db8:1::*) echo direct ;;
    *) echo none ;;
  esac
}
seen_is() { [[ $(seen_from "$1" "$2") == "$3" ]]; }
download_is() { [[ $(in_client curl -s -m 10 --noproxy '*' "${@:2}" | wc -c) == "$1" ]]; }
proxy_download_is() { [[ $(in_client curl -s -m 10 -x "$2" "$3" | wc -c) == "$1" ]]; }
dns_answered() { [[ $(in_client python3 $here/dns_ask.py "$1" "$2") == "$WEB_IP" ]]; }
attempt_fails() {
  reply=$(ask "$(connect_line "$@")")
  [[ $(field "$reply" status.phase) == error ]]
}
# A slow download through the proxy while the client's default route is
# replaced: the core must break off the download's connection. Seen in the
# connection table, not by curl, which reads what its buffers already hold
# before it hears of the reset.
proxy_connections() { in_client ss -Htn state established "( dport = :${1##*:} )" | wc -l; }
no_proxy_connections() { [[ $(proxy_connections "$1") == 0 ]]; }
cut_by_route_change() {
  in_client curl -s -m 30 --limit-rate 100k -x "$1" -o /dev/null "http://$WEB_IP/bytes/10000000" &
  local download=$!
  # The route changes only once the download is under way, however slow
  # the machine is today.
  wait_until 10 grep -q "/bytes/10000000\$" "$targets_log"
  [[ $(proxy_connections "$1") == 1 ]] || return 1
  in_client ip route replace default via 198.51.100.1 metric 10
  in_client ip route del default via 198.51.100.1 metric 0
  local cut=0
  wait_until 10 no_proxy_connections "$1" && cut=1
  kill $download 2>/dev/null || true
  wait $download 2>/dev/null || true
  ((cut))
}
kill_switch_on() { in_client nft list table inet veltovpn >/dev/null; }
no_leaks() {
  local leaked; leaked=$(leak_counter leaked)
  [[ $leaked == 0 ]] || {
    echo "     $leaked packets left the client outside the tunnel:"
    in_isp nft list table netdev leakwatch | grep counter | sed 's/^/     /'
    return 1
  }
}
# Tries TCP, UDP, DNS and IPv6 towards the server namespace, without caring
# whether anything answers.
knock() {
  in_client curl -s -m 2 --noproxy '*' "http://$WEB_IP/knock-$1" >/dev/null || true
  in_client curl -s -m 2 --noproxy '*' "http://[$WEB_IP6]/knock-$1" >/dev/null || true
  # Refused sends (the kill switch) end these with a traceback: expected.
  in_client python3 $here/udp_ask.py $WEB_IP 7 "knock-$1" 1 >/dev/null 2>&1 || true
  in_client python3 $here/udp_ask.py $WEB_IP6 7 "knock-$1" 1 >/dev/null 2>&1 || true
  in_client python3 $here/dns_ask.py $DNS_IP "knock-$1.test" >/dev/null 2>&1 || true
  in_client python3 $here/dns_ask.py 198.51.100.1 "knock-$1.test" >/dev/null 2>&1 || true
}

