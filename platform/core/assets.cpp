/*
 * Looks up packed files by hash and unpacks their Brotli bodies for serving. serve asks
 * AssetTable::find for the path, falls back to the index page and passes the entry to decompress.
 * The table has to be built with this same asset_hash, because find looks at a single slot.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace platform {

// FNV-1a with the seed mixed into its start value, then MurmurHash3's 32-bit finaliser, which
// carries high bits down to the low ones that matter for the modulo in find.
std::uint32_t asset_hash(std::uint32_t seed, std::string_view bytes) {
  std::uint32_t h = 0x811C9DC5u ^ seed;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x01000193u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Seed 0 picks the bucket, and that bucket's seed picks the slot. Unknown paths land on a slot
// too, so the final comparison is what rejects them.
const Asset* AssetTable::find(std::string_view path) const {
  if (entries.empty() || seeds.empty()) return nullptr;
  std::uint32_t bucket = asset_hash(0, path) % seeds.size();
  std::uint32_t slot = asset_hash(seeds[bucket], path) % entries.size();
  const Asset& candidate = entries[slot];
  return candidate.path == path ? &candidate : nullptr;
}

namespace {

std::optional<std::string> decompress(const Asset& asset) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::size_t available_in = asset.brotli_size;
  const std::uint8_t* next_in = asset.brotli;
  // This start value lets the loop run once. The whole input is offered at once, so a decoder
  // asking for more means a truncated body and counts as failure.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[1 << 16];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

bool is_html(std::string_view mime) { return mime.rfind("text/html", 0) == 0; }

}  // namespace

std::optional<Served> serve(const AssetTable& table, std::string_view path) {
  const Asset* asset = table.find(path);
  // Client-side routes of the chat page name no asset: its index takes them.
  if (!asset) asset = table.find("/index.html");
  if (!asset) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  return Served{std::string(asset->path), std::string(asset->mime), std::move(*body), is_html(asset->mime)};
}

}  // namespace platform
