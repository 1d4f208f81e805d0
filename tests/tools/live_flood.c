/* live_flood: floods a live host with frames from a spoofed source, at a
 * given rate or as fast as it can, for 70-live and the flood figures.
 *   live_flood udp SRC-IP SRC-PORT DST-IP DST-PORT MIX SECONDS RATE
 *   live_flood eth IFINDEX SRC-MAC DST-MAC ETHERTYPE MIX SECONDS RATE
 * MIX "junk": frames that cannot be packets of ours (short, a bad version
 * or type, cut short of their length, too long); "spoof": frames that can
 * (header-only hellos and SRP requests, refused only by the library or a
 * receive limit); "srp": SRP requests alone; "slow": header-only hellos
 * that announce 200000 ms.  RATE in frames per second, 0 for as fast as it goes.
 * Prints the number of frames sent.  Needs root (raw sockets). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BATCH 64
#define MAX_FRAME 4200

static const char *junk[] = {"10", "f00f0008000003e8", "10010264000003e8", "1005000c000003e8",
                             "1001ffff000003e8"};
static const char *spoof[] = {"10010008000003e8", "1002000c000003e8ffff0004"};
static const char *slow[] = {"1001000800030d40"}; /* a hello of 200000 ms */
static const char *srp[] = {"1002000c000003e8ffff0004"};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static size_t unhex(const char *h, uint8_t *out) {
    size_t n = 0;
    for (; h[0] && h[1]; h += 2) {
        unsigned v;
        sscanf(h, "%2x", &v);
        out[n++] = (uint8_t)v;
    }
    return n;
}

static void parse_mac(const char *s, uint8_t *mac) {
    unsigned m[6];
    if (sscanf(s, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) exit(2);
    for (int k = 0; k < 6; ++k) mac[k] = (uint8_t)m[k];
}

struct frames {
    uint8_t data[8][MAX_FRAME];
    size_t len[8];
    int count;
};

/* Each payload behind the transport's headers, built once. */
static void build(struct frames *f, int udp, char **argv, const char *mix) {
    const int is_junk = strcmp(mix, "junk") == 0, is_slow = strcmp(mix, "slow") == 0,
              is_srp = strcmp(mix, "srp") == 0;
    const char **set = is_junk ? junk : is_slow ? slow : is_srp ? srp : spoof;
    const int n = is_junk ? 5 : is_slow || is_srp ? 1 : 2;
    f->count = n;
    for (int k = 0; k < n; ++k) {
        uint8_t *d = f->data[k];
        size_t head = udp ? sizeof(struct iphdr) + sizeof(struct udphdr) : 14;
        size_t plen = unhex(set[k], d + head);
        if (!udp && head + plen < 60) plen = 60 - head; /* the shortest Ethernet frame */
        if (udp) {
            struct iphdr *ip = (struct iphdr *)d;
            struct udphdr *u = (struct udphdr *)(d + sizeof *ip);
            ip->version = 4;
            ip->ihl = 5;
            ip->ttl = 64;
            ip->protocol = IPPROTO_UDP;
            ip->saddr = inet_addr(argv[2]);
            ip->daddr = inet_addr(argv[4]);
            u->source = htons((uint16_t)atoi(argv[3]));
            u->dest = htons((uint16_t)atoi(argv[5]));
            u->len = htons((uint16_t)(sizeof *u + plen));
        } else {
            parse_mac(argv[4], d);
            parse_mac(argv[3], d + 6);
            uint16_t type = htons((uint16_t)strtoul(argv[5], NULL, 0));
            memcpy(d + 12, &type, 2);
        }
        f->len[k] = head + plen;
    }
}

int main(int argc, char **argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: see the comment at the top of live_flood.c\n");
        return 2;
    }
    const int udp = strcmp(argv[1], "udp") == 0;
    static struct frames f;
    build(&f, udp, argv, argv[6]);
    const double secs = atof(argv[7]), rate = atof(argv[8]);
    int s;
    struct sockaddr_in to = {0};
    struct sockaddr_ll ll = {0};
    if (udp) {
        s = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr(argv[4]);
    } else {
        s = socket(AF_PACKET, SOCK_RAW, 0);
        ll.sll_family = AF_PACKET;
        ll.sll_ifindex = atoi(argv[2]);
        ll.sll_halen = 6;
    }
    if (s < 0) {
        perror("socket");
        return 1;
    }
    struct mmsghdr msgs[BATCH];
    struct iovec iov[BATCH];
    memset(msgs, 0, sizeof msgs);
    for (int k = 0; k < BATCH; ++k) {
        iov[k].iov_base = f.data[k % f.count];
        iov[k].iov_len = f.len[k % f.count];
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
        msgs[k].msg_hdr.msg_name = udp ? (void *)&to : (void *)&ll;
        msgs[k].msg_hdr.msg_namelen = udp ? sizeof to : sizeof ll;
    }
    const double start = now(), end = start + secs;
    unsigned long long sent = 0;
    for (double t = start; t < end; t = now()) {
        if (rate > 0 && (double)sent >= (t - start) * rate) {
            struct timespec pause = {0, 200000}; /* a sender's pacing, not a test's wait */
            nanosleep(&pause, NULL);
            continue;
        }
        int batch = BATCH;
        if (rate > 0 && rate < 10000) batch = 1;
        int n = sendmmsg(s, msgs, (unsigned)batch, 0);
        if (n > 0) sent += (unsigned long long)n;
    }
    printf("%llu\n", sent);
    return 0;
}
