#include "base/token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace korvane {

void secure_random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a kernel random source no token can be made safely.
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string random_token() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = 62;
  // Rejection sampling keeps every character equally likely: 248 = 4 * 62.
  constexpr unsigned kLimit = 256 - 256 % kCount;
  std::string token;
  token.reserve(32);
  unsigned char buf[64];
  while (token.size() < 32) {
    secure_random_bytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      token.push_back(kChars[b % kCount]);
      if (token.size() == 32) break;
    }
  }
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile: the compiler may not turn the loop into an early-exit comparison.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace korvane
