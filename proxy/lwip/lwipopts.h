/* lwIP's options for the TUN inbound: no OS layer, one thread of ours drives the stack; large TCP
 * windows and buffers, since every flow of the adapter runs through it. */
#ifndef VELTRANO_LWIPOPTS_H
#define VELTRANO_LWIPOPTS_H

/* One thread at a time calls lwIP: while the inbound runs, its own; no OS layer is needed. */
#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0

/* Memory from the C heap, so the number of flows is bounded by the heap, not by static pools. */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

/* One point-to-point interface: no link layer, no address configuration. */
#define LWIP_SINGLE_NETIF 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_ICMP 0
#define LWIP_RAW 1
#define LWIP_IPV4 1
#define LWIP_IPV6 1
#define LWIP_IPV6_SCOPES 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_IPV6_NUM_ADDRESSES 1
#define LWIP_ND6_NUM_NEIGHBORS 1
#define LWIP_ND6_NUM_DESTINATIONS 1
#define LWIP_ND6_ALLOW_RA_UPDATES 0
#define IP_FORWARD 0
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define IP_REASS_MAX_PBUFS 128
#define LWIP_IPV6_REASS 1
#define LWIP_IPV6_FRAG 1
/* Pointers of 64 bits do not fit in the fragment header lwIP would reuse. */
#define IPV6_FRAG_COPYHEADER 1

/* The system's own stack computed the checksums of what it hands us over memory; ours must be
 * right for it to accept them. */
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_CHECK_UDP 0
#define LWIP_CHECKSUM_ON_COPY 1

/* TCP: a large scaled window and send buffer per flow; the MSS follows the adapter's MTU up to
 * a jumbo frame's. Received data stays in the window until the flow's reader takes it, so a slow
 * reader closes the window instead of growing memory. */
#define LWIP_TCP 1
#define TCP_MSS 8960
#define TCP_CALCULATE_EFF_SEND_MSS 1
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 4
#define TCP_WND (512 * 1024)
#define TCP_SND_BUF (1024 * 1024)
#define TCP_SND_QUEUELEN 4096
#define TCP_SNDQUEUELOWAT 2048
/* Only the socket layers we leave out read it; lwIP checks it against 16 bits. */
#define TCP_SNDLOWAT (2 * TCP_MSS + 1)
#define TCP_OVERSIZE TCP_MSS
#define TCP_QUEUE_OOSEQ 1
#define TCP_OOSEQ_MAX_BYTES TCP_WND
#define TCP_OOSEQ_MAX_PBUFS 1024
#define LWIP_TCP_SACK_OUT 1
#define LWIP_TCP_MAX_SACK_NUM 4
#define TCP_LISTEN_BACKLOG 0
#define LWIP_TCP_KEEPALIVE 0
#define LWIP_CALLBACK_API 1

#define LWIP_UDP 1
#define LWIP_UDPLITE 0

#define LWIP_STATS 0
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0

#endif
