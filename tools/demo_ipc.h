// Messages between the demo's conductor and its two ends: a 32-bit length,
// then the message as CBOR.
#ifndef VARIZE_TOOLS_DEMO_IPC_H
#define VARIZE_TOOLS_DEMO_IPC_H

#include <nlohmann/json.hpp>

namespace varize::demo {

using Json = nlohmann::ordered_json;

bool send_msg(int fd, const Json &msg);
bool recv_msg(int fd, Json &msg);

}  // namespace varize::demo

#endif
