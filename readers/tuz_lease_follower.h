// tuz_dhcpd --events SCRIPT and --hosts FILE: a process beside the daemon
// that follows its lease file and acts on every change, while the serving
// worker never waits for it, never signals it and never knows of it.
//
// Every 100 ms it copies the table from the lease file as --leases does
// (lease_file_read: mapped read-only, no lock, never written, each entry
// whole through its sequence number), works out the calls that take what
// the script knows to what the table holds (readers/tuz_lease_events.h), and
// settles who may use which name (readers/tuz_name_owners.h: one owner for each
// name; a lease refused one runs on without it, and standard error gets one
// line that says who holds the name), and then:
//  - writes the hosts file afresh (readers/tuz_hosts_file.h) when its text
//    changed, or at its first look;
//  - runs SCRIPT once for each call, one at a time and in order, as
//      SCRIPT add|old|del MAC ADDRESS [NAME]
//    with only PATH of its own environment, and TUZ_LEASE_EXPIRES (the Unix
//    time of the lease's end; empty for a reservation), TUZ_LEASE_LENGTH
//    (the build's lease time) and TUZ_DOMAIN (the build's domain name).
// A script starts as readers/tuz_script.h says: standard input from /dev/null,
// standard output and error the follower's, no other descriptor, every
// signal at its default and none blocked, and only the environment above.
// A run of more than 10 s is killed, itself and its process group, so that
// a script that left its group is ended too.  Each failure
// (an exit status other than 0, a signal, a kill, a fork refused) gives one
// line on standard error, and the follower goes on; a change made while a
// script runs is seen at the next look.  At its start the follower refuses
// a script that its group or others can write, or whose folder they can,
// with one line and status 2: whoever can change it runs what they want
// as the follower's user.
//
// At its start, before the old calls, the follower gives del for every
// lease that ended and whose entry still names its client: a lease that
// ended while no follower ran is so never missed, and one whose del came
// before the stop gets at most one more.
//
// A lease file that is absent, not yet one, of another version, cut short
// or cut while it is read is waited for, after one line on standard error
// that says why; the line comes again only once the file was read in
// between, and the follower looks again at its next turn.
//
// Only SIGTERM and SIGINT end the follower, with status 0, after the
// script that runs has ended or been killed at its time.  SIGHUP, SIGUSR1,
// SIGUSR2, SIGPIPE and SIGALRM end nothing, since its settings are
// compiled in: the first of each gives one line.
#ifndef TUZ_READERS_TUZ_LEASE_FOLLOWER_H_
#define TUZ_READERS_TUZ_LEASE_FOLLOWER_H_

// Follows the lease file at path until SIGTERM or SIGINT, running script
// (nullptr: none) and keeping the hosts file hosts (nullptr: none).
// Returns 0 when ended so, 1 when it cannot start (its signal pipe), 2
// when it refuses the script.
int lease_follower_run(const char *path, const char *script, const char *hosts);

#endif  // TUZ_READERS_TUZ_LEASE_FOLLOWER_H_
