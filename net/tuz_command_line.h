// The daemon's command line.  Started without arguments it serves; the few
// arguments it knows only print text and end the process, so that a person
// trying --help on a host with a real network never starts a DHCP server.
//
//   --help, -h       the usage text on standard output
//   --version, -V    the version and the profile this build serves, one
//                    setting a line, on standard output
//   --leases         the lease table (readers/tuz_lease_table.h), read from the
//                    lease file; a build without one says so and how to
//                    build one, on standard error
//   --metrics        the counters and the pool in Prometheus text
//                    (readers/tuz_metrics.h), read from the lease file; a build
//                    without one says so as for --leases
//   --events SCRIPT, --hosts FILE
//                    alone or together: the follower of the lease file
//                    (readers/tuz_lease_follower.h), which runs until SIGTERM; a
//                    build without a lease file says so as for --leases
//   anything else    one line on standard error naming the argument
//
// Nothing here opens a socket, allocates the receive memory or prints the
// serving output; every text is plain ASCII.
#ifndef TUZ_NET_TUZ_COMMAND_LINE_H_
#define TUZ_NET_TUZ_COMMAND_LINE_H_

// Handles the arguments of a run that has any (argc > 1) and returns the exit
// status: 0 after the usage text or the version, 2 for an argument it does not
// know or one more than it takes, and for --leases, --metrics, --events or
// --hosts in a build without a lease file, 1 when standard output could not
// be written or the lease file not read; the follower's status
// (lease_follower_run) once it has started.
int tuz_command_line(int argc, char **argv);

#endif  // TUZ_NET_TUZ_COMMAND_LINE_H_
