# Installs the launchd job of tuz_dhcpd on macOS: its property list, which
# names the daemon by its installed path, into /Library/LaunchDaemons (under
# DESTDIR, as every install), and the folder of its lease file
# (TUZ_LEASE_FILE, such as /var/db/tuz_dhcpd/leases; empty: none), where
# the daemon, run by launchd as root, makes the file.  cmake --install of a
# build for macOS runs it (packaging/CMakeLists.txt), and so may a test, in
# script mode:
#
#   cmake -DCMAKE_INSTALL_PREFIX=PREFIX -DTUZ_SBINDIR=sbin -DTUZ_WORK_DIR=DIR \
#       [-DTUZ_LEASE_FILE=FILE] -P tuz_dhcpd_plist.cmake
#
# The list is configured in a folder of its destination's own, since
# installs to other destinations may run at the same time.
set(TUZ_DAEMON "${CMAKE_INSTALL_PREFIX}/${TUZ_SBINDIR}/tuz_dhcpd")
string(SHA1 tuz_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(tuz_dir "${TUZ_WORK_DIR}/plist-${tuz_dest}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tuz_dhcpd.plist.in" "${tuz_dir}/tuz_dhcpd.plist" @ONLY)
file(INSTALL DESTINATION /Library/LaunchDaemons TYPE FILE FILES "${tuz_dir}/tuz_dhcpd.plist")
file(REMOVE_RECURSE "${tuz_dir}")
if(TUZ_LEASE_FILE)
    get_filename_component(tuz_lease_dir "${TUZ_LEASE_FILE}" DIRECTORY)
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${tuz_lease_dir}")
endif()
