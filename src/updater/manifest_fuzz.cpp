// Release manifests, versions, public keys and signatures from the network or the settings:
// any text is answered with a value or an error, never a crash; a signature check of arbitrary
// text against an empty file never succeeds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::updater;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)parse_manifest(in, "linux-x86_64");
  if (auto v = parse_version(in)) {
    if (compare_versions(*v, *v) != 0) std::abort();
  }
  (void)parse_public_key(in);
  PublicKey key;  // all zeros: nothing verifies with it
  if (verify_file(key, in, "/dev/null")) std::abort();
  return 0;
}
