// zor_read <store path> <domain> <sub-domain> <key> [plain]
// Opens the store as the bootstrapper does, reads one value (size query, then the read) and prints
// "<result code> <value>" on one line; "create-failed" when no reference could be made. For tests.
#include <cstdio>
#include <cstring>
#include <vector>

#include "secure_store/zor_api.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: zor_read <store> <domain> <sub-domain> <key> [plain]\n");
    return 2;
  }
  const bool encrypted = !(argc > 5 && std::strcmp(argv[5], "plain") == 0);
  ZORLibStruct* ref = zor_createLibRef(argv[1]);
  if (ref == nullptr) {
    std::printf("create-failed\n");
    return 1;
  }
  uint32_t size = 0;
  int result = zor_getValueForKey(ref, argv[2], argv[3], argv[4], nullptr, &size, encrypted);
  std::vector<char> buffer(size + 1, '\0');
  if (result == 0) {
    char* data = buffer.data();
    result = zor_getValueForKey(ref, argv[2], argv[3], argv[4], &data, &size, encrypted);
  }
  std::printf("%d %s\n", result, result == 0 ? buffer.data() : "");
  zor_freeLibRef(&ref);
  return 0;
}
