/* lwIP's build options for the core's adapter entry point.
 *
 * The stack runs on the core's I/O thread only (NO_SYS, the raw callback API,
 * no lwIP threads or locks) and terminates the TCP connections of the
 * programs whose packets the system routes into the adapter. UDP never enters
 * lwIP: the netstack reads and writes UDP packets itself, so any port and any
 * peer address work without a PCB per port. ICMP is not answered: the
 * adapter would otherwise "answer" pings for every address on the Internet.
 *
 * Memory comes from the C heap as needed (MEMP_MEM_MALLOC): the pools' fixed
 * sizes would either cap the flows below the netstack's own limit or reserve
 * megabytes for flows that never come; the netstack counts its flows itself.
 */
#ifndef VELTO_LWIPOPTS_H
#define VELTO_LWIPOPTS_H

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0
#define LWIP_NETIF_API 0
#define LWIP_TIMERS 1

#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

#define LWIP_IPV4 1
#define LWIP_IPV6 1
/* One adapter: routing always picks it. */
#define LWIP_SINGLE_NETIF 1
#define LWIP_IPV6_SCOPES 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_ND6_QUEUEING 0
#define LWIP_ETHERNET 0
#define LWIP_ARP 0
#define LWIP_ICMP 0
#define LWIP_RAW 0
#define LWIP_UDP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_ALTCP 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_NETIF_LOOPBACK 0

/* Fragments are dropped before lwIP sees them, and segments never exceed the
 * adapter's MTU (the MSS is derived from it), so nothing is ever split. */
#define IP_REASSEMBLY 0
#define IP_FRAG 0
#define LWIP_IPV6_REASS 0
#define LWIP_IPV6_FRAG 0

/* Checksums are generated on output. On input the netstack has checked the
 * IP header and TCP checksums before lwIP sees a packet (and counted the
 * failures), so lwIP does not check them a second time. */
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_GEN_IP 1
#define CHECKSUM_GEN_TCP 1

#define LWIP_TCP 1
/* The largest MSS offered; the effective one follows the adapter's MTU
 * (40 bytes of headers less for IPv4, 60 for IPv6). */
#define TCP_MSS 1460
#define TCP_CALCULATE_EFF_SEND_MSS 1
/* Windows for throughput on a local link with no loss: 256 KiB each way,
 * announced with window scaling. The receive window is only what lwIP holds
 * before the outbound took it (tcp_recved follows the consumer). */
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 3
#define TCP_WND (256 * 1024)
#define TCP_SND_BUF (256 * 1024)
#define TCP_SND_QUEUELEN ((4 * (TCP_SND_BUF) + (TCP_MSS - 1)) / (TCP_MSS))
#define TCP_SNDLOWAT (32 * 1024)
#define TCP_OVERSIZE TCP_MSS
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_SACK_OUT 1
#define LWIP_TCP_KEEPALIVE 1
#define LWIP_TCP_TIMESTAMPS 0
/* Half-open connections per listener (SYN received, handshake not done):
 * beyond this a SYN is dropped, as a kernel does under a SYN flood (lwIP
 * counts them in a byte). */
#define TCP_LISTEN_BACKLOG 1
#define TCP_DEFAULT_LISTEN_BACKLOG 255
/* Advisory with MEMP_MEM_MALLOC; the netstack enforces its own limit. */
#define MEMP_NUM_TCP_PCB 4096
#define MEMP_NUM_TCP_PCB_LISTEN 1

#define LWIP_STATS 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0

#endif
