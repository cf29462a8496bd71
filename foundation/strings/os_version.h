#pragma once

#include <cstdint>

// The running system's version and word size. Safe from any thread.
namespace qubo {

// Major, minor and bug-fix numbers of the running kernel release, as the kernel reports them (a
// comparison that folds them into one number caps each part itself). False, output untouched, when
// the release cannot be read or does not start with a number.
bool getOSVersion(int32_t (&version)[3]);

// 32 when the kernel's machine name is exactly "i386", otherwise 64. False, output untouched, when
// uname fails.
bool getOSBitness(int& bits);

}  // namespace qubo
