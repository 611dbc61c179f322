#!/usr/bin/env bash
# Lays the eight deliverables of the built product out under a root prefix as an
# installation would, so that the daemon, the agent and the main application find each
# other by their product paths:
#
#   [VYRTULNET_GROUP=<group>] install-product.sh <root> <build-dir> [--demo]
#
# The root is created when it does not exist yet. The folders and files belong to whoever
# runs this; the daemon insists that its folders belong to its own user and that no one
# else can write into them, so run it as the user that will run the daemon. Installed by
# root, the product serves the members of the group that VYRTULNET_GROUP names (the
# daemon reads the same variable; "vyrtulnet" when unset): the folders under the root
# that their programs write in (the simulated engine's state and status, the networks of
# the simulated machine, the distributed notifications) are root's and that group's, and
# closed to everyone else. Installed by another user, they are that user's alone. The
# uninstaller runs its install tool only when the tool and every folder above it belong
# to root: installed by root, under a root whose parents are root's, it can. --demo also
# sets up the simulated world of the demo session (scripts/demo/): the machine's
# identity, the connection engine, the addresses and a Wi-Fi network.
#
# The installed programs and libraries find the product's libraries inside the root,
# through search paths relative to their own place: the installation neither reads the
# build folder nor needs it to stay. patchelf (scripts/install-deps.sh) sets them.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != --demo ]; }; then
  echo "usage: $0 <root> <build-dir> [--demo]" >&2
  exit 2
fi
if [ ! -d "$2" ]; then
  echo "install-product.sh: the build folder $2 does not exist: build the product first" >&2
  exit 1
fi
build=$(cd "$2" && pwd)
if [ ! -e "$1" ]; then
  # Like mktemp -d: the root is its owner's until the product is laid out.
  mkdir -p -m 0755 "$1" || { echo "install-product.sh: cannot create the root $1" >&2; exit 1; }
elif [ ! -d "$1" ]; then
  echo "install-product.sh: the root $1 is not a folder" >&2
  exit 1
fi
root=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
umask 022
if ! command -v patchelf >/dev/null; then
  echo "install-product.sh: patchelf is missing: run scripts/install-deps.sh" >&2
  exit 1
fi

built() {
  local file="$build/$1"
  if [ ! -x "$file" ]; then
    echo "install-product.sh: $file is not built" >&2
    exit 1
  fi
  printf '%s\n' "$file"
}

# A string value of the agent's information dictionary (a flat <key>/<string> pair).
agent_info() {
  sed -n "/<key>$1<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;q}" \
    "$source_dir/quillet/bundle/Info.plist"
}

# The product's frameworks: the account messages (Ledgra) and the keychain key store
# (QMX2Keychain), shared libraries inside the main application.
main_app="$root/Applications/VYR! Tulnet.app"
frameworks="$main_app/Contents/Frameworks"

# The values of the dynamic section's entries of kind <kind> (NEEDED, RUNPATH…) in the
# ELF file <file>. readelf reads only what it shows; patchelf reads the whole file, slow
# with a sanitizer build's large programs, so it is run only where something changes.
dynamic_entries() {
  readelf -d -W "$1" | sed -n "s/^ *0x[0-9a-f]* ($2) [^[]*\[\(.*\)\]\$/\1/p"
}

# Points the search path of the installed binary <file> at the frameworks, relative to
# the binary's folder, when it loads one of them; drops it otherwise. The build gave it
# the build folder's, which the installation must not depend on: another user may be
# unable to enter it, and it may be gone.
search_frameworks() {
  local file=$1 library runpath=
  for library in $(dynamic_entries "$file" NEEDED); do
    if [ -e "$frameworks/$library" ]; then
      runpath=$(realpath -m --relative-to="$(dirname "$file")" "$frameworks")
      if [ "$runpath" = . ]; then runpath='$ORIGIN'; else runpath="\$ORIGIN/$runpath"; fi
      break
    fi
  done
  if [ "$(dynamic_entries "$file" 'R[UN]*PATH')" = "$runpath" ]; then
    return
  elif [ -n "$runpath" ]; then
    patchelf --set-rpath "$runpath" "$file"
  else
    patchelf --remove-rpath "$file"
  fi
}

# Installs the built program or library <built> as <file>.
install_binary() {
  install -m 0755 "$(built "$1")" "$2"
  search_frameworks "$2"
}

info_plist() {
  local identifier=$1 executable=$2 name=$3
  cat <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>$identifier</string>
	<key>CFBundleExecutable</key>
	<string>$executable</string>
	<key>CFBundleName</key>
	<string>$name</string>
</dict>
</plist>
PLIST
}

main_app_id=$(agent_info MainAppBundleId)
[ -n "$main_app_id" ] || { echo "install-product.sh: no MainAppBundleId in the agent's Info.plist" >&2; exit 1; }

# The frameworks first: what loads them is pointed at them as it is installed.
install -d "$frameworks"
install_binary ledgra/libledgra.so "$frameworks/libledgra.so"
install_binary qmx2keychain/libqmx2keychain.so "$frameworks/libqmx2keychain.so"

# The main application: the main-application double stands in for it.
install -d "$main_app/Contents/MacOS"
info_plist "$main_app_id" "VYR! Tulnet" "VYR! Tulnet" >"$main_app/Contents/Info.plist"
install_binary quillet/xpc/tests/main-app-double "$main_app/Contents/MacOS/VYR! Tulnet"

# Bellwick's bundle is the flat folder of its executable.
bellwick="$main_app/Contents/XPCServices/Bellwick.xpc"
install -d "$bellwick"
install -m 0644 "$source_dir/bellwick/bundle/Info.plist" "$bellwick/Info.plist"
install_binary bellwick/bellwick "$bellwick/bellwick"

# The agent, at the path the daemon trusts.
agent="$main_app/Contents/Library/LoginItems/Quillet.app/Contents"
install -d "$agent/MacOS"
install -m 0644 "$source_dir/quillet/bundle/Info.plist" "$agent/Info.plist"
rm -rf "$agent/Resources"
cp -R "$source_dir/quillet/bundle/Resources" "$agent/Resources"
chmod -R u=rwX,go=rX "$agent/Resources"
install_binary quillet/app/Quillet "$agent/MacOS/Quillet"

# The daemon and its folders.
product="$root/Library/Application Support/VyrTulnet"
for folder in "$root/Library" "$root/Library/Application Support" "$product" "$product/config" \
  "$product/run" "$product/hub" "$product/hub/modules"; do
  install -d -m 0755 "$folder"
  chmod 0755 "$folder"
done
install -d "$root/usr/sbin" "$root/usr/bin"
install_binary warrend/warrend "$root/usr/sbin/warrend"
install_binary platform/logtool/log "$root/usr/bin/log"

# The outside scripts that the daemon runs, as stand-ins that only log what they are asked.
install -m 0755 "$source_dir/scripts/hub/040_killswitch.sh" "$product/hub/modules/040_killswitch.sh"
install -m 0755 "$source_dir/scripts/hub/uninstall.sh" "$product/hub/uninstall.sh"

# The folders that the programs of the product's users write in. As root: root's and the
# product group's, so that its members can write there and no one else can; sticky
# (1770) where each user makes entries of their own that no other may remove or replace.
# As another user: that user's alone, since only that user runs the product.
if [ "$(id -u)" -eq 0 ]; then
  group=${VYRTULNET_GROUP:-vyrtulnet}
  if ! getent group "$group" >/dev/null; then
    echo "install-product.sh: there is no group $group: only root can use the product's" \
      "shared folders; name the group of the product's users in VYRTULNET_GROUP" >&2
    group=0
  fi
else
  group=
fi
users_folder() {
  local folder=$1 mode=$2
  install -d "$folder"
  if [ -n "$group" ]; then
    chgrp "$group" "$folder"
    chmod "$mode" "$folder"
  else
    chmod 0700 "$folder"
  fi
}
# Distributed notifications: each user's centres bind in a folder of that user's inside.
users_folder "$root/var/run/distnotify" 1770
# The update agents' sockets, one per user ("<uid>.sock"): sticky, so that nobody but a
# socket's owner can remove or replace it.
users_folder "$product/run/update" 1770
# The simulated connection engine runs in the agent of whichever member connects: each
# service's status, which the daemon watches too, and the server entries of the IPsec
# daemon's stand-in. Every member's agent may change any of them: no sticky rule.
install -d "$root/var/run/netconfig"
users_folder "$root/var/run/netconfig/connections" 0770
users_folder "$root/var/run/racoon" 0770
# The simulated machine's networks, which vyr-netsim changes for whoever runs it.
users_folder "$root/var/run/netconfig/machine" 0770

# The simulated machine's network tool.
install_binary platform/netconfig/vyr-netsim "$root/usr/bin/vyr-netsim"

# The telemetry sender, which the product's install and uninstall scripts run, and the
# per-user update agent with the user-init script it runs (a stand-in that only logs).
install_binary pemmit-send/pemmit-send "$root/usr/bin/pemmit-send"
install_binary upwarden/upwarden "$root/usr/bin/upwarden"
install -m 0755 "$source_dir/scripts/hub/userinit.sh" "$product/hub/userinit.sh"

# The uninstaller as an application bundle with its string tables, and beside its
# executable the stand-in of the product's install tool that it runs with administrator
# rights.
uninstaller="$root/Applications/Dismantra.app/Contents"
dismantra="$uninstaller/MacOS"
install -d "$dismantra"
info_plist com.trunex.osx.tulnet.Dismantra Dismantra Dismantra >"$uninstaller/Info.plist"
install_binary dismantra/dismantra "$dismantra/Dismantra"
rm -rf "$uninstaller/Resources"
cp -R "$source_dir/dismantra/Resources" "$uninstaller/Resources"
chmod -R u=rwX,go=rX "$uninstaller/Resources"
install -m 0755 "$source_dir/scripts/hub/install0.sh" "$dismantra/install0"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-product.sh: installed as $(id -un), not root: Dismantra will refuse to run" \
    "its install tool $dismantra/install0, which must belong to root" >&2
fi

if [ "${3:-}" = --demo ]; then
  # The simulated machine's identity, which the agent's hardware identifier comes from.
  if [ ! -s "$root/etc/machine-id" ]; then
    install -d "$root/etc"
    od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
    echo >>"$root/etc/machine-id"
  fi
  install -m 0644 "$source_dir/scripts/demo/engine.plist" "$root/var/run/netconfig/engine.plist"
  install -m 0644 "$source_dir/scripts/demo/addresses.plist" "$product/config/addresses.plist"
  VYRTULNET_ROOT="$root" "$root/usr/bin/vyr-netsim" join HomeNet >/dev/null
fi
