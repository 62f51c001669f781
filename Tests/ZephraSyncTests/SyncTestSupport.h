/*
 * Helpers for the sync crypto tests: catching an expected SyncCryptoError, building the errors to
 * compare it with, and flipping one bit of a byte string.
 */
#pragma once

#include "ZephraSync/SyncCryptoError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zephra::synctest {

// The SyncCryptoError that `body` throws; fails the test when it throws none.
inline std::optional<SyncCryptoError> errorOf(const std::function<void()>& body)
{
    // Exceptions of other types are not caught and reach the test.
    try {
        body();
    } catch (const SyncCryptoError& error) {
        return error;
    }
    ADD_FAILURE() << "no SyncCryptoError was thrown";
    return std::nullopt;
}

inline SyncCryptoError malformed(const char* detail) { return SyncCryptoError::malformed(detail); }
inline SyncCryptoError authenticationFailed() { return SyncCryptoError::authenticationFailed(); }

// `bytes` is taken by value, so the caller's text is untouched. Bits count from the least
// significant bit of each byte, so bit 10 is mask 0x04 in byte 1.
inline std::string flipBit(std::string bytes, std::size_t bit)
{
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
}

} // namespace zephra::synctest
