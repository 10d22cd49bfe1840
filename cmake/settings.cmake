# Build settings: everything the daemon knows about its network is compiled in.
# Each setting is a cache variable, checked here so that a bad value fails the
# configure step instead of producing a daemon that misbehaves.  The values
# reach the code through one generated header, tuz_config.h.

set(TUZ_DOMAIN_NAME "tuz.lan" CACHE STRING "Domain name given to clients (option 15), at most 63 characters")
set(TUZ_RESERVED_MAC "02:00:00:00:00:09" CACHE STRING "Hardware address for which host number 9 is reserved at start-up")
set(TUZ_PORT "67" CACHE STRING "UDP port the daemon binds; 0 makes it print its configuration and exit")
set(TUZ_CONNECTIONS "1" CACHE STRING "Number of worker tasks used (1)")
set(TUZ_SERVER_IP "192.168.192.7" CACHE STRING "The server's own address (option 54, siaddr)")
set(TUZ_NETMASK "255.255.255.0" CACHE STRING "Subnet mask (option 1)")
# Router and NetBIOS server: empty means host 11 of the server's network,
# derived below into normal variables so that the derived value never sticks
# in the cache and follows a new server address on a reconfigure.
set(TUZ_ROUTER "" CACHE STRING "Router (option 3); empty: host 11 of the server's network")
set(TUZ_DNS1 "8.8.8.8" CACHE STRING "First DNS server (option 6)")
set(TUZ_DNS2 "4.4.4.4" CACHE STRING "Second DNS server (option 6)")
set(TUZ_NETBIOS "" CACHE STRING "NetBIOS name server (option 44); empty: host 11 of the server's network")
set(TUZ_LEASE_TIME "60" CACHE STRING "Lease time in seconds (option 51)")
set(TUZ_INTERFACE "" CACHE STRING "Network interface to serve (its socket is bound to it); empty: every interface")
set(TUZ_RCVBUF "262144" CACHE STRING "Socket receive queue in bytes (SO_RCVBUF)")
set(TUZ_LEASE_FILE "" CACHE STRING "File the leases are kept in across restarts (an absolute path); empty: in memory only")
option(TUZ_PRINT "Trace every DHCP message on standard output" ON)
# Network boot: a file name (or URL) for each kind of client that asks to
# boot, and the server it loads it from.  Empty: that kind gets no file.
set(TUZ_BOOT_FILE_BIOS "" CACHE STRING "Boot file for a PXE client with option 93 absent or 0 (x86 BIOS); empty: none")
set(TUZ_BOOT_FILE_EFI64 "" CACHE STRING "Boot file for a PXE client with option 93 = 7 or 9 (x86-64 UEFI); empty: none")
set(TUZ_BOOT_FILE_ARM64 "" CACHE STRING "Boot file for a PXE client with option 93 = 11 (arm64 UEFI); empty: none")
set(TUZ_BOOT_FILE_IPXE "" CACHE STRING "Boot file for iPXE (user class iPXE), before any other; empty: none")
set(TUZ_BOOT_SERVER "" CACHE STRING "Server of the boot files (siaddr); empty: TUZ_SERVER_IP")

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
        # inet_addr reads 010 as octal 8: the daemon would use another address.
        if(octet MATCHES "^0[0-9]")
            tuz_fail(${name} "${value}" "octet ${octet} has a leading zero, which would be read as octal")
        endif()
        string(LENGTH "${octet}" len)
        if(len GREATER 3 OR octet GREATER 255)
            tuz_fail(${name} "${value}" "octet ${octet} is not a number from 0 to 255")
        endif()
    endforeach()
endfunction()

function(tuz_check_unicast name value)
    string(REGEX MATCH "^[0-9]+" first_octet "${value}")
    if(first_octet EQUAL 0 OR first_octet EQUAL 127 OR first_octet GREATER_EQUAL 224)
        tuz_fail(${name} "${value}" "it is not a unicast address that a network can serve")
    endif()
endfunction()

# tuz_split(NETWORK HOST ADDRESS): the first three octets of a checked
# address, as text, and its host number.
function(tuz_split network host address)
    string(REGEX MATCH "^(.*)\\.([0-9]+)$" unused "${address}")
    set(${network} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${host} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

# tuz_check_host(NAME VALUE): VALUE, an address of the server's network, must
# be a host of its own there, neither leased out nor reserved.
function(tuz_check_host name value)
    tuz_split(unused host "${value}")
    if(host EQUAL 0)
        tuz_fail(${name} "${value}" "it is the network address of ${tuz_network}.0/24")
    elseif(host EQUAL 255)
        tuz_fail(${name} "${value}" "it is the broadcast address of ${tuz_network}.0/24")
    elseif(host GREATER_EQUAL 101 AND host LESS_EQUAL 199)
        tuz_fail(${name} "${value}" "host number ${host} lies in the pool (101 to 199) and would be leased to a client")
    elseif(host EQUAL 9)
        tuz_fail(${name} "${value}" "host number 9 is reserved for TUZ_RESERVED_MAC")
    endif()
endfunction()

# tuz_boot_settings(): checks the boot settings and sets, for each file,
# TUZ_BOOT_FILE_<KIND>_C, its text as it stands in a C string literal.  A
# macro, so that a build of the service with other boot settings (the
# tests') derives its header the same way.
macro(tuz_boot_settings)
    foreach(kind BIOS EFI64 ARM64 IPXE)
        set(tuz_name TUZ_BOOT_FILE_${kind})
        string(LENGTH "${${tuz_name}}" tuz_boot_length)
        # The file field holds 128 bytes, its terminator included.
        if(tuz_boot_length GREATER 127)
            tuz_fail(${tuz_name} "${${tuz_name}}" "it has ${tuz_boot_length} bytes, at most 127 fit in the file field")
        endif()
        if(NOT "${${tuz_name}}" MATCHES "^[!-~]*$")
            tuz_fail(${tuz_name} "${${tuz_name}}" "a boot file name has only printable ASCII characters, and no space")
        endif()
        string(REPLACE "\\" "\\\\" ${tuz_name}_C "${${tuz_name}}")
        string(REPLACE "\"" "\\\"" ${tuz_name}_C "${${tuz_name}_C}")
    endforeach()
    if(NOT TUZ_BOOT_SERVER STREQUAL "")
        tuz_check_ipv4(TUZ_BOOT_SERVER "${TUZ_BOOT_SERVER}")
        tuz_check_unicast(TUZ_BOOT_SERVER "${TUZ_BOOT_SERVER}")
        tuz_split(tuz_boot_network unused "${TUZ_BOOT_SERVER}")
        if(tuz_boot_network STREQUAL tuz_network)
            tuz_check_host(TUZ_BOOT_SERVER "${TUZ_BOOT_SERVER}")
        endif()
    endif()
endmacro()

string(LENGTH "${TUZ_DOMAIN_NAME}" tuz_domain_length)
if(tuz_domain_length GREATER 63)
    tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "it has ${tuz_domain_length} characters, at most 63 fit")
endif()
if(NOT TUZ_DOMAIN_NAME MATCHES "^[A-Za-z0-9.-]*$")
    tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "only letters, digits, '.' and '-' are allowed")
endif()
# Labels as a resolver accepts them: 1 to 63 letters, digits or hyphens, with
# no hyphen at either end.  A list of ';'-separated labels keeps the empty ones.
if(TUZ_DOMAIN_NAME STREQUAL "")
    tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "it has an empty label")
endif()
string(REPLACE "." ";" tuz_labels "${TUZ_DOMAIN_NAME}")
foreach(label IN LISTS tuz_labels)
    if(label STREQUAL "")
        tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "it has an empty label")
    elseif(label MATCHES "^-|-$")
        tuz_fail(TUZ_DOMAIN_NAME "${TUZ_DOMAIN_NAME}" "label ${label} starts or ends with '-'")
    endif()
endforeach()

set(tuz_hex "[0-9A-Fa-f][0-9A-Fa-f]")
if(NOT TUZ_RESERVED_MAC MATCHES "^(${tuz_hex}):(${tuz_hex}):(${tuz_hex}):(${tuz_hex}):(${tuz_hex}):(${tuz_hex})$")
    tuz_fail(TUZ_RESERVED_MAC "${TUZ_RESERVED_MAC}" "expected six hex octets such as 02:00:00:00:00:09")
endif()
set(TUZ_RESERVED_MAC_BYTES "0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}, 0x${CMAKE_MATCH_4}, 0x${CMAKE_MATCH_5}, 0x${CMAKE_MATCH_6}")

tuz_check_uint(TUZ_PORT "${TUZ_PORT}" 65535)
tuz_check_uint(TUZ_CONNECTIONS "${TUZ_CONNECTIONS}" ${TUZ_TASK_COUNT})
if(TUZ_CONNECTIONS EQUAL 0)
    tuz_fail(TUZ_CONNECTIONS "${TUZ_CONNECTIONS}" "a daemon without a worker task never serves")
endif()

# The service builds its addresses from the first three octets of the server
# address and knows a lease by the host number alone: one /24 network.
tuz_check_ipv4(TUZ_NETMASK "${TUZ_NETMASK}")
if(NOT TUZ_NETMASK STREQUAL "255.255.255.0")
    tuz_fail(TUZ_NETMASK "${TUZ_NETMASK}" "must be 255.255.255.0: the daemon serves host numbers 101 to 199 of one /24 network")
endif()
tuz_check_ipv4(TUZ_SERVER_IP "${TUZ_SERVER_IP}")
tuz_split(tuz_network tuz_server_host "${TUZ_SERVER_IP}")
tuz_check_unicast(TUZ_SERVER_IP "${TUZ_SERVER_IP}")
tuz_check_host(TUZ_SERVER_IP "${TUZ_SERVER_IP}")

foreach(setting TUZ_ROUTER TUZ_NETBIOS)
    if("${${setting}}" STREQUAL "")
        set(${setting} "${tuz_network}.11")
    endif()
endforeach()
foreach(setting TUZ_ROUTER TUZ_DNS1 TUZ_DNS2 TUZ_NETBIOS)
    tuz_check_ipv4(${setting} "${${setting}}")
endforeach()
# Option 3 must be on-link.  Any address of the profile on the server's own
# network must not be one that the pool hands out or reserves.
tuz_split(tuz_router_network unused "${TUZ_ROUTER}")
if(NOT tuz_router_network STREQUAL tuz_network)
    tuz_fail(TUZ_ROUTER "${TUZ_ROUTER}" "it is not on the server's network ${tuz_network}.0/24")
endif()
foreach(setting TUZ_ROUTER TUZ_DNS1 TUZ_DNS2 TUZ_NETBIOS)
    tuz_split(network unused "${${setting}}")
    if(network STREQUAL tuz_network)
        tuz_check_host(${setting} "${${setting}}")
    endif()
endforeach()

# The kernel's rules for a device name (at most 15 bytes, not "." or "..", no
# '/', ':' or blank), narrowed to characters that stand as they are in a C
# string and in the manual page.
string(LENGTH "${TUZ_INTERFACE}" tuz_interface_length)
if(tuz_interface_length GREATER 15)
    tuz_fail(TUZ_INTERFACE "${TUZ_INTERFACE}" "it has ${tuz_interface_length} characters, an interface name has at most 15")
endif()
if(NOT TUZ_INTERFACE MATCHES "^[A-Za-z0-9._-]*$")
    tuz_fail(TUZ_INTERFACE "${TUZ_INTERFACE}" "an interface name has only letters, digits, '.', '-' and '_'")
endif()
if(TUZ_INTERFACE STREQUAL "." OR TUZ_INTERFACE STREQUAL "..")
    tuz_fail(TUZ_INTERFACE "${TUZ_INTERFACE}" "it is no interface name")
endif()

tuz_check_uint(TUZ_LEASE_TIME "${TUZ_LEASE_TIME}" 4294967295)
if(TUZ_LEASE_TIME EQUAL 0)
    tuz_fail(TUZ_LEASE_TIME "${TUZ_LEASE_TIME}" "a lease of 0 seconds expires as it is granted")
endif()
tuz_check_uint(TUZ_RCVBUF "${TUZ_RCVBUF}" 2147483647)
if(TUZ_RCVBUF LESS 4096)
    tuz_fail(TUZ_RCVBUF "${TUZ_RCVBUF}" "must be at least 4096 bytes")
endif()

tuz_boot_settings()

# The lease file's path is compiled in as a C string: absolute, so that it
# does not depend on the folder the daemon starts in, and printable ASCII
# without the characters a C string or the manual page would read as
# escapes.
if(NOT TUZ_LEASE_FILE STREQUAL "")
    if(APPLE)
        set(tuz_path_max 1023)
    else()
        set(tuz_path_max 4095)
    endif()
    string(LENGTH "${TUZ_LEASE_FILE}" tuz_lease_file_length)
    if(tuz_lease_file_length GREATER tuz_path_max)
        tuz_fail(TUZ_LEASE_FILE "${TUZ_LEASE_FILE}" "it has ${tuz_lease_file_length} characters, a path has at most ${tuz_path_max} here")
    endif()
    if(NOT TUZ_LEASE_FILE MATCHES "^/")
        tuz_fail(TUZ_LEASE_FILE "${TUZ_LEASE_FILE}" "expected an absolute path such as /var/lib/tuz-dhcpd/leases")
    endif()
    if(NOT TUZ_LEASE_FILE MATCHES "^[ -~]*$" OR TUZ_LEASE_FILE MATCHES "[\"\\]")
        tuz_fail(TUZ_LEASE_FILE "${TUZ_LEASE_FILE}" "a path here has only printable ASCII characters, and no '\"' or '\\'")
    endif()
    if(TUZ_LEASE_FILE MATCHES "/$")
        tuz_fail(TUZ_LEASE_FILE "${TUZ_LEASE_FILE}" "it names a folder, not a file")
    endif()
endif()

# What the manual page says this build serves.
set(TUZ_NETWORK "${tuz_network}.0/24")
set(TUZ_POOL "${tuz_network}.101 to ${tuz_network}.199")
if(TUZ_INTERFACE STREQUAL "")
    set(TUZ_INTERFACE_TEXT "every interface")
else()
    set(TUZ_INTERFACE_TEXT "${TUZ_INTERFACE} only")
endif()

# groff reads a backslash as an escape: \e prints one.
foreach(kind BIOS EFI64 ARM64 IPXE)
    if(TUZ_BOOT_FILE_${kind} STREQUAL "")
        set(TUZ_BOOT_FILE_${kind}_MAN "none")
    else()
        string(REPLACE "\\" "\\e" TUZ_BOOT_FILE_${kind}_MAN "${TUZ_BOOT_FILE_${kind}}")
    endif()
endforeach()
if(TUZ_BOOT_SERVER STREQUAL "")
    set(TUZ_BOOT_SERVER_MAN "${TUZ_SERVER_IP}, the server's own address")
else()
    set(TUZ_BOOT_SERVER_MAN "${TUZ_BOOT_SERVER}")
endif()

if(TUZ_LEASE_FILE STREQUAL "")
    set(TUZ_LEASE_FILE_MAN "none: leases are kept in memory only, and a restart forgets them")
else()
    set(TUZ_LEASE_FILE_MAN "${TUZ_LEASE_FILE}")
endif()

if(TUZ_PRINT)
    set(TUZ_PRINT_VALUE 1)
else()
    set(TUZ_PRINT_VALUE 0)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/tuz_config.h.in ${CMAKE_BINARY_DIR}/generated/tuz_config.h @ONLY)
add_library(tuz_config INTERFACE)
target_include_directories(tuz_config INTERFACE ${CMAKE_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR})
