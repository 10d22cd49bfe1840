# Build settings: everything the daemon knows about its network is compiled in.
# Each setting is a cache variable, checked here so that a bad value fails the
# configure step instead of producing a daemon that misbehaves.  The values
# reach the code through one generated header, tuz_config.h.

set(TUZ_DOMAIN_NAME "tuz.lan" CACHE STRING "Domain name given to clients (option 15), at most 63 characters")
set(TUZ_RESERVED_MAC "02:00:00:00:00:09" CACHE STRING "Hardware address for which host number 9 is reserved at start-up")
set(TUZ_PORT "67" CACHE STRING "UDP port the daemon binds; 0 makes it print its configuration and exit")
set(TUZ_CONNECTIONS "1" CACHE STRING "Number of worker tasks used (0 or 1)")
set(TUZ_SERVER_IP "192.168.192.7" CACHE STRING "The server's own address (option 54, siaddr)")
set(TUZ_NETMASK "255.255.255.0" CACHE STRING "Subnet mask (option 1)")
set(TUZ_ROUTER "192.168.192.11" CACHE STRING "Router (option 3)")
set(TUZ_DNS1 "8.8.8.8" CACHE STRING "First DNS server (option 6)")
set(TUZ_DNS2 "4.4.4.4" CACHE STRING "Second DNS server (option 6)")
set(TUZ_NETBIOS "192.168.192.11" CACHE STRING "NetBIOS name server (option 44)")
set(TUZ_LEASE_TIME "60" CACHE STRING "Lease time in seconds (option 51)")
set(TUZ_INTERFACE "" CACHE STRING "Network interface to serve; empty: every interface")
set(TUZ_RCVBUF "262144" CACHE STRING "Socket receive queue in bytes (SO_RCVBUF)")
option(TUZ_PRINT "Trace every DHCP message on standard output" ON)

# The listener embeds this many tasks; more connections than tasks would
# address tasks that do not exist.
set(TUZ_TASK_COUNT 1)

function(tuz_fail name value why)
    message(FATAL_ERROR "Build setting ${name}=\"${value}\" is invalid: ${why}")
endfunction()

function(tuz_check_uint name value max)
    if(NOT value MATCHES "^[0-9]+$")
        tuz_fail(${name} "${value}" "expected a decimal number")
    endif()
    # Compare as text length first so that huge numbers do not overflow CMake's integers.
    string(LENGTH "${value}" len)
    string(LENGTH "${max}" maxlen)
    if(len GREATER maxlen OR (len EQUAL maxlen AND value STRGREATER max))
        tuz_fail(${name} "${value}" "must be at most ${max}")
    endif()
endfunction()

function(tuz_check_ipv4 name value)
    if(NOT value MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        tuz_fail(${name} "${value}" "expected a dotted-quad IPv4 address such as 192.168.192.7")
    endif()
    # Copy the octets first: every MATCHES below overwrites CMAKE_MATCH_n.
    set(octets ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    foreach(octet IN LISTS octets)
        if(octet GREATER 255 OR octet MATCHES "^0[0-9]")
            tuz_fail(${name} "${value}" "octet ${octet} is not a number from 0 to 255")
        endif()
    endforeach()
endfunction()

string(LENGTH "${TUZ_DOMAIN_NAME}" tuz_domain_length)
if(tuz_domain_length GREATER 63)
    tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "it has ${tuz_domain_length} characters, at most 63 fit")
endif()
if(NOT TUZ_DOMAIN_NAME MATCHES "^[A-Za-z0-9.-]*$")
    tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "only letters, digits, '.' and '-' are allowed")
endif()

set(tuz_hex "[0-9A-Fa-f][0-9A-Fa-f]")
if(NOT TUZ_RESERVED_MAC MATCHES "^(${tuz_hex}):(${tuz_hex}):(${tuz_hex}):(${tuz_hex}):(${tuz_hex}):(${tuz_hex})$")
    tuz_fail(TUZ_RESERVED_MAC "${TUZ_RESERVED_MAC}" "expected six hex octets such as 02:00:00:00:00:09")
endif()
set(TUZ_RESERVED_MAC_BYTES "0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}, 0x${CMAKE_MATCH_4}, 0x${CMAKE_MATCH_5}, 0x${CMAKE_MATCH_6}")

tuz_check_uint(TUZ_PORT "${TUZ_PORT}" 65535)
tuz_check_uint(TUZ_CONNECTIONS "${TUZ_CONNECTIONS}" ${TUZ_TASK_COUNT})
foreach(setting TUZ_SERVER_IP TUZ_NETMASK TUZ_ROUTER TUZ_DNS1 TUZ_DNS2 TUZ_NETBIOS)
    tuz_check_ipv4(${setting} "${${setting}}")
endforeach()
tuz_check_uint(TUZ_LEASE_TIME "${TUZ_LEASE_TIME}" 4294967295)
if(TUZ_LEASE_TIME EQUAL 0)
    tuz_fail(TUZ_LEASE_TIME "${TUZ_LEASE_TIME}" "a lease of 0 seconds expires as it is granted")
endif()
tuz_check_uint(TUZ_RCVBUF "${TUZ_RCVBUF}" 2147483647)
if(TUZ_RCVBUF LESS 4096)
    tuz_fail(TUZ_RCVBUF "${TUZ_RCVBUF}" "must be at least 4096 bytes")
endif()

if(TUZ_PRINT)
    set(TUZ_PRINT_VALUE 1)
else()
    set(TUZ_PRINT_VALUE 0)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/tuz_config.h.in ${CMAKE_BINARY_DIR}/generated/tuz_config.h @ONLY)
add_library(tuz_config INTERFACE)
target_include_directories(tuz_config INTERFACE ${CMAKE_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR})
