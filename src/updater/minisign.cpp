/*
 * Reads minisign public keys and checks a file's detached signature with libsodium. Keys and
 * signatures take the same route first: the text is unwrapped from base64 where needed and cut
 * into lines. A check then compares key ids, verifies the signature over the file and last the one
 * over the trusted comment, and succeeds only when all three hold.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "base/base64.hpp"

namespace korvane::updater {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Blank lines are dropped and the ends trimmed, so CRLF text works too. The lines are views into
// `text`, which is why callers keep the unwrapped string in a local variable.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = trim(text.substr(0, nl));
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The settings and manifests may carry the whole file text base64-encoded; a text that already
// has the "untrusted comment:" line is taken as it is.
std::string unwrap(std::string_view text) {
  text = trim(text);
  if (text.starts_with("untrusted comment:")) return std::string(text);
  // A bare key line is valid base64 as well, so decoding alone proves nothing; the result is used
  // only if it begins like a minisign file.
  if (auto decoded = base64::decode(text); decoded && decoded->starts_with("untrusted comment:")) return *decoded;
  return std::string(text);
}

bool ensure_sodium() {
  // The static runs sodium_init once, even with several threads. It returns 1 when the library was
  // already initialised, hence the test for zero or more.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string file = unwrap(text);
  auto lines = lines_of(file);
  // Takes the first line that is not the untrusted comment, so a key given without its comment
  // line works too. It stays empty if there is none, and the size check below then refuses it.
  std::string_view key_line;
  for (auto l : lines) {
    if (!l.starts_with("untrusted comment:")) {
      key_line = l;
      break;
    }
  }
  auto raw = base64::decode(key_line);
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The copies below
  // rely on this size.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("invalid updater public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<void> verify_file(const PublicKey& key, std::string_view signature, const std::filesystem::path& file) {
  if (!ensure_sodium()) return fail("the signature check cannot start");
  std::string sig_file = unwrap(signature);
  auto lines = lines_of(sig_file);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return fail("invalid update signature");
  }
  auto sig = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  // The file's signature is 74 bytes, 2 for the algorithm, 8 for the key id and 64 for the
  // signature itself; the global one is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return fail("invalid update signature");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("invalid update signature");
  // The key id only serves to give a clearer message; the proof is in the verification below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("the update is signed with another key than the application's");
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the downloaded update");
  bool good = false;
  // "ED" signs the file's 64-byte BLAKE2b hash, so the file can be read in pieces; "Ed" signs the
  // bytes themselves, which must then all be in memory.
  if (algorithm == "ED") {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read usually falls short and marks the stream as failed, yet its bytes count, so
      // they are hashed before the loop tests the stream again.
      if (in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<std::size_t>(in.gcount()));
      }
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    good = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data()) == 0;
  } else {
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    good = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(all.data()), all.size(),
                                       key.key.data()) == 0;
  }
  if (!good) return fail("the update's signature does not match the downloaded file");

  // The trusted comment is signed together with the file's signature.
  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  // The signed bytes are the 64 of the file's signature followed by the comment without its
  // prefix, so a comment cannot be carried over to another signature.
  std::string signed_part(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0) {
    return fail("the update's trusted comment is not signed by the application's key");
  }
  return ok();
}

}  // namespace korvane::updater
