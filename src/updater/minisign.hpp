#pragma once
// Minisign signatures (Ed25519): the public key of the application and the check of a
// downloaded file against its detached signature, in both the legacy form ("Ed", the file
// signed as it is) and the prehashed form ("ED", the file's BLAKE2b-512 signed).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// A public key as the settings hold it: the text of a minisign public-key file, that text in
/// base64, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

/// Checks the file at `file` against `signature` (the text of a .minisig file, or that text in
/// base64): the key id must be this key's, the file's signature and the signature over the
/// trusted comment must both verify.
Result<void> verify_file(const PublicKey& key, std::string_view signature, const std::filesystem::path& file);

}  // namespace korvane::updater
