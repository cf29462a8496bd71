// Opens one packet channel with the channel's own code and prints CreateIPCChannel's result: lets a
// test try the channel as another user. Arguments: ROLE NAME PEER_UID.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ipc/comm_bridge_impl.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROLE NAME PEER_UID\n", argv[0]);
    return 2;
  }
  CommunicationBridge::CommBridgeImpl bridge;
  bridge.setPeerUser(static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10)));
  const int result = bridge.CreateIPCChannel(std::atoi(argv[1]), argv[2], false, 0, nullptr, 0);
  std::printf("result %d\n", result);
  if (result == 0) bridge.CloseIPCChannel();
  return 0;
}
