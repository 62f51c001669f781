// Sealing and opening the largest sync record against the floor of the same
// AES-256-GCM work done with raw EVP calls, and the event chain verified from
// its start at two lengths (Benchmarks/sync_records.sh compares the ratios and
// the Python phone's sealing).
#include "ZephraSync/EventChain.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncPadding.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

using namespace zephra;

namespace {

// One key is built on the first call and returned by every later one, so building it stays out of
// the timed loops; its 32 bytes are fixed, so runs repeat.
const AccountKey& key()
{
    static const AccountKey value(1, std::string(32, '\x42'), "acct");
    return value;
}

RecordContext context()
{
    // Sealing and opening both take this context, and the floor reuses its authenticated data, so
    // all three work over the same associated bytes.
    return RecordContext(RecordKind::event, "acct", "session", RecordDirection::fromMac, 1, key());
}

void SealAndOpenLargestRecord(benchmark::State& state)
{
    const std::string plaintext(SyncPadding::maxPlaintext, 'p');
    const RecordContext ctx = context();
    for (auto _ : state) {
        const std::string sealed = RecordSealer::sealRaw(plaintext, key(), ctx);
        benchmark::DoNotOptimize(RecordSealer::openRaw(sealed, key(), ctx));
    }
    // The plaintext is counted once per iteration even though it is sealed and then opened; the
    // floor counts the same way, so the two byte rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}
BENCHMARK(SealAndOpenLargestRecord);

// The floor: encrypt and decrypt the same padded bucket under a fixed key with
// raw EVP calls (no key derivation, no padding, no framing).
void RawEVPFloor(benchmark::State& state)
{
    // Padding first makes the cipher work on the padded length rather than the raw plaintext
    // length.
    const std::string padded = SyncPadding::pad(std::string(SyncPadding::maxPlaintext, 'p'));
    const std::string aad = context().authenticatedData();
    unsigned char keyBytes[32], nonce[12], tag[16];
    RAND_bytes(keyBytes, sizeof keyBytes);
    std::string cipher(padded.size(), '\0'), plain(padded.size(), '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    for (auto _ : state) {
        int length = 0;
        // A fresh nonce on each iteration, because AES-GCM must not repeat a nonce under one key;
        // decryption reuses the same nonce.
        RAND_bytes(nonce, sizeof nonce);
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, keyBytes, nonce);
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &length,
            reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
        EVP_EncryptFinal_ex(ctx.get(), nullptr, &length);
        // The 16-byte tag is read after EncryptFinal and set again before DecryptFinal, which
        // returns a positive value only when the tag verifies.
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, keyBytes, nonce);
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
            reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag);
        benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx.get(), nullptr, &length));
    }
    // Counted as maxPlaintext bytes, not the padded size, to match SealAndOpenLargestRecord's
    // count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SyncPadding::maxPlaintext));
}
BENCHMARK(RawEVPFloor);

void VerifyChainFromStart(benchmark::State& state)
{
    const auto count = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::string> records;
    for (std::uint64_t i = 0; i < count; ++i)
        records.push_back(std::string(285, static_cast<char>(i)));
    for (auto _ : state) {
        // A new chain per iteration appends from sequence 1, so every pass walks the whole chain;
        // comparing 20,000 with 10,000 shows how the cost grows with length.
        EventChain chain;
        for (std::uint64_t seq = 1; seq <= count; ++seq)
            chain.append(seq, records[seq - 1]);
        benchmark::DoNotOptimize(chain.head);
    }
}
BENCHMARK(VerifyChainFromStart)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
