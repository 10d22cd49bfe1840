// Runs code under test in a child process and returns what it wrote.
//
// The daemon writes its console through its sink (support/tuz_sink.h),
// whose text a child would still hold when its code returns, and a test may
// print wide text with wprintf, while GoogleTest prints narrow text on the
// test's own stdout: once a stream has an orientation, output of the other
// kind is silently lost.  So the code runs in a fork whose fds 1 and 2 are
// pipes and whose stdout/stderr streams are reopened without an
// orientation, and the child flushes the sink before it exits.
#ifndef TUZ_TESTS_COMMON_CAPTURE_H_
#define TUZ_TESTS_COMMON_CAPTURE_H_

#include <functional>
#include <string>
#include <vector>

namespace tuz_test {

struct captured {
    std::string out;  // bytes written on fd 1
    std::string err;  // bytes written on fd 2
    int status;       // exit status of the child, or 128 + signal number
};

// Runs fn in a child process.  The child exits with status 0 when fn
// returns, and exit(3) flushes the console sink and both streams; fn may
// call exit() itself to report another one.
captured capture(const std::function<void()> &fn);

// Runs fn in a child process whose fds 1 and 2 are one SOCK_DGRAM socket of
// a pair, so that every write(2) on either arrives as one record, in the
// order written.  Once the socket's buffer is full, a write blocks until
// most of it is read.  The child exits when fn returns, and exit(3) writes what the
// console sink holds.  Returns the records once the child has ended, or, when done is
// given, once done(records) holds (the child is then killed), or after
// 20 s.
std::vector<std::string> record_writes(
    const std::function<void()> &fn,
    const std::function<bool(const std::vector<std::string> &)> &done = nullptr);

}  // namespace tuz_test

#endif  // TUZ_TESTS_COMMON_CAPTURE_H_
