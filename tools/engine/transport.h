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

}  // namespace varize::engine

#endif
