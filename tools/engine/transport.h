// Messages between a conductor and its end processes: a 32-bit length,
// then the message as CBOR.
#ifndef VARIZE_TOOLS_ENGINE_TRANSPORT_H
#define VARIZE_TOOLS_ENGINE_TRANSPORT_H

#include <nlohmann/json.hpp>

namespace varize::engine {

using Json = nlohmann::ordered_json;

bool send_msg(int fd, const Json &msg);
bool recv_msg(int fd, Json &msg);

}  // namespace varize::engine

#endif
