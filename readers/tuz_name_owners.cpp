#include "readers/tuz_name_owners.h"

#include <cstring>

namespace {

// The order in which hosts claim their names: every reservation, then the
// leases that held theirs at the last look, then those refused it at the
// last look, which asked before any new claimant.
enum claim_rank : uint8_t {
    CLAIM_RESERVATION,
    CLAIM_HOLDER,
    CLAIM_WAITING,
    CLAIM_NEW,
    CLAIM_NONE,  // a host that asks for no name
};

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool same_name(const char *a, size_t a_len, const char *b, size_t b_len) {
    if (a_len != b_len) {
        return false;
    }
    for (size_t i = 0; i < a_len; i++) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// True when was, a view's entry or a refusal, is is's client with its name.
bool same_claim(const lease_known &was, const lease_known &is) {
    return was.held == 1 && memcmp(was.chaddr, is.chaddr, 6) == 0 &&
           same_name(was.name, was.name_len, is.name, is.name_len);
}

claim_rank rank_of(const lease_known &was, const lease_known &refused, const lease_known &is) {
    if (is.reserved == 1) {
        return CLAIM_RESERVATION;
    }
    if (same_claim(was, is)) {
        return CLAIM_HOLDER;
    }
    return same_claim(refused, is) ? CLAIM_WAITING : CLAIM_NEW;
}

// A hash of a name without regard to case (FNV-1a), which sets most names
// apart before their bytes are compared.
uint32_t name_key(const char *name, size_t len) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++) {
        h = (h ^ lower(static_cast<unsigned char>(name[i]))) * 16777619u;
    }
    return h;
}

// The names given so far in one settling: the hosts that hold them, and
// their keys.
struct given_names {
    uint8_t hosts[256];
    uint32_t keys[256];
    size_t count;
};

const int kFree = -1;
const int kBlocked = -2;

// The host of given that holds name, whose key is key, or kFree.
int holder_of(const given_names &given, const lease_view &view, const lease_known &name,
              uint32_t key) {
    for (size_t i = 0; i < given.count; i++) {
        const lease_known &k = view.hosts[given.hosts[i]];
        if (given.keys[i] == key && same_name(k.name, k.name_len, name.name, name.name_len)) {
            return given.hosts[i];
        }
    }
    return kFree;
}

bool told(const lease_known &refused, const lease_known &is) {
    return refused.held == 1 && memcmp(refused.chaddr, is.chaddr, 6) == 0 &&
           refused.name_len == is.name_len && memcmp(refused.name, is.name, is.name_len) == 0;
}

// What keeps is, claiming at rank, from its name: the host that holds it,
// kBlocked for a name no lease is given, or kFree.
int obstacle(const given_names &given, const lease_view &now, const lease_known &is, uint32_t key,
             claim_rank rank) {
    if (rank != CLAIM_RESERVATION && name_blocked(is.name, is.name_len)) {
        return kBlocked;
    }
    return holder_of(given, now, is, key);
}

// Takes host's name from it, remembers the refusal, and writes it into
// refusals unless an earlier look told it.
void refuse(name_owners &owners, unsigned host, int holder, lease_known &is,
            name_refusal (&refusals)[256], size_t &count) {
    if (!told(owners.refused[host], is)) {
        name_refusal &r = refusals[count++];
        r.host = static_cast<uint8_t>(host);
        r.blocked = holder == kBlocked;
        r.holder = holder == kBlocked ? 0 : static_cast<uint8_t>(holder);
        r.name_len = is.name_len;
        memcpy(r.name, is.name, is.name_len);
    }
    owners.refused[host] = is;
    is.name_len = 0;
}

}  // namespace

bool name_blocked(const char *name, size_t len) {
    static const char *const kBlocked[] = {"localhost", "wpad", "isatap"};
    for (const char *b : kBlocked) {
        if (same_name(name, len, b, strlen(b))) {
            return true;
        }
    }
    return false;
}

size_t name_owners_settle(name_owners &owners, const lease_view &before, lease_view &now,
                          name_refusal (&refusals)[256]) {
    claim_rank ranks[256];
    for (unsigned n = 0; n < 256; n++) {
        const lease_known &is = now.hosts[n];
        ranks[n] = is.held == 1 && is.name_len > 0 ? rank_of(before.hosts[n], owners.refused[n], is)
                                                   : CLAIM_NONE;
    }
    bool refused_now[256] = {};
    given_names given;
    given.count = 0;
    size_t count = 0;
    for (unsigned r = CLAIM_RESERVATION; r <= CLAIM_NEW; r++) {
        claim_rank rank = static_cast<claim_rank>(r);
        for (unsigned n = 0; n < 256; n++) {
            if (ranks[n] != rank) {
                continue;
            }
            lease_known &is = now.hosts[n];
            uint32_t key = name_key(is.name, is.name_len);
            int holder = obstacle(given, now, is, key, rank);
            if (holder == kFree) {
                given.hosts[given.count] = static_cast<uint8_t>(n);
                given.keys[given.count++] = key;
            } else {
                refuse(owners, n, holder, is, refusals, count);
                refused_now[n] = true;
            }
        }
    }
    for (unsigned n = 0; n < 256; n++) {
        if (!refused_now[n]) {
            owners.refused[n].held = 0;
        }
    }
    return count;
}
