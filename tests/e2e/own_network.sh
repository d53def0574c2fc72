#!/bin/sh
# Runs the command in a network namespace of its own with its loopback up: the stand-in site's
# fixed port and the app's abstract sockets are then the command's alone, and end-to-end tests
# can run side by side. Needs unshare(1) with the right to make the namespace (root, as in CI).
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own-network "$@"
