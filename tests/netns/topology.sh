# The namespaces of the tunnel tests, sourced by tests/netns/run and bench/run.
#
#   client (service, adapter)  c0 198.51.100.2/30   2001:db8:1::2/64
#      | veth
#   isp (router)               i0 198.51.100.1/30   2001:db8:1::1/64
#                              i1 203.0.113.1/24    2001:db8:2::1/64
#      | veth
#   server                     s0 203.0.113.10  VLESS server (v2ray)      2001:db8:2::10
#                                 203.0.113.11  v2ray's outgoing address  2001:db8:2::11
#                                 203.0.113.30  web server, UDP echo      2001:db8:2::30
#                                 203.0.113.53  DNS responder             2001:db8:2::53
#
# Documentation ranges only, none of them private: the kill switch lets the
# local network out, so a private range here would hide a leak. No namespace
# has a route anywhere else, and every one is removed by netns_cleanup.

NS_PREFIX="vx$$"
NS_CLIENT="${NS_PREFIX}c"
NS_ISP="${NS_PREFIX}i"
NS_SERVER="${NS_PREFIX}s"
CLIENT_IP=198.51.100.2
VLESS_IP=203.0.113.10
VLESS_IP6=2001:db8:2::10
EGRESS_IP=203.0.113.11
EGRESS_IP6=2001:db8:2::11
WEB_IP=203.0.113.30
WEB_IP6=2001:db8:2::30
DNS_IP=203.0.113.53

in_client() { ip netns exec "$NS_CLIENT" "$@"; }
in_isp() { ip netns exec "$NS_ISP" "$@"; }
in_server() { ip netns exec "$NS_SERVER" "$@"; }

netns_quiet_ipv6() {
  # Addresses usable at once instead of after duplicate address detection.
  ip netns exec "$1" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
}

netns_setup() {
  local ns
  for ns in "$NS_CLIENT" "$NS_ISP" "$NS_SERVER"; do
    ip netns add "$ns"
    netns_quiet_ipv6 "$ns"
    ip -n "$ns" link set lo up
  done
  ip link add "${NS_PREFIX}c0" netns "$NS_CLIENT" type veth peer name "${NS_PREFIX}i0" netns "$NS_ISP"
  ip link add "${NS_PREFIX}i1" netns "$NS_ISP" type veth peer name "${NS_PREFIX}s0" netns "$NS_SERVER"
  ip -n "$NS_CLIENT" link set "${NS_PREFIX}c0" name c0
  ip -n "$NS_ISP" link set "${NS_PREFIX}i0" name i0
  ip -n "$NS_ISP" link set "${NS_PREFIX}i1" name i1
  ip -n "$NS_SERVER" link set "${NS_PREFIX}s0" name s0

  ip -n "$NS_CLIENT" addr add 198.51.100.2/30 dev c0
  ip -n "$NS_CLIENT" addr add 2001:db8:1::2/64 dev c0 nodad
  ip -n "$NS_CLIENT" link set c0 up
  ip -n "$NS_CLIENT" route add default via 198.51.100.1
  ip -n "$NS_CLIENT" -6 route add default via 2001:db8:1::1

  ip -n "$NS_ISP" addr add 198.51.100.1/30 dev i0
  ip -n "$NS_ISP" addr add 2001:db8:1::1/64 dev i0 nodad
  ip -n "$NS_ISP" addr add 203.0.113.1/24 dev i1
  ip -n "$NS_ISP" addr add 2001:db8:2::1/64 dev i1 nodad
  ip -n "$NS_ISP" link set i0 up
  ip -n "$NS_ISP" link set i1 up
  ip netns exec "$NS_ISP" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1

  local a
  for a in 10 11 30 53; do ip -n "$NS_SERVER" addr add "203.0.113.$a/24" dev s0; done
  for a in 10 11 30 53; do ip -n "$NS_SERVER" addr add "2001:db8:2::$a/64" dev s0 nodad; done
  ip -n "$NS_SERVER" link set s0 up
  ip -n "$NS_SERVER" route add default via 203.0.113.1
  ip -n "$NS_SERVER" -6 route add default via 2001:db8:2::1
}

netns_cleanup() {
  local ns
  for ns in "$NS_CLIENT" "$NS_ISP" "$NS_SERVER"; do
    # Programs still inside die with their namespace's last reference only
    # once they end: end them first.
    local pids; pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] && kill -9 $pids 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}

# Why the namespace tests cannot run here, or nothing when they can.
netns_unavailable() {
  if [[ $(id -u) != 0 ]]; then echo "not root"; return; fi
  if [[ ! -c /dev/net/tun ]]; then echo "no /dev/net/tun"; return; fi
  if ! command -v nft >/dev/null; then echo "no nft"; return; fi
  if ! ip netns add "${NS_PREFIX}probe" 2>/dev/null; then echo "network namespaces unavailable"; return; fi
  ip netns del "${NS_PREFIX}probe"
}

# Counts, at the isp's end of the client's cable, every IP packet from the
# client other than to `allowed` (an nft set expression of address . port);
# neighbour discovery and link-local destinations are the local network.
leak_counter_start() {
  local allowed4=$1 allowed6=$2
  in_isp nft -f - <<NFT
table netdev leakwatch {
  counter allowed { }
  counter leaked { }
  chain in {
    type filter hook ingress device i0 priority 0;
    meta protocol arp accept
    ip6 daddr { fe80::/10, ff00::/8 } accept
    meta l4proto tcp ip daddr . tcp dport $allowed4 counter name allowed accept
    meta l4proto tcp ip6 daddr . tcp dport $allowed6 counter name allowed accept
    meta protocol { ip, ip6 } counter name leaked log prefix "leak " accept
  }
}
NFT
}

# Packets counted so far by the named counter.
leak_counter() {
  in_isp nft -j list counter netdev leakwatch "$1" | python3 -c '
import json, sys
for item in json.load(sys.stdin)["nftables"]:
    if "counter" in item:
        print(item["counter"]["packets"])'
}

leak_counter_stop() { in_isp nft delete table netdev leakwatch 2>/dev/null || true; }
