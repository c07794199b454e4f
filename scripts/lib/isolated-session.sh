# Sourced by the test scripts that need a desktop session of their own: HOME, the temporary
# folder and the XDG folders in a fresh folder (removed on exit), and a D-Bus session with a
# Secret Service (gnome-keyring) unlocked by a test password, so nothing of the machine's own
# keyring, page storage, data or caches is touched.

# isolate_home PREFIX: points HOME, TMPDIR and the XDG folders into a new folder named after
# PREFIX, removed when the script exits.
isolate_home() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/tmp"
  mkdir -m 700 "$work/run"
  export HOME="$work/home"
  export TMPDIR="$work/tmp"
  export XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CACHE_HOME="$work/home/.cache"
  export XDG_CONFIG_HOME="$work/home/.config"
  # A keyring daemon of the machine's own session listens under its runtime folder; ours must
  # not find it.
  export XDG_RUNTIME_DIR="$work/run"
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
}

# in_keyring_session PASSWORD COMMAND [ARG...]: runs the command inside a D-Bus session of its
# own whose Secret Service is unlocked with PASSWORD.
in_keyring_session() {
  dbus-run-session -- bash -c '
    set -euo pipefail
    # The keyring "login" is made on first unlock with this password.
    eval "$(printf "%s" "$1" | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    shift
    "$@"
  ' in-keyring-session "$@" 2> >(grep -v "Failed to set fd limit" >&2)
}
