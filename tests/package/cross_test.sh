#!/bin/bash
# The packages for arm64 and armhf that scripts/package -a builds with the
# cross compilers: the native package's name, version and maintainer, their
# own architecture, the shared-library dependencies read from that
# architecture's libraries, the same files, and a daemon for that CPU, which
# under qemu-user, on those libraries, tells the same version and network as
# the native one.
source "$(dirname "$0")/package_lib.sh"
need dpkg-dev file qemu-user-static

native=$(package_deb default)
dpkg-deb -x "$native" "$TMP/native"
for pair in "arm64 aarch64 ELF 64-bit LSB pie executable, ARM aarch64," \
    "armhf arm ELF 32-bit LSB pie executable, ARM, EABI5"; do
    read -r arch cpu cpu_file <<<"$pair"
    deb=$(package_deb "$arch")
    for field in Package Version Maintainer Section Priority; do
        [ "$(dpkg-deb -f "$deb" "$field")" = "$(dpkg-deb -f "$native" "$field")" ] ||
            fail "$arch: $field $(dpkg-deb -f "$deb" "$field"), the native package's: $(dpkg-deb -f "$native" "$field")"
    done
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$arch: Architecture $(dpkg-deb -f "$deb" Architecture)"
    # The dependencies name the packages of the Pi's own system, unqualified:
    # what makes the unit's user (the package's postinst runs
    # systemd-sysusers), and the shared libraries.
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -qE '^systemd \| systemd-standalone-sysusers \| systemd-sysusers, libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libstdc\+\+6 \(>= [0-9.]+\)$' <<<"$depends" ||
        fail "$arch: Depends: $depends"
    dpkg-deb -x "$deb" "$TMP/$arch"
    [ "$(cd "$TMP/$arch" && find . | sort)" = "$(cd "$TMP/native" && find . | sort)" ] ||
        fail "$arch: the files differ from the native package's:"$'\n'"$(diff <(cd "$TMP/native" && find . | sort) <(cd "$TMP/$arch" && find . | sort))"
    daemon=$(file -b "$TMP/$arch/usr/sbin/tuz_dhcpd")
    [[ "$daemon" == "$cpu_file"* ]] || fail "$arch: the daemon is $daemon"
    # On the libraries that its Depends name, ARCH's own, which scripts/package
    # installed.  --version only prints, and opens no socket.
    version=$("qemu-$cpu-static" "$TMP/$arch/usr/sbin/tuz_dhcpd" --version) ||
        fail "$arch: the daemon under qemu-$cpu-static: $version"
    [ "$version" = "$("$TMP/native/usr/sbin/tuz_dhcpd" --version)" ] || fail "$arch: --version under qemu: $version"
    echo "$arch: $(basename "$deb"), Depends: $depends; ${daemon%%, BuildID*}"
done
echo "ok: the arm64 and armhf packages"
