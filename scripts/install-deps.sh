#!/usr/bin/env bash
# Installs what building, running and testing Drovask needs on Debian 12.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config git \
    libgtest-dev libgmock-dev \
    libdeflate-dev zlib1g-dev libblkid-dev libsystemd-dev liburing-dev \
    nlohmann-json3-dev python3-jsonschema \
    qt6-base-dev libgl-dev qt6-translations-l10n \
    fuse3 libfuse3-dev \
    util-linux fdisk mount e2fsprogs dosfstools mtools kmod udev dbus udisks2 \
    python3 clang clang-format fio pigz bc xvfb xauth imagemagick xdotool fonts-dejavu-core fonts-wqy-microhei \
    desktop-file-utils appstream lintian man-db qemu-system-x86 gddrescue
