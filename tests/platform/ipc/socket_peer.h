#pragma once
// A connected pair of Unix stream sockets whose far end the test drives by hand.

#include <string>
#include <string_view>

#include "platform/os/unique_fd.h"

namespace corvane::test {

struct SocketPair {
    UniqueFd ours;
    UniqueFd peer;
};
SocketPair make_socket_pair();

void peer_write(int fd, std::string_view bytes);
// Everything the far end has been sent so far (does not wait for more).
std::string peer_read_available(int fd);
// Whether the far end has been closed by our side: a read sees the end of the stream.
bool peer_sees_end(int fd);
void peer_shutdown_write(int fd);

}  // namespace corvane::test
