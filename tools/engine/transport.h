// Messages between a conductor and its end processes: a 32-bit length,
// then the message as CBOR; a message may carry raw bytes after its CBOR
// part (then a second 32-bit length, of the CBOR part, follows the first,
// and the first has its top bit set), which are not encoded at all.
#ifndef VARIZE_TOOLS_ENGINE_TRANSPORT_H
#define VARIZE_TOOLS_ENGINE_TRANSPORT_H

#include <nlohmann/json.hpp>

namespace varize::engine {

using Json = nlohmann::ordered_json;

bool send_msg(int fd, const Json &msg);
bool recv_msg(int fd, Json &msg);
bool send_msg(int fd, const Json &msg, const std::vector<uint8_t> &raw);
bool recv_msg(int fd, Json &msg, std::vector<uint8_t> &raw);
// For a peer that sends one message and then waits for the answer (the
// conductor and its ends): the same, in fewer system calls.  A second
// message behind the first is an error.  With spins, it tries that many
// times more before it sleeps waiting for the message.
bool recv_turn(int fd, Json &msg, std::vector<uint8_t> &raw, int spins = 0);

}  // namespace varize::engine

#endif
